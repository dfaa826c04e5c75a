// What the execution machines of the nodes send one another, in the variable-length configuration
// (A) and the fixed-width one (C). A message that reads must write back to bytes that read to the
// same message.

#include <utility>
#include <vector>

#include "encoding/serialize.h"
#include "execution_engine_vm/vm_state_message.h"
#include "fuzz_support.h"

namespace tavrix_fuzz {
namespace {

using execution_engine_vm::ProtocolMessage;
using execution_engine_vm::StateMachineProtocolMessage;
using execution_engine_vm::VmStateMessage;
using jit_compiler::AddressType;
using jit_compiler::ProtocolAddress;

// Decodes a VmStateMessage in the configuration picked by the selector byte, encodes it again in
// the same one and decodes that. Input that does not decode is simply dropped; after a first
// success every later step must succeed. Messages are compared rather than bytes, so the input
// need not be the form the encoder would write. fuzz_seeds emits each of its messages once per
// configuration, with the matching selector in front.
template <class Config>
void round_trip(std::span<const std::uint8_t> input) {
  auto read = encoding::deserialize<Config, VmStateMessage>(input);
  if (!read) return;
  auto bytes = encoding::serialize<Config>(*read);
  FUZZ_CHECK(bytes.has_value());
  auto again = encoding::deserialize<Config, VmStateMessage>(*bytes);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *read);
}

enum Selector : std::uint8_t { kConfigA, kConfigC, kCount };

// Every protocol message case with its default payload.
template <std::size_t... I>
std::vector<ProtocolMessage> every_case(std::index_sequence<I...>) {
  return {ProtocolMessage::make<I>()...};
}

// Eight bytes match the 64-bit modulus, and the seed changes only the first, so elements made with
// 1 and 2 differ in that byte alone.
protocols::Element element(std::uint8_t seed) {
  return protocols::Element::new_unchecked({seed, 0, 0, 0, 0, 0, 0, 0x80}, math::EncodedModulo::U64SafePrime);
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  const auto [selector, rest] = select(input);
  switch (selector % kCount) {
    case kConfigA: round_trip<encoding::ConfigA>(rest); break;
    default: round_trip<encoding::ConfigC>(rest); break;
  }
}

std::vector<Bytes> fuzz_seeds() {
  std::vector<VmStateMessage> messages{VmStateMessage::make<VmStateMessage::Bootstrap>(),
                                       VmStateMessage::make<VmStateMessage::ProtocolMessages>()};
  // The offsets differ in size on purpose of coverage: 70000 does not fit in 16 bits, while 5 and
  // 1 fit in one byte.
  const ProtocolAddress addresses[] = {{5, AddressType::Heap}, {70000, AddressType::Literals},
                                       {1, AddressType::Output}};
  std::vector<StateMachineProtocolMessage> all;
  std::size_t i = 0;
  // The index sequence runs to case_count, so a new protocol message case gets a seed without a
  // change here, provided it can be made from no arguments. Each message goes out alone and is
  // also copied into `all`, which becomes one combined message after the loop.
  for (auto& m : every_case(std::make_index_sequence<ProtocolMessage::case_count>{})) {
    const StateMachineProtocolMessage one{addresses[i++ % 3], std::move(m)};
    messages.push_back(VmStateMessage::make<VmStateMessage::ProtocolMessages>(std::vector{one}));
    all.push_back(one);
  }
  messages.push_back(VmStateMessage::make<VmStateMessage::ProtocolMessages>(std::move(all)));
  // Payloads with elements in them.
  messages.push_back(VmStateMessage::make<VmStateMessage::ProtocolMessages>(std::vector<StateMachineProtocolMessage>{
      {ProtocolAddress(300, AddressType::Input),
       ProtocolMessage::make<ProtocolMessage::Random>(protocols::RanStateMessage<protocols::Element>({element(9)}))},
      {ProtocolAddress(2, AddressType::Heap),
       ProtocolMessage::make<ProtocolMessage::Reveal>(protocols::RevealStateMessage<protocols::Element>(
           {element(1), element(2)}))}}));

  std::vector<Bytes> seeds;
  for (const auto& m : messages) {
    seeds.push_back(prefixed(kConfigA, encoding::serialize<encoding::ConfigA>(m).value()));
    seeds.push_back(prefixed(kConfigC, encoding::serialize<encoding::ConfigC>(m).value()));
  }
  return seeds;
}

}  // namespace tavrix_fuzz
