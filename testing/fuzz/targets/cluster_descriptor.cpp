// The cluster description a provider serves under "ClusterDescriptor_<id>": whatever reads must
// write back to bytes that read again to the same description.

#include <set>
#include <vector>

#include "fuzz_support.h"
#include "vzk_runtime/cluster_descriptor.h"

namespace tavrix_fuzz {

using vzk_runtime::cluster_descriptor::ClusterDescriptor;

void fuzz_one(std::span<const std::uint8_t> input) {
  auto descriptor = vzk_runtime::cluster_descriptor::decode_cluster_descriptor(input);
  if (!descriptor) return;
  auto bytes = vzk_runtime::cluster_descriptor::encode_cluster_descriptor(*descriptor);
  FUZZ_CHECK(bytes.has_value());
  // The encoder may not grow what it was given: a description read from 100 bytes must fit in 100
  // or fewer.
  FUZZ_CHECK(bytes->size() <= input.size());
  auto again = vzk_runtime::cluster_descriptor::decode_cluster_descriptor(*bytes);
  // The presence test comes first, so a failed second read is reported here and never
  // dereferenced.
  FUZZ_CHECK(again.has_value() && *again == *descriptor);
}

std::vector<Bytes> fuzz_seeds() {
  ClusterDescriptor d;
  d.id = boost::uuids::uuid{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  // Three ids of 38 equal bytes each (all 1, all 2, all 3), distinct so that the set keeps all
  // three.
  for (std::uint8_t i = 1; i <= 3; ++i) d.parties.insert(basic_types::PartyId(Bytes(38, i)));
  // Taken from the set, so the leader is one of the parties.
  d.leader = *d.parties.begin();
  d.prime = math::EncodedModulo::U128SafePrime;
  d.polynomial_degree = 1;
  d.kappa = 40;
  // Left at its defaults, to seed the case with no parties.
  ClusterDescriptor empty;
  return {vzk_runtime::cluster_descriptor::encode_cluster_descriptor(d).value(),
          vzk_runtime::cluster_descriptor::encode_cluster_descriptor(empty).value()};
}

}  // namespace tavrix_fuzz
