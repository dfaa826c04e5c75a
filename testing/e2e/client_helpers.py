"""Clients of a running cluster and the payments their operations need."""

import secrets

from py_tavrix_client import ConnectionMode, NodeKey, PaymentReceipt, TavrixClient, UserKey


def client_of(cluster, seed):
    """A client that knows the cluster through TCP and WebSocket addresses in turn."""
    return TavrixClient(NodeKey.from_seed(seed), cluster.mixed_addresses(), ConnectionMode.dialer(),
                        UserKey.from_seed(seed + "-user"))


async def paid(client, cluster, operation):
    """A receipt for `operation`: the leader's quote joined to a payment's transaction hash."""
    quote = await client.request_price_quote(cluster.id, operation)
    return PaymentReceipt(quote, secrets.token_hex(32))
