/*
 * Checks the encoded form of the VM state messages: exact bytes under two encoding configurations,
 * the error text for malformed input, and round trips over sampled values. Samples of the
 * addressed message record are built from the protocol message samples, so a new sample there
 * reaches the round trips here too. Expected bytes are written out by hand, so a reordered message
 * case or address type shows up as a failure even when encoder and decoder still agree with each
 * other.
 */
#include <gtest/gtest.h>

#include <vector>

#include "execution_engine_vm/vm_state_message.h"
#include "message_samples.h"

namespace execution_engine_vm {

// Samples of the record for the generator: every protocol message form at two addresses.
std::vector<StateMachineProtocolMessage> sample_values(std::type_identity<StateMachineProtocolMessage>) {
  std::vector<StateMachineProtocolMessage> out;
  // 5 fits in one byte while 70000 exceeds 16 bits, so the samples cover both a short and a wide
  // address index.
  const jit_compiler::ProtocolAddress addresses[] = {{5, jit_compiler::AddressType::Heap},
                                                     {70000, jit_compiler::AddressType::Literals}};
  std::size_t i = 0;
  // Addresses alternate: samples at even positions get the heap address and those at odd positions
  // the literals one, so a given message is paired with just one of them.
  for (auto& m : protocols::samples::all<ProtocolMessage>()) out.push_back({addresses[i++ % 2], std::move(m)});
  return out;
}

namespace vm_messages_test {

using Bytes = std::vector<std::uint8_t>;
using jit_compiler::AddressType;
using jit_compiler::ProtocolAddress;

template <class T>
Bytes wire(const T& v) {
  auto out = encoding::serialize<encoding::ConfigA>(v);
  // A fatal assertion cannot be used in a function that returns a value, so a failed encoding is
  // recorded here and empty bytes go back to the caller.
  EXPECT_TRUE(out);
  return out ? *out : Bytes{};
}

TEST(VmMessagesTest, WireForms) {
  EXPECT_EQ(wire(VmStateMessage::make<VmStateMessage::Bootstrap>()), Bytes{0x00});
  auto empty = VmStateMessage::make<VmStateMessage::ProtocolMessages>();
  EXPECT_EQ(wire(empty), (Bytes{0x01, 0x00}));
  auto empty_back = encoding::deserialize<encoding::ConfigA, VmStateMessage>(Bytes{0x01, 0x00});
  ASSERT_TRUE(empty_back);
  EXPECT_EQ(empty_back->tag(), VmStateMessage::ProtocolMessages);

  StateMachineProtocolMessage mult{ProtocolAddress(5, AddressType::Heap),
                                   ProtocolMessage::make<ProtocolMessage::Multiplication>(protocols::MultStateMessage())};
  auto batch = VmStateMessage::make<VmStateMessage::ProtocolMessages>(std::vector{mult});
  // In order: batch tag 1, one message, address index 5, address type 2 (Heap), protocol tag 7
  // (Multiplication), then the payload's single byte.
  EXPECT_EQ(wire(batch), (Bytes{0x01, 0x01, 0x05, 0x02, 0x07, 0x00}));

  // Several messages keep their order, addresses and payloads.
  std::vector<StateMachineProtocolMessage> several{
      {ProtocolAddress(300, AddressType::Input),
       ProtocolMessage::make<ProtocolMessage::Random>(protocols::RanStateMessage<Element>({protocols::samples::element(9)}))},
      mult,
      {ProtocolAddress(1, AddressType::Output),
       ProtocolMessage::make<ProtocolMessage::LessThan>(
           protocols::CompareStateMessage::make<protocols::CompareStateMessage::PubInnerProduct>())},
  };
  auto back = encoding::deserialize<encoding::ConfigA, VmStateMessage>(
      wire(VmStateMessage::make<VmStateMessage::ProtocolMessages>(several)));
  ASSERT_TRUE(back);
  // Must be fatal, because the next check dereferences the batch pointer, which is only meaningful
  // for this tag.
  ASSERT_EQ(back->tag(), VmStateMessage::ProtocolMessages);
  EXPECT_EQ(*back->get_if<VmStateMessage::ProtocolMessages>(), several);

  struct TagCase {
    std::uint8_t tag;
    ProtocolMessage::Case expected;
  };
  for (auto [tag, expected] : {TagCase{4, ProtocolMessage::LessThan}, TagCase{14, ProtocolMessage::Random},
                               TagCase{0, ProtocolMessage::CompleteSumReveal}}) {
    // The bytes after the tag differ because each form needs its own minimal payload.
    auto m = encoding::deserialize<encoding::ConfigA, ProtocolMessage>(
        tag == 4 ? Bytes{tag, 0x01, 0x00} : tag == 0 ? Bytes{tag, 0x00, 0x00} : Bytes{tag, 0x00});
    // The cast makes a failure print the tag as a number instead of a character.
    ASSERT_TRUE(m) << int(tag);
    EXPECT_EQ(m->tag(), static_cast<std::uint32_t>(expected));
  }
}

TEST(VmMessagesTest, BadInput) {
  struct Case {
    const char* label;
    Bytes bytes;
    const char* error;
  };
  // Counts and indexes use a variable-length form. 0xFD announces eight little-endian bytes, so a
  // final 0x10 gives 0x10 << 56 = 2^60, which is refused by the size limit. 0xFB announces two, so
  // 0x00 0x01 claims 256 messages while only one follows, and decoding runs out of input instead.
  // In the two-message case the first is complete, and the bad 3 lies in the second one's payload.
  const Case cases[] = {
      {"vm tag 2", {0x02}, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"protocol message tag 15", {0x01, 0x01, 0x05, 0x02, 0x0F, 0x00}, "invalid value: integer `15`, expected variant index 0 <= i < 15"},
      {"bad address type", {0x01, 0x01, 0x05, 0x04, 0x07, 0x00}, "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"ends before the message", {0x01, 0x01, 0x05, 0x02}, "io error: unexpected end of input"},
      {"bad tag deep inside the second message", {0x01, 0x02, 0x05, 0x02, 0x07, 0x00, 0x06, 0x02, 0x06, 0x00, 0x04, 0x03, 0x07},
       "invalid value: integer `3`, expected variant index 0 <= i < 2"},
      {"2^60 messages in 10 bytes", {0x01, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0x10}, "the size limit has been reached"},
      {"more messages than the input holds", {0x01, 0xFB, 0x00, 0x01, 0x05, 0x02, 0x07, 0x00}, "io error: unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto r = encoding::deserialize<encoding::ConfigA, VmStateMessage>(c.bytes);
    // Fatal, since reading the error below requires a failed result; a wrong text alone lets the
    // remaining cases run.
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error().to_string(), c.error) << c.label;
  }
}

TEST(VmMessagesTest, EveryCaseRoundTrips) {
  protocols::samples::expect_all_round_trip<ProtocolMessage>("ProtocolMessage");
  protocols::samples::expect_all_round_trip<StateMachineProtocolMessage>("StateMachineProtocolMessage");
  protocols::samples::expect_all_round_trip<VmStateMessage>("VmStateMessage");
  // Every one of the fifteen cases is sampled.
  std::vector<bool> seen(ProtocolMessage::case_count);
  // Repeated samples of one case set the same flag, so the count below is of distinct cases.
  for (const auto& m : protocols::samples::all<ProtocolMessage>()) seen[m.tag()] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 15);
  // In configuration C the address is 8 + 4 bytes and every tag 4 bytes.
  StateMachineProtocolMessage m{ProtocolAddress(5, AddressType::Heap),
                                ProtocolMessage::make<ProtocolMessage::IfElse>()};
  auto c = encoding::serialize<encoding::ConfigC>(m);
  ASSERT_TRUE(c);
  // Integers are fixed-width and little-endian here: index 5 in eight bytes, Heap (2) in four, the
  // IfElse tag (3) in four, then the default payload, all zeros.
  EXPECT_EQ(*c, (Bytes{5, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace vm_messages_test
}  // namespace execution_engine_vm
