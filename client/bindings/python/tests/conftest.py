import os

import pytest

import py_tavrix_client


@pytest.fixture
def module():
    return py_tavrix_client


@pytest.fixture
def shipped_module_path():
    path = os.environ.get("TAVRIX_PY_MODULE")
    if not path:
        pytest.fail("TAVRIX_PY_MODULE names the shipped module file; run through CTest")
    return path
