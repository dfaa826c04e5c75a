from py_tavrix_client import TavrixClient

ITEMS = ["store_values", "store_encrypted_blob", "delete_values", "store_program", "compute", "retrieve_value",
         "update_values", "retrieve_permissions", "update_permissions", "request_price_quote",
         "cluster_information", "party_id", "user_id", "build_version", "next_compute_event"]


def test_the_class_lists_its_items_in_their_documented_order():
    assert [name for name in TavrixClient.__dict__ if not name.startswith("_")] == ITEMS


def test_next_compute_event_is_a_method_with_its_signature():
    assert TavrixClient.next_compute_event.__text_signature__ == "($self)"
    assert TavrixClient.next_compute_event.__doc__.startswith("Returns the state of a computation")
    assert type(TavrixClient.next_compute_event) is type(TavrixClient.compute)
