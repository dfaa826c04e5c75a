import inspect
import subprocess
import sys

import pytest

import py_tavrix_client
from py_tavrix_client import _testing

EXCEPTIONS = ["AuthenticationError", "DealerError", "ComputeError", "ProgramError", "TimeoutError",
              "PermissionError", "PaymentError", "ResultError"]
VALUES = ["LudraValues", "SecretUnsignedInteger", "SecretInteger", "SecretBoolean", "Array", "SecretBlob",
          "UnsignedInteger", "Integer", "Boolean"]


def public_names(module):
    return [n for n in vars(module) if not n.startswith("_")]


def test_attributes_in_registration_order():
    assert public_names(py_tavrix_client) == ["TavrixClient", "UserKey", "NodeKey", "FinalResult", "ComputeScheduledEvent",
                                              "ComputeFinishedEvent", "ProgramBindings", "ConnectionMode", "Permissions",
                                              "ClusterDescriptor", "PriceQuote", "Operation", "PaymentReceipt",
                                              "version"] + VALUES + EXCEPTIONS
    assert not hasattr(py_tavrix_client, "TransportError")
    assert not hasattr(py_tavrix_client, "OperationCost")


def test_module_docstring():
    assert py_tavrix_client.__doc__ == "Tavrix Client Python module."


def test_version():
    assert py_tavrix_client.version() == "0.1.1"
    assert str(inspect.signature(py_tavrix_client.version)) == "()"
    assert py_tavrix_client.version.__doc__.startswith("Return the version of this SDK client.")
    with pytest.raises(TypeError):
        py_tavrix_client.version(1)


def test_second_import_is_served_from_the_cache():
    import py_tavrix_client as again
    assert again is py_tavrix_client


def test_second_initialisation_in_one_process_is_refused():
    code = (
        "import sys, py_tavrix_client\n"
        "del sys.modules['py_tavrix_client']\n"
        "try:\n"
        "    import py_tavrix_client\n"
        "except ImportError as e:\n"
        "    print('refused:', e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("refused:")
    assert "only once per interpreter process" in out.stdout


def dynamic_symbols(path, *flags):
    out = subprocess.run(["nm", "-D", *flags, path], capture_output=True, text=True, check=True, timeout=60)
    return [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]


def test_shipped_module_exports_only_its_entry_point(shipped_module_path):
    assert dynamic_symbols(shipped_module_path, "--defined-only") == ["PyInit_py_tavrix_client"]


def test_shipped_module_uses_no_private_interpreter_symbols(shipped_module_path):
    allowed = {"_Py_Dealloc", "_Py_NoneStruct", "_Py_TrueStruct", "_Py_FalseStruct", "_Py_NotImplementedStruct"}
    private = [s for s in dynamic_symbols(shipped_module_path, "--undefined-only")
               if s.startswith("_Py") and s not in allowed and not s.endswith("_SizeT")]
    assert private == []
    # It must not carry the interpreter library in itself.
    deps = subprocess.run(["readelf", "-d", shipped_module_path], capture_output=True, text=True,
                          check=True, timeout=60).stdout
    assert "libpython" not in deps


def test_a_cpp_exception_becomes_binding_fault():
    with pytest.raises(BaseException) as caught:
        try:
            _testing.throw("boom")
        except Exception:  # a fault must pass through ordinary handlers
            pytest.fail("BindingFault was caught as an Exception")
    assert type(caught.value).__name__ == "BindingFault"
    assert not isinstance(caught.value, Exception)
    assert caught.value.args == ("binding fault: boom",)
    assert not hasattr(py_tavrix_client, "BindingFault")
    # The module keeps working.
    assert py_tavrix_client.version() == "0.1.1"
    with pytest.raises(BaseException, match="binding fault: again"):
        _testing.throw("again")


@pytest.mark.parametrize("cls", ["UserKey", "Permissions", "FinalResult", "ComputeScheduledEvent",
                                 "ComputeFinishedEvent"])
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError, match="^No constructor defined$"):
        getattr(py_tavrix_client, cls)()
    assert getattr(py_tavrix_client, cls).__module__ == "builtins"


def test_shipped_module_imports_without_testing_hooks(shipped_module_path):
    import os
    code = ("import py_tavrix_client as m\n"
            "print(m.version(), hasattr(m, '_testing'), m.__file__)\n")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(shipped_module_path))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, env=env)
    assert out.returncode == 0, out.stderr
    version, has_testing, path = out.stdout.split()
    assert (version, has_testing, path) == ("0.1.1", "False", shipped_module_path)
