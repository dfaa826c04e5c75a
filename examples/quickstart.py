"""Quick start: a client's round trip through a cluster.

Looks the cluster up, asks for price quotes and pays with receipts, stores two secret integers,
reads one back, stores a program, runs it on the stored values and prints its outputs.

    quickstart.py --cluster-id ID --program FILE BOOTNODE...

Payment happens outside this system: the receipt joins the signed quote to the hash of the payment
transaction. The simulated nodes that scripts/run-example starts take any hash.
"""

import argparse
import asyncio
import secrets
import sys

from py_tavrix_client import (ComputeFinishedEvent, ConnectionMode, LudraValues, NodeKey, Operation, PaymentReceipt,
                              Permissions, ProgramBindings, SecretInteger, TavrixClient, UserKey)

TTL_DAYS = 1


async def paid(client, cluster_id, operation):
    """A receipt for `operation`: quote, pay, and join the quote to the payment."""
    quote = await client.request_price_quote(cluster_id, operation)
    print(f"  quote: {quote.cost.total} utav, valid until {quote.expires_at}")
    transaction_hash = secrets.token_hex(32)  # the hash of the payment made for the quote's total
    return PaymentReceipt(quote, transaction_hash)


async def main(args):
    client = TavrixClient(NodeKey.from_seed(secrets.token_hex(16)), args.bootnodes, ConnectionMode.dialer(),
                          UserKey.generate())
    cluster = await client.cluster_information(args.cluster_id)
    print(f"cluster {cluster.id}: {len(cluster.parties)} parties, {cluster.prime}, degree {cluster.polynomial_degree}")

    # The program is stored first so that the values can grant this user the right to run it on them.
    print(f"storing the program {args.program}")
    receipt = await paid(client, cluster.id, Operation.store_program(args.program))
    program_id = await client.store_program(cluster.id, "quickstart", args.program, receipt)
    print(f"  stored as {program_id}")

    values = LudraValues({"a": SecretInteger(1234), "b": SecretInteger(-34)})
    permissions = Permissions.default_for_user(client.user_id)
    permissions.add_compute_permissions({client.user_id: {program_id}})
    print("storing a and b")
    receipt = await paid(client, cluster.id, Operation.store_values(values, TTL_DAYS))
    store_id = await client.store_values(cluster.id, values, permissions, receipt)
    print(f"  stored as {store_id}")

    print("retrieving a")
    receipt = await paid(client, cluster.id, Operation.retrieve_value())
    _, a = await client.retrieve_value(cluster.id, store_id, "a", receipt)
    print(f"  a = {a.value}")
    if a.value != 1234:
        print("the value read back is not the one stored", file=sys.stderr)
        return 1

    # The program's parties: "Dealer" supplies the inputs (here the stored a and b), "Result"
    # receives the outputs; both are this client.
    print("computing on the stored a and b")
    bindings = ProgramBindings(program_id)
    bindings.add_input_party("Dealer", client.party_id)
    bindings.add_output_party("Result", client.party_id)
    no_values = LudraValues({})
    receipt = await paid(client, cluster.id, Operation.compute(program_id, no_values))
    compute_id = await client.compute(cluster.id, bindings, [store_id], no_values, receipt)
    print(f"  computation {compute_id} scheduled")
    while True:
        event = await client.next_compute_event()
        if isinstance(event, ComputeFinishedEvent) and event.uuid == compute_id:
            break
    outputs = event.result.value
    for name in sorted(outputs):
        print(f"  {name} = {outputs[name]}")
    if outputs.get("sum") != 1234 - 34:
        print("the computation's sum is wrong", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cluster-id", required=True)
    parser.add_argument("--program", required=True,
                        help="a program file (.ludra.bin) with secret inputs a, b of party Dealer and an output sum")
    parser.add_argument("bootnodes", nargs="+", help="node addresses, each ending in /p2p/<peer id>")
    sys.exit(asyncio.run(main(parser.parse_args())))
