/*
 * Pins the byte layout of the schedule requests by serializing records under ConfigC and comparing
 * them with bytes put together by hand from small helpers. The helpers return the same fixed
 * values on each call, so an expected value can be rebuilt instead of shared between tests. Nested
 * parts such as permissions and bindings are expected as the same serializer writes them, so those
 * comparisons prove field order and counts, not the inner layout; the receipt's inner bytes have a
 * test of their own. The signing tests hold the wall clock fixed while they run, because the
 * signed bytes begin with the time. The last two tests go the other way and read bytes back, whole
 * and damaged.
 */
#include "vzk_runtime/managers/compute/schedule_requests.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "platform/wall_clock.h"
#include "testing/schedule_readers.h"
#include "vzk_runtime/authentication_message.h"
#include "wire_bytes.h"

namespace schedule_requests_test {

using namespace vzk_runtime;
using basic_types::PartyId;
using boost::uuids::uuid;
using ludra_value::LudraType;
using Bytes = std::vector<std::uint8_t>;
using wire_bytes::cat;
using C = encoding::ConfigC;

// Sixteen consecutive bytes starting at the given one: id(0x10) is 0x10 to 0x1F. No byte repeats,
// so a reversed or shifted UUID shows up in a comparison. The cast wraps a start above 0xF0 round
// to zero.
uuid id(std::uint8_t first) {
  uuid u{};
  for (std::uint8_t i = 0; i < 16; ++i) u.data[i] = static_cast<std::uint8_t>(first + i);
  return u;
}

// The signature is one repeated byte and the payload three arbitrary bytes. Nothing is really
// signed, so this serves layout checks only, not verification of the quote.
PaymentReceipt receipt() {
  Signed<Quote> quote;
  quote.signature.fill(0x5A);
  quote.payload = {0x00, 0x01, 0x02};
  return PaymentReceipt::make(std::move(quote), "0xfeed");
}

// Serializes with 8-byte lengths and counts. A failure is recorded with EXPECT because ASSERT
// cannot be used in a function that returns a value; the caller then goes on with an empty vector.
template <class T>
Bytes fixed(const T& value) {
  auto bytes = encoding::serialize<C>(value);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

// Low byte first: le64(20) is 0x14 followed by seven zero bytes. Written with shifts, so the
// result does not depend on the byte order of the machine.
Bytes le64(std::uint64_t v) {
  Bytes out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

// A UUID travels as a counted byte string, so it takes 8 + 16 = 24 bytes. The offsets in the tests
// below rest on this width.
Bytes uuid_field(const uuid& u) { return cat({le64(16), Bytes(u.begin(), u.end())}); }

// Enough names that the map's order is not the sorted order (checked where it matters).
InputTypes some_inputs() {
  InputTypes inputs;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) inputs.emplace(name, LudraType::new_secret_integer());
  // Needs operator[] because "b" is already in the map and a second emplace would leave the old
  // type there. One differing type makes a swap of types between names visible.
  inputs["b"] = LudraType::new_boolean();
  return inputs;
}

// The entries in the order the map yields them: the writer must neither sort nor reorder them.
Bytes inputs_field(const InputTypes& inputs) {
  // The count comes first, then name and type alternate. Callers must pass the very map they
  // serialize, or a copy that iterates in the same order, since another order gives other bytes.
  Bytes out = le64(inputs.size());
  for (const auto& [name, type] : inputs) {
    const Bytes n = fixed(name);
    const Bytes t = fixed(type);
    out.insert(out.end(), n.begin(), n.end());
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

Permissions permissions() { return Permissions::default_for_user(user_keypair::UserId("user-7")); }

// The two parties have ids of different lengths, 2 bytes and 1 byte, so input and output parties
// cannot be exchanged unnoticed.
basic_types::ProgramBindings bindings() {
  basic_types::ProgramBindings b("prog");
  b.add_input_party("in", PartyId(Bytes{1, 2}));
  b.add_output_party("out", PartyId(Bytes{3}));
  return b;
}

// Two UUID fields of 24 bytes each and nothing else: no leading tag and no total length.
TEST(ScheduleRequests, DeleteValuesIsFortyEightBytes) {
  const Bytes bytes = fixed(ScheduleDeleteValues::make(id(0x10), id(0x80)));
  EXPECT_EQ(bytes.size(), 48u);
  EXPECT_EQ(bytes, cat({uuid_field(id(0x10)), uuid_field(id(0x80))}));
}

TEST(ScheduleRequests, SignedDeleteValuesHoldsTheTimeThenTheRecord) {
  // 2024-08-28T12:30:45Z: a time with no fraction is 20 characters.
  platform::ScopedWallClock scoped{
      std::make_shared<platform::FixedWallClock>(platform::WallClock::TimePoint{std::chrono::seconds(1724848245)})};
  // A fixed seed gives the same key pair on each run. The signature itself is not compared here,
  // only the message it covers.
  const UserCredentials creds(*user_keypair::PublicPrivateKey::generate_from_seed(Bytes{'s'}));
  auto signed_request =
      AuthenticationMessage<ScheduleDeleteValues>::create(creds, ScheduleDeleteValues::make(id(0x10), id(0x80)));
  ASSERT_TRUE(signed_request.has_value());
  const std::string_view time = "2024-08-28T12:30:45Z";
  // The time is a counted text of 8 + 20 bytes and the record adds 48, which makes the 76 checked
  // below.
  EXPECT_EQ(signed_request->message,
            cat({le64(20), Bytes(time.begin(), time.end()), uuid_field(id(0x10)), uuid_field(id(0x80))}));
  EXPECT_EQ(signed_request->message.size(), 76u);
}

TEST(ScheduleRequests, EmptyComputeWritesThreeZeroCounts) {
  ScheduleCompute empty;
  empty.action_id = id(0x20);
  empty.receipt = receipt();
  const Bytes bytes = fixed(empty);
  const Bytes zero = le64(0);
  // Guards the iterator arithmetic that follows: the slices reach up to offset 48, and on a
  // shorter vector they would run past its end.
  ASSERT_GE(bytes.size(), 8u + 24u + 16u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), zero);             // result parties
  EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 32), uuid_field(id(0x20)));
  EXPECT_EQ(Bytes(bytes.begin() + 32, bytes.begin() + 40), zero);       // store ids
  EXPECT_EQ(Bytes(bytes.begin() + 40, bytes.begin() + 48), zero);       // inputs
  // Empty lists still write their 8-byte zero count. The slices above locate a wrong field; this
  // comparison also covers the bindings and the receipt that follow.
  EXPECT_EQ(bytes, cat({zero, uuid_field(id(0x20)), zero, zero, fixed(basic_types::ProgramBindings{}), fixed(receipt())}));
}

// Every record's fields, in the order the nodes read them.
TEST(ScheduleRequests, FieldOrder) {
  const InputTypes inputs = some_inputs();
  std::vector<std::string> names;
  for (const auto& entry : inputs) names.push_back(entry.first);
  // If the map happened to iterate in sorted order, a writer that sorts would pass the cases
  // below, so the test stops here instead of proving nothing.
  ASSERT_FALSE(std::is_sorted(names.begin(), names.end())) << "the fixture must not hide a sorting writer";
  struct Case {
    const char* name;
    Bytes written;
    Bytes expected;
  };
  // The two party ids differ in length and the two store ids in value, so both the order within a
  // list and the length before each item are checked.
  ScheduleCompute compute;
  compute.result_parties = {PartyId(Bytes{3}), PartyId(Bytes{4, 5})};
  compute.action_id = id(1);
  compute.store_ids = {id(0x40), id(0x50)};
  compute.inputs = inputs;
  compute.bindings = bindings();
  compute.receipt = receipt();

  // Each row sets what the serializer wrote beside the same fields joined by hand. Lengths of
  // plain text are spelled out, as in le64(4) before "prog", while larger nested values go through
  // fixed() on both sides.
  const Case cases[] = {
      {"ScheduleStoreValue", fixed(ScheduleStoreValue{id(1), inputs, permissions(), receipt()}),
       cat({uuid_field(id(1)), inputs_field(inputs), fixed(permissions()), fixed(receipt())})},
      {"ScheduleUpdateValue", fixed(ScheduleUpdateValue{id(1), inputs, id(0x40), receipt()}),
       cat({uuid_field(id(1)), inputs_field(inputs), uuid_field(id(0x40)), fixed(receipt())})},
      {"ScheduleStoreProgram", fixed(ScheduleStoreProgram{"prog", id(1), receipt()}),
       cat({le64(4), {'p', 'r', 'o', 'g'}, uuid_field(id(1)), fixed(receipt())})},
      {"ScheduleRetrieveValue", fixed(ScheduleRetrieveValue{id(1), id(0x40), "x", receipt()}),
       cat({uuid_field(id(1)), uuid_field(id(0x40)), le64(1), {'x'}, fixed(receipt())})},
      {"ScheduleUpdatePermissions", fixed(ScheduleUpdatePermissions{id(1), id(0x40), permissions(), receipt()}),
       cat({uuid_field(id(1)), uuid_field(id(0x40)), fixed(permissions()), fixed(receipt())})},
      {"ScheduleRetrievePermissions", fixed(ScheduleRetrievePermissions{id(1), id(0x40), receipt()}),
       cat({uuid_field(id(1)), uuid_field(id(0x40)), fixed(receipt())})},
      {"ScheduleStoreEncryptedBlob", fixed(ScheduleStoreEncryptedBlob{id(1), receipt()}),
       cat({uuid_field(id(1)), fixed(receipt())})},
      {"ScheduleCompute", fixed(compute),
       cat({le64(2), le64(1), {3}, le64(2), {4, 5}, uuid_field(id(1)), le64(2), uuid_field(id(0x40)),
            uuid_field(id(0x50)), inputs_field(inputs), fixed(bindings()), fixed(receipt())})},
  };
  // EXPECT lets the remaining records be compared after a mismatch, and the name tells which one
  // failed.
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

TEST(ScheduleRequests, ReceiptInsideSignedBytesHasFixedWidthLengths) {
  // The first 24 bytes are the action id field and are skipped. The rest is 64 + 8 + 3 + 8 + 6 =
  // 89 bytes, with no length before the signature because its size is fixed.
  const Bytes bytes = fixed(ScheduleStoreEncryptedBlob{id(1), receipt()});
  // action id, then 64 signature bytes, an 8-byte payload length, the payload, an 8-byte text length.
  const Bytes tail(bytes.begin() + 24, bytes.end());
  EXPECT_EQ(tail, cat({Bytes(64, 0x5A), le64(3), {0, 1, 2}, le64(6), {'0', 'x', 'f', 'e', 'e', 'd'}}));
}

// What a node does with a schedule request: check the signature, then read the record back.
TEST(ScheduleRequests, SignedRequestReadsBackOnTheNodeSide) {
  // Signing and verifying both happen under this one frozen instant, so time passing between them
  // cannot change the outcome.
  platform::ScopedWallClock scoped{std::make_shared<platform::FixedWallClock>(platform::wall_now())};
  const UserCredentials creds(*user_keypair::PublicPrivateKey::generate_from_seed(Bytes{'s', 'e', 'e', 'd'}));

  ScheduleCompute compute;
  compute.result_parties = {PartyId(Bytes{3})};
  compute.action_id = id(1);
  compute.store_ids = {id(0x40)};
  compute.inputs = some_inputs();
  compute.bindings = bindings();
  compute.receipt = receipt();
  // Must be taken before the request is created, since compute is moved from there.
  const Bytes record = fixed(compute);

  auto signed_request = AuthenticationMessage<ScheduleCompute>::create(creds, std::move(compute));
  ASSERT_TRUE(signed_request.has_value());
  // The signed bytes are the time text, then the record as written above.
  const Bytes& message = signed_request->message;
  // Keeps the subtraction below inside the message, and shows that something precedes the record.
  ASSERT_GT(message.size(), record.size());
  EXPECT_EQ(Bytes(message.end() - static_cast<std::ptrdiff_t>(record.size()), message.end()), record);
  auto verified = verify_authentication_message(*signed_request);
  ASSERT_TRUE(verified.has_value());
  // A reference into the verified result, which has to stay alive for the comparisons that follow.
  const ScheduleCompute& read = verified->request.message;
  EXPECT_EQ(read.action_id, id(1));
  EXPECT_EQ(read.store_ids, std::vector<uuid>{id(0x40)});
  EXPECT_EQ(read.inputs, some_inputs());
  EXPECT_EQ(read.bindings, bindings());
  EXPECT_EQ(read.result_parties, std::vector<PartyId>{PartyId(Bytes{3})});
  EXPECT_EQ(read.receipt.signed_quote, receipt().signed_quote);
  EXPECT_EQ(read.receipt.transaction_hash, "0xfeed");
}

TEST(ScheduleRequests, ReadersRefuseCutInput) {
  const Bytes whole = fixed(ScheduleRetrieveValue{id(1), id(0x40), "x", receipt()});
  // The cuts fall at nothing at all, inside the first UUID (8 length bytes and 12 of 16), right
  // after both UUIDs where the text length is due, and one byte before the end.
  for (std::size_t cut : {std::size_t{0}, std::size_t{20}, std::size_t{48}, whole.size() - 1}) {
    auto got = encoding::deserialize<C, ScheduleRetrieveValue>(std::span(whole.data(), cut));
    EXPECT_FALSE(got.has_value()) << "cut at " << cut;
  }
  // A UUID of 15 bytes is not a UUID.
  Bytes short_id = cat({le64(15), Bytes(15, 1), uuid_field(id(2))});
  // All 15 announced bytes are present, so the reader does not run out of input; it is the length
  // itself that is refused, hence InvalidValue and not an end-of-input error.
  auto got = encoding::deserialize<C, ScheduleDeleteValues>(short_id);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), encoding::DecodeError::Kind::InvalidValue);
}

}  // namespace schedule_requests_test
