import pytest

from client_helpers import client_of, paid
from conftest import within
import py_tavrix_client as tavrix
from py_tavrix_client import LudraValues, Operation, SecretInteger

OTHER_CONTEXT = "another.deployment.signed-request.context." + "0" * 22


async def test_a_client_signing_under_another_context_is_refused_by_the_nodes(cluster, monkeypatch):
    # Read when the client is built: a client built before the change keeps the default.
    ours = client_of(cluster, "context-default")
    monkeypatch.setenv("TAVRIX_SIGNING_CONTEXT", OTHER_CONTEXT)
    theirs = client_of(cluster, "context-other")
    monkeypatch.delenv("TAVRIX_SIGNING_CONTEXT")
    values = LudraValues({"v": SecretInteger(7)})

    async def body():
        # The quote travels unsigned; the schedule request is signed and fails the nodes' check.
        receipt = await paid(theirs, cluster, Operation.store_values(values, 1))
        with pytest.raises(tavrix.AuthenticationError):
            await theirs.store_values(cluster.id, values, None, receipt)
        receipt = await paid(ours, cluster, Operation.store_values(values, 1))
        assert await ours.store_values(cluster.id, values, None, receipt)

    await within(body())
