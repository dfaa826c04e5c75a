// What the operation error enums share beyond their tables: debug forms, conversions, the
// client's unexpected-failure contract, and how readers treat bad input.

#include <string>
#include <type_traits>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <gtest/gtest.h>

#include "vzk_runtime/actions/action_result.h"
#include "vzk_runtime/actions/compute/errors.h"
#include "vzk_runtime/actions/delete_values/errors.h"
#include "vzk_runtime/actions/retrieve_permissions/errors.h"
#include "vzk_runtime/actions/retrieve_value/errors.h"
#include "vzk_runtime/actions/store_program/errors.h"
#include "vzk_runtime/actions/store_value/errors.h"
#include "vzk_runtime/actions/update_permissions/errors.h"
#include "vzk_runtime/actions/update_value/errors.h"

namespace operation_error_test {

using encoding::ConfigA;
using encoding::ConfigC;
using ludra_value::EncodingError;
using vzk_runtime::AuthenticationError;
using vzk_runtime::ComputeError;
using vzk_runtime::DeleteValuesError;
using vzk_runtime::ResourcesRequestError;
using vzk_runtime::RetrievePermissionsError;
using vzk_runtime::RetrieveValueError;
using vzk_runtime::StoreProgramError;
using vzk_runtime::StoreValueError;
using vzk_runtime::UpdatePermissionsError;
using vzk_runtime::UpdateValueError;
using vzk_runtime::services::transport::TransportError;
using Bytes = std::vector<std::uint8_t>;

// Compact encoding of an error. value() throws if serialization fails, which ends the calling
// test.
template <class E>
Bytes a(const E& e) {
  return encoding::serialize<ConfigA>(e).value();
}

TEST(OperationError, DebugForms) {
  struct Case {
    // Owns its text because the errors in the table are temporaries, gone by the time the loop
    // compares.
    std::string debug;
    const char* expected;
  };
  // Units print as a bare name, positional payloads in parentheses, and the msg payload as a named
  // field in braces. Nested errors use their own debug form, so the quotes and backslashes in
  // texts are escaped at whatever depth they sit.
  const Case cases[] = {
      {StoreValueError::TimedOut().debug_string(), "TimedOut"},
      {StoreValueError::DealerScheduling("a\"b").debug_string(), R"(DealerScheduling("a\"b"))"},
      {StoreValueError::unexpected_error("m").debug_string(), R"(DealerUnexpectedError { msg: "m" })"},
      {StoreValueError::DealerAuthentication(AuthenticationError::Signing).debug_string(),
       "DealerAuthentication(Signing)"},
      {StoreValueError::SecretsEncoding(EncodingError::out_of_bounds()).debug_string(), "SecretsEncoding(OutOfBounds)"},
      {StoreValueError::ResourcesRequestFailed(ResourcesRequestError::Internal("x")).debug_string(),
       R"(ResourcesRequestFailed(Internal("x")))"},
      {UpdateValueError::Transport(TransportError("x")).debug_string(), R"(Transport(TransportError("x")))"},
      {StoreProgramError::InvalidProgram({"a"}).debug_string(), R"(InvalidProgram(["a"]))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.debug, c.expected);
}

TEST(OperationError, InvalidProgramShowsTheListInDebugForm) {
  struct Case {
    std::vector<std::string> texts;
    const char* display;
  };
  const Case cases[] = {
      {{}, "program is not valid: []"},
      {{"a", "b"}, R"(program is not valid: ["a", "b"])"},
      {{"say \"hi\"", "line\nfeed", std::string("nul\0", 4), "tab\t\\"},
       R"(program is not valid: ["say \"hi\"", "line\nfeed", "nul\0", "tab\t\\"])"},
      {{"bell\x07"}, R"(program is not valid: ["bell\u{7}"])"},
      {{"c1\xC2\x85\xC2\x9F", "sep\xE2\x80\x8B\xE2\x80\xA8\xEF\xBB\xBF"},
       R"(program is not valid: ["c1\u{85}\u{9f}", "sep\u{200b}\u{2028}\u{feff}"])"},
  };
  for (const auto& c : cases) {
    const auto e = StoreProgramError::InvalidProgram(c.texts);
    EXPECT_EQ(e.to_string(), c.display);
    // The escaping is for display only: the texts have to come back from the wire unchanged,
    // including the embedded NUL and the empty list.
    auto read = encoding::deserialize<ConfigA, StoreProgramError>(a(e));
    ASSERT_TRUE(read.has_value());
    ASSERT_NE(read->payload<std::vector<std::string>>(), nullptr);
    EXPECT_EQ(*read->payload<std::vector<std::string>>(), c.texts);
  }
}

TEST(OperationError, MessagesWithNestedTexts) {
  // The variant stores plain text, so the inner error is turned into a string first and its
  // "transport: " prefix becomes part of the message.
  EXPECT_EQ(DeleteValuesError::ComputeScheduling(TransportError("x").to_string()).to_string(),
            "scheduling on compute failed transport: x");
  // An empty text leaves the prefix with its trailing space; nothing is trimmed.
  EXPECT_EQ(StoreValueError::unexpected_error("").to_string(), "dealer unexpected error: ");
  EXPECT_EQ(ComputeError::DealerInitialization("already spawned").to_string(),
            "dealer initialization failed already spawned");
  EXPECT_EQ(UpdatePermissionsError::DealerInitialization("already spawned").to_string(),
            "dealer initialization failed: already spawned");
  EXPECT_EQ(StoreProgramError::ProgramValidationFailed("validation: cycle").to_string(),
            "program validation failed: validation: cycle");
  // The encoding failure shows in the compute error's text only; both offer it as the cause.
  const auto nested = EncodingError::secret_branch_not_found();
  // One nested error goes into two enums: the store-value message stays fixed, while the compute
  // message below appends the inner text.
  EXPECT_EQ(StoreValueError::SecretsEncoding(nested).to_string(), "secrets encoding failed");
  EXPECT_EQ(ComputeError::SecretsEncoding(nested).to_string(),
            "secrets encoding failed: secret for a tuple's branch not found");
  // A refusal of resources shows its text but is no cause.
  const auto refused = RetrieveValueError::ResourcesRequestFailed(ResourcesRequestError::TransactionValidation(""));
  EXPECT_EQ(refused.to_string(), "resources request failed: transaction validation: ");
  EXPECT_FALSE(refused.source().has_value());
}

TEST(OperationError, TimedOutTagsAndUpdateValueTransport) {
  // The same variant name has a different tag in most of these enums. As a unit it encodes to the
  // tag alone, so each expected value is a single byte, and a variant inserted before TimedOut
  // would change it.
  const std::pair<Bytes, std::uint8_t> timed_out[] = {
      {a(StoreValueError::TimedOut()), 16},         {a(UpdateValueError::TimedOut()), 17},
      {a(ComputeError::TimedOut()), 21},            {a(RetrieveValueError::TimedOut()), 14},
      {a(RetrievePermissionsError::TimedOut()), 14}, {a(UpdatePermissionsError::TimedOut()), 12},
      {a(DeleteValuesError::TimedOut()), 11},       {a(StoreProgramError::TimedOut()), 11},
  };
  for (const auto& [bytes, tag] : timed_out) EXPECT_EQ(bytes, Bytes{tag});

  // Tag 18, then a text of length 1. The transport error is written as its bare text, with no
  // index of its own.
  auto transport = encoding::deserialize<ConfigA, UpdateValueError>(Bytes{18, 1, 'x'});
  ASSERT_TRUE(transport.has_value());
  EXPECT_EQ(transport->variant(), UpdateValueError::Variant::Transport);
  ASSERT_NE(transport->payload<TransportError>(), nullptr);
  EXPECT_EQ(transport->payload<TransportError>()->text(), "x");
  EXPECT_EQ(transport->to_string(), "transport: x");
  // Transport keeps its nested error as a payload but does not report it as a cause.
  EXPECT_FALSE(transport->source().has_value());
  // The same bytes fail for the store-value enum, where tag 17 is the resources refusal and there
  // is no Transport variant.
  EXPECT_FALSE((encoding::deserialize<ConfigA, StoreValueError>(Bytes{18, 1, 'x'})).has_value());

  // Tag 15 is a unit in one enum and a nested refusal in the other.
  auto result_scheduling = encoding::deserialize<ConfigA, ComputeError>(Bytes{15});
  ASSERT_TRUE(result_scheduling.has_value());
  EXPECT_EQ(result_scheduling->variant(), ComputeError::Variant::ResultScheduling);
  // The 5 after the tag selects the nested resources error, whose text then ends the message.
  auto resources = encoding::deserialize<ConfigA, RetrieveValueError>(Bytes{15, 5});
  ASSERT_TRUE(resources.has_value());
  EXPECT_EQ(resources->to_string(), "resources request failed: payment insufficient for requested operation");
}

// Conversions exist exactly where the tables have them.
static_assert(std::is_convertible_v<AuthenticationError, StoreValueError>);
static_assert(std::is_convertible_v<AuthenticationError, UpdateValueError>);
// Compute is the one enum of the eight that takes no authentication error.
static_assert(!std::is_convertible_v<AuthenticationError, ComputeError>);
static_assert(std::is_convertible_v<AuthenticationError, RetrieveValueError>);
static_assert(std::is_convertible_v<AuthenticationError, RetrievePermissionsError>);
static_assert(std::is_convertible_v<AuthenticationError, UpdatePermissionsError>);
static_assert(std::is_convertible_v<AuthenticationError, DeleteValuesError>);
static_assert(std::is_convertible_v<AuthenticationError, StoreProgramError>);
static_assert(std::is_convertible_v<EncodingError, StoreValueError>);
static_assert(std::is_convertible_v<EncodingError, UpdateValueError>);
static_assert(std::is_convertible_v<EncodingError, ComputeError>);
// Of the enums checked for encoding errors, store-value, update-value and compute accept them and
// retrieve-value does not.
static_assert(!std::is_convertible_v<EncodingError, RetrieveValueError>);
static_assert(std::is_convertible_v<TransportError, UpdateValueError>);
// Other enums can still carry a transport failure as text, as the ComputeScheduling message test
// does.
static_assert(!std::is_convertible_v<TransportError, StoreValueError>);
static_assert(!std::is_convertible_v<TransportError, DeleteValuesError>);
// A resources refusal has to be wrapped by calling ResourcesRequestFailed by name; assigning one
// to these two enums does not compile.
static_assert(!std::is_convertible_v<ResourcesRequestError, StoreValueError>);
static_assert(!std::is_convertible_v<ResourcesRequestError, StoreProgramError>);

TEST(OperationError, ConversionsBuildTheWrappingVariant) {
  // Copy initialization is used on purpose, as it compiles only with an implicit conversion, the
  // same property the static assertions check.
  const StoreValueError signing = AuthenticationError::Signing;
  EXPECT_EQ(signing.variant(), StoreValueError::Variant::DealerAuthentication);
  EXPECT_EQ(signing.to_string(), "dealer authentication error: error while signing");
  ASSERT_TRUE(signing.source().has_value());
  EXPECT_EQ(*signing.source()->authentication_error(), AuthenticationError::Signing);

  const ComputeError encoding = EncodingError::out_of_bounds();
  EXPECT_EQ(encoding.variant(), ComputeError::Variant::SecretsEncoding);

  const UpdateValueError transport = TransportError("down");
  EXPECT_EQ(transport.variant(), UpdateValueError::Variant::Transport);
  EXPECT_EQ(transport.to_string(), "transport: down");

  const DeleteValuesError timestamp = AuthenticationError::InvalidTimestamp;
  EXPECT_EQ(timestamp.to_string(), "dealer authentication error: message timestamp outside tolerance bounds");
}

// Checks that E::unexpected_error builds the DealerUnexpectedError variant. The caller passes the
// tag because it differs between enums, and the type name is printed on failure because all the
// instances share these lines.
template <class E>
void expect_unexpected_error(std::uint8_t tag) {
  const auto e = E::unexpected_error("boom");
  EXPECT_EQ(e.name(), "DealerUnexpectedError") << E::type_name;
  EXPECT_EQ(e.to_string(), "dealer unexpected error: boom") << E::type_name;
  // The tag, the length 4, then the four letters. The extra parentheses keep the macro from
  // splitting the braced list at its commas.
  EXPECT_EQ(a(e), (Bytes{tag, 4, 'b', 'o', 'o', 'm'})) << E::type_name;
}

// Code written against any of the eight enums can rely on unexpected_error giving the same name
// and message; only the tag varies, between 4 and 6.
TEST(OperationError, UnexpectedErrorIsDealerUnexpectedErrorInEveryEnum) {
  expect_unexpected_error<StoreValueError>(5);
  expect_unexpected_error<UpdateValueError>(5);
  expect_unexpected_error<ComputeError>(6);
  expect_unexpected_error<RetrieveValueError>(4);
  expect_unexpected_error<RetrievePermissionsError>(4);
  expect_unexpected_error<UpdatePermissionsError>(6);
  expect_unexpected_error<DeleteValuesError>(5);
  expect_unexpected_error<StoreProgramError>(5);
}

TEST(OperationError, BadInputFailsTheWholeValue) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* text;
  };
  // The first byte is the outer tag and the rest a damaged payload. In {0, 8} the tag selects the
  // authentication error, whose last index is 7. In {2, 2, 0xc3, 0x28} the byte 0xc3 opens a
  // two-byte UTF-8 sequence that 0x28 can't continue. In {3, 4, 'a', 'b'} four bytes are promised
  // and two follow. In the last row 253 announces an eight-byte integer, here 2^32, one more than
  // a 32-bit tag can hold.
  const Case cases[] = {
      {"authentication index 8", {0, 8}, "variant index 0 <= i < 8"},
      {"encoding index 6", {1, 6}, "variant index 0 <= i < 6"},
      {"resources index 6", {17, 6}, "variant index 0 <= i < 6"},
      {"text not UTF-8", {2, 2, 0xc3, 0x28}, "not valid utf8"},
      {"text cut short", {3, 4, 'a', 'b'}, "unexpected end"},
      {"msg missing", {5}, "unexpected end"},
      {"nested error missing", {17}, "unexpected end"},
      {"tag past 32 bits", {253, 0, 0, 0, 0, 1, 0, 0, 0}, "Invalid u32"},
  };
  for (const auto& c : cases) {
    auto read = encoding::deserialize<ConfigA, StoreValueError>(c.bytes);
    ASSERT_FALSE(read.has_value()) << c.what;
    // Looks for a fragment, so wording added around the cause does not break the test.
    EXPECT_NE(read.error().to_string().find(c.text), std::string::npos) << c.what << ": " << read.error().to_string();
  }

  // A list count is checked against the input before anything is reserved.
  const Bytes huge_a{8, 253, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f};
  // Tag 8 is InvalidProgram, and the count after the 253 marker is 2^60 - 1. The compact reader
  // reports this as a size limit.
  EXPECT_EQ((encoding::deserialize<ConfigA, StoreProgramError>(huge_a)).error().kind(),
            encoding::DecodeError::Kind::SizeLimit);
  // Four bytes of tag and eight of count, the top byte 0x10 making it 2^60. The fixed-width reader
  // reports running out of input instead, so the two configurations differ in error kind.
  Bytes huge_c{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  EXPECT_EQ((encoding::deserialize<ConfigC, StoreProgramError>(huge_c)).error().kind(),
            encoding::DecodeError::Kind::Io);
  // Two texts are announced; the first is complete, but the second has a length of 1 and no byte
  // after it.
  EXPECT_FALSE((encoding::deserialize<ConfigA, StoreProgramError>(Bytes{8, 2, 1, 'a', 1})).has_value());

  // Every strict prefix of a value fails, and the value being read into is left as it was.
  const auto full = a(StoreProgramError::InvalidProgram({"ab", "c"}));
  // The full value is 8, 2, 2, 'a', 'b', 1, 'c', seven bytes, so the cuts run from 0, an empty
  // input, to 6, which lacks only the last letter.
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    // Starts as a different variant from the one being decoded, so a partly written result would
    // show up in the check below.
    auto out = StoreProgramError::TimedOut();
    encoding::Reader<ConfigA> reader(std::span(full.data(), cut));
    EXPECT_FALSE(decode(reader, out).has_value()) << cut;
    EXPECT_EQ(out.variant(), StoreProgramError::Variant::TimedOut) << cut;
  }
}

TEST(OperationError, CarriedInActionResults) {
  using DeleteResult = vzk_runtime::ActionResult<void, DeleteValuesError>;
  using StoreResult = vzk_runtime::ActionResult<boost::uuids::uuid, StoreValueError>;
  // The outer byte is 0 for success, and a void result adds nothing after it.
  EXPECT_EQ(*encoding::serialize<ConfigA>(DeleteResult{}), Bytes{0});
  // On failure the outer byte is 1, followed by the error's own encoding, here the store-value tag
  // 16.
  EXPECT_EQ(*encoding::serialize<ConfigA>(StoreResult(platform::fail(StoreValueError::TimedOut()))), (Bytes{1, 16}));

  auto timed_out = encoding::deserialize<ConfigA, DeleteResult>(Bytes{1, 11});
  ASSERT_TRUE(timed_out.has_value());
  // Two levels of result are involved: decoding succeeded, and the value it produced is a failed
  // action.
  ASSERT_FALSE(timed_out->result.has_value());
  EXPECT_EQ(timed_out->result.error().to_string(), "timed out");

  // Tag 13 is one past the last delete-values variant. The bad inner tag makes the whole read
  // fail, so it can't be mistaken for an action that failed.
  auto refused = encoding::deserialize<ConfigA, DeleteResult>(Bytes{1, 13});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find("variant index 0 <= i < 13"), std::string::npos);
  // The outer byte accepts only 0 and 1, so 2 is refused as well.
  EXPECT_FALSE((encoding::deserialize<ConfigA, DeleteResult>(Bytes{2})).has_value());
}

}  // namespace operation_error_test
