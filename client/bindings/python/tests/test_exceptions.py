import builtins

import pytest

import py_tavrix_client as m
from py_tavrix_client import _testing

DOCS = {
    "AuthenticationError": "Error related to authentication: invalid password, public key, or other internal errors",
    "DealerError": "Error related to the dealer: initialization, scheduling, unexpected errors",
    "ComputeError": "Error related to the computation: initialization, scheduling, or other internal errors",
    "ProgramError": "Program not found or invalid",
    "TimeoutError": "Timed out",
    "PermissionError": "Missing permission errors",
    "PaymentError": "Payment-related errors: missing funds or other errors",
    "ResultError": "Errors related to fetching computation results",
}


@pytest.mark.parametrize("name", list(DOCS))
def test_module_exception_classes(name):
    cls = getattr(m, name)
    assert cls.__doc__ == DOCS[name]
    assert issubclass(cls, RuntimeError)
    assert f"{cls.__module__}.{cls.__qualname__}" == f"py_tavrix_client.{name}"


def test_module_timeout_and_permission_are_not_the_builtins():
    for name in ["TimeoutError", "PermissionError"]:
        assert not issubclass(getattr(m, name), getattr(builtins, name))
        assert not issubclass(getattr(m, name), OSError)


Auth, Dealer, Compute, Program = "AuthenticationError", "DealerError", "ComputeError", "ProgramError"
Timeout, Perm, Payment, Result = "TimeoutError", "PermissionError", "PaymentError", "ResultError"
Transport, ValueErr, RuntimeErr, __ = "TransportError", "py ValueError", "py RuntimeError", None

COLUMNS = ["StoreValueError", "UpdateValueError", "ComputeError", "RetrieveValueError", "RetrievePermissionsError",
           "UpdatePermissionsError", "DeleteValuesError", "StoreProgramError"]
TABLE = [
    ('DealerAuthentication',        Auth, Auth, Auth, Auth, Auth, Auth, Auth, Auth),
    ('ResultNodeAuthentication',    __, __, Auth, __, __, __, __, __),
    ('SecretsEncoding',             ValueErr, ValueErr, ValueErr, __, __, __, __, __),
    ('EmptySecrets',                ValueErr, ValueErr, __, __, __, ValueErr, __, __),
    ('DealerScheduling',            Dealer, Dealer, Dealer, Dealer, Dealer, Dealer, Dealer, Dealer),
    ('DealerInitialization',        Dealer, Dealer, Dealer, Dealer, Dealer, Dealer, Dealer, Dealer),
    ('DealerUnexpectedFinish',      Dealer, Dealer, Dealer, Dealer, Dealer, __, __, __),
    ('DealerUnexpectedError',       Dealer, Dealer, Dealer, Dealer, Dealer, Dealer, Dealer, Compute),
    ('ComputeScheduling',           Compute, Compute, Compute, Compute, Compute, Compute, Compute, Compute),
    ('ComputeInitialization',       Compute, Compute, Compute, Compute, Compute, Compute, Compute, Compute),
    ('ComputeUnexpectedFinish',     Compute, Compute, Compute, Compute, Compute, __, __, __),
    ('ComputeUnexpectedError',      Compute, Compute, Compute, Compute, Compute, Compute, __, Compute),
    ('ComputeUnexpected',           __, __, __, __, __, __, Compute, __),
    ('ParticleNotFound',            Compute, __, __, __, Compute, Compute, Compute, __),
    ('ParticlesNotStored',          __, __, Compute, __, __, __, __, __),
    ('BlindingFactorsNotFound',     Compute, Compute, __, Compute, Compute, Compute, Compute, __),
    ('BlindingFactorsNotStored',    __, __, Compute, __, __, __, __, __),
    ('BlindingFactorAssignment',    Compute, Compute, __, __, __, __, __, __),
    ('ValuesNotStored',             __, __, __, Compute, __, __, __, __),
    ('ValuesNotFound',              __, Compute, __, Compute, __, __, __, __),
    ('SecretNotStored',             __, __, __, __, Compute, __, __, __),
    ('SecretsNotStored',            __, __, Compute, __, __, __, __, __),
    ('ProgramNotFound',             Program, Program, Program, __, __, __, __, __),
    ('ProgramValidationFailed',     __, __, __, __, __, __, __, Program),
    ('ProgramAuditFailed',          __, __, __, __, __, __, __, Program),
    ('InvalidProgram',              __, __, __, __, __, __, __, Program),
    ('DuplicateProgramMessage',     __, __, __, __, __, __, __, Compute),
    ('RepositoryStore',             __, __, __, __, __, __, __, Compute),
    ('RepositoryUpdate',            __, __, __, __, __, Compute, __, __),
    ('RepositoryDelete',            __, __, __, __, __, __, Compute, __),
    ('ResultScheduling',            __, __, Result, __, __, __, __, __),
    ('ResultInitialization',        __, __, Result, __, __, __, __, __),
    ('ResultUnexpectedFinish',      __, __, Result, __, __, __, __, __),
    ('ResultUnexpectedError',       __, __, Result, __, __, __, __, __),
    ('SecretSharingInitialization', RuntimeErr, RuntimeErr, RuntimeErr, RuntimeErr, RuntimeErr, __, __, __),
    ('Unauthorized',                __, Perm, Perm, Perm, Perm, Perm, Perm, __),
    ('Transport',                   __, Transport, __, __, __, __, __, __),
    ('TimedOut',                    Timeout, Timeout, Timeout, Timeout, Timeout, Timeout, Timeout, Timeout),
    ('ResourcesRequestFailed',      Payment, Payment, Payment, Payment, Payment, Payment, Payment, Payment),
]

CASES = [(enum, row[0], row[1 + i]) for i, enum in enumerate(COLUMNS) for row in TABLE if row[1 + i]]


def class_name(exc_type):
    return f"{exc_type.__module__}.{exc_type.__qualname__}"


@pytest.mark.parametrize("enum", COLUMNS)
def test_each_enum_has_exactly_the_cases_of_the_table(enum):
    expected = [row[0] for row in TABLE if row[1 + COLUMNS.index(enum)]]
    assert sorted(name for name, _ in _testing.error_cases(enum)) == sorted(expected)


@pytest.mark.parametrize("enum,case,expected", CASES, ids=[f"{e}-{c}" for e, c, _ in CASES])
def test_operation_error_cases(enum, case, expected):
    text = dict(_testing.error_cases(enum))[case]
    with pytest.raises(BaseException) as caught:
        _testing.raise_error(enum, case, "doing things")
    exc = caught.value
    if expected == ValueErr:
        assert type(exc) is ValueError
    elif expected == RuntimeErr:
        assert type(exc) is RuntimeError
    else:
        assert class_name(type(exc)) == f"py_tavrix_client.{expected}"
        assert isinstance(exc, RuntimeError)
    assert exc.args == ("doing things: " + text,)


def test_messages_join_context_and_fixed_text():
    with pytest.raises(m.TimeoutError) as caught:
        _testing.raise_error("StoreValueError", "TimedOut", "storing values")
    assert caught.value.args == ("storing values: timed out",)
    # The module's TimeoutError is caught as a RuntimeError, not as the builtin.
    try:
        _testing.raise_error("ComputeError", "TimedOut", "computing")
    except builtins.TimeoutError:
        pytest.fail("caught as the builtin TimeoutError")
    except RuntimeError:
        pass


def test_transport_error_is_a_hidden_runtime_error():
    with pytest.raises(RuntimeError) as caught:
        _testing.raise_error("UpdateValueError", "Transport", "updating values")
    assert class_name(type(caught.value)) == "py_tavrix_client.TransportError"
    assert type(caught.value).__doc__ == "Transport layer errors"
    assert not hasattr(m, "TransportError")


@pytest.mark.parametrize("case,expected,message", [
    ("KeypairDeserialization", ValueError, "ctx: error while deserializing the keypair"),
    ("FileRead", FileNotFoundError, "ctx: error reading file: Permission denied"),
    ("SeedGeneration", ValueError, "ctx: error creating key from seed: abc"),
])
def test_user_key_errors(case, expected, message):
    with pytest.raises(expected) as caught:
        _testing.raise_error("PublicPrivateKeyError", case, "ctx")
    assert type(caught.value) is expected
    assert caught.value.args == (message,)


def test_price_quote_and_argument_errors():
    with pytest.raises(RuntimeError) as caught:
        _testing.raise_error("PriceQuoteError", "no leader", "requesting price quote")
    assert type(caught.value) is RuntimeError
    assert caught.value.args == ("requesting price quote: price quote query failed: no leader",)
    with pytest.raises(ValueError) as caught:
        _testing.raise_error("ValueError", "bad text", "parsing cluster ID")
    assert caught.value.args == ("parsing cluster ID: bad text",)
