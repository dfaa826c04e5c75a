import inspect

import pytest

from py_tavrix_client import ProgramBindings
from py_tavrix_client import _testing

X = "12D3KooWQYhTNQdmr3ArTeUHRYzFg94BKyTkoWBDWez9kSCVe2Xo"
Y = "3yZe7d"


def test_empty_bindings():
    assert _testing.bindings_of(ProgramBindings("")) == ("", {}, {})
    assert _testing.bindings_of(ProgramBindings(program_id="u/p")) == ("u/p", {}, {})


def test_input_rebinding_replaces_and_outputs_append():
    b = ProgramBindings("u/p")
    b.add_input_party("A", X)
    b.add_input_party(name="A", id=Y)
    b.add_output_party("R", X)
    b.add_output_party("R", X)
    assert _testing.bindings_of(b) == ("u/p", {"A": Y}, {"R": [X, X]})


def test_bad_party_id_changes_nothing():
    b = ProgramBindings("u/p")
    with pytest.raises(ValueError) as caught:
        b.add_input_party("A", "0OIl")
    assert caught.value.args == ("parsing party id: Not able to decode base58: Invalid character found",)
    with pytest.raises(ValueError, match="^parsing party id: "):
        b.add_output_party("R", "0OIl")
    assert _testing.bindings_of(b) == ("u/p", {}, {})


def test_wrong_kinds():
    with pytest.raises(TypeError, match="argument 'program_id'"):
        ProgramBindings(1)
    with pytest.raises(TypeError):
        ProgramBindings()
    b = ProgramBindings("u/p")
    with pytest.raises(TypeError, match="argument 'name'"):
        b.add_input_party(1, X)
    with pytest.raises(TypeError, match="argument 'id'"):
        b.add_output_party("R", b"x")
    assert _testing.bindings_of(b) == ("u/p", {}, {})


def test_signatures():
    assert str(inspect.signature(ProgramBindings)) == "(program_id)"
    assert ProgramBindings.add_input_party.__text_signature__ == "($self, name, id)"
