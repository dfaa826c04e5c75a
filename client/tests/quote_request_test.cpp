// What a quote request tells the leader about each operation, counted per prime.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/managers/dealer/handlers/schedule_quote_request.h"
#include "encoding/codec.h"
#include "encoding/serialize.h"
#include "ludra_value/clear.h"
#include "program_auditor/program_auditor_request.h"

namespace quote_request_test {

using client::Operation;
using client::dealer::handlers::generate_quote_request_for;
using client::dealer::handlers::total_requirements;
using ludra_value::ClearValue;
using ludra_value::LudraInt;
using math::EncodedModulo;
using vzk_runtime::QuotedOperation;
using vzk_runtime::QuoteRequest;
using vzk_runtime::UploadValuesOperation;

// The prime must be one of the three that have a generator. The expectation only records a
// failure, and the next line dereferences the result in either case.
QuoteRequest quote_for(EncodedModulo prime, Operation operation) {
  auto generator = generate_quote_request_for(prime);
  EXPECT_TRUE(generator) << math::to_string(prime);
  return (*generator)->generate_quote_request(std::move(operation));
}

// A request of another case records a failure and gives a default operation, so the caller's field
// checks can still run without a null pointer.
UploadValuesOperation upload_of(const QuoteRequest& request) {
  const auto* upload = request.operation.get_if<QuotedOperation::UploadValues>();
  EXPECT_NE(upload, nullptr) << debug_string(request.operation);
  return upload ? *upload : UploadValuesOperation{};
}

// The values alone in the codec's configuration, without the codec's leading tag byte.
std::uint64_t encoded_bytes(const Operation::Values& values) {
  // A refusal by the codec is recorded as a failure and counted as 0. That cannot pass for a real
  // size, since even an empty map takes one byte.
  auto bytes = encoding::serialize<encoding::MessageCodec::Config>(values);
  EXPECT_TRUE(bytes);
  return bytes ? bytes->size() : 0;
}

Operation::Values blob_of(std::size_t length) {
  Operation::Values values;
  values.emplace("blob", ClearValue::new_secret_blob(std::vector<std::uint8_t>(length, 0xab)));
  return values;
}

// One value for each way of being counted: the secret integer is a share, the non-zero secret
// integer a particle that also needs an alpha, and the plain integer and the boolean are two
// public values. That gives the 1, 1, 1 and 2 expected below.
Operation::Values mixed_values() {
  Operation::Values values;
  values.emplace("share", ClearValue::new_secret_integer(LudraInt(std::int64_t{-7})));
  values.emplace("particle", ludra_value::new_secret_non_zero_integer(LudraInt(std::int64_t{9})).value());
  values.emplace("public", ClearValue::new_integer(LudraInt(std::int64_t{1234})));
  values.emplace("flag", ClearValue::new_boolean(true));
  return values;
}

struct BlobCase {
  EncodedModulo prime;
  std::uint64_t shares;
};

TEST(QuoteRequest, ASecretBlobTakesOneSharePerChunkOfThePrime) {
  // The same 31 bytes are counted at each prime. The results fit chunks of 31, 15 and 7 bytes,
  // rounded up: 31/31 gives 1, 31/15 gives 3 and 31/7 gives 5.
  for (const BlobCase c : {BlobCase{EncodedModulo::U256SafePrime, 1}, BlobCase{EncodedModulo::U128SafePrime, 3},
                           BlobCase{EncodedModulo::U64SafePrime, 5}}) {
    // Names the prime in each failure of this round, as the checks below are the same for all
    // three.
    SCOPED_TRACE(math::to_string(c.prime));
    const auto upload = upload_of(quote_for(c.prime, Operation{Operation::StoreValues{blob_of(31), 30}}));
    EXPECT_EQ(upload.shares, c.shares);
    EXPECT_EQ(upload.alphas, 0u);
    EXPECT_EQ(upload.particles, 0u);
    EXPECT_EQ(upload.public_, 0u);
    EXPECT_EQ(upload.ttl_days, 30u);
    // The payload size is that of the encoded map with its name and type information, not the
    // blob's own 31 bytes, and it does not depend on the prime.
    EXPECT_EQ(upload.payload_size, encoded_bytes(blob_of(31)));
  }
}

TEST(QuoteRequest, StoreAndUpdateCountParticlesSharesAndPublicValues) {
  const auto stored = upload_of(quote_for(EncodedModulo::U64SafePrime, Operation{Operation::StoreValues{mixed_values(), 7}}));
  // The fourth figure counts the public values, the fifth is the time to live in days and the last
  // the size of the encoded values.
  EXPECT_EQ(stored, (UploadValuesOperation{1, 1, 1, 2, 7, encoded_bytes(mixed_values())}));
  const auto updated =
      upload_of(quote_for(EncodedModulo::U128SafePrime, Operation{Operation::UpdateValues{mixed_values(), 3}}));
  // The prime differs from the store above, yet the counts are the same: only a blob is split by
  // the prime, and these values hold none.
  EXPECT_EQ(updated, (UploadValuesOperation{1, 1, 1, 2, 3, encoded_bytes(mixed_values())}));
}

TEST(QuoteRequest, PublicValuesOnlyCostNoAlphasParticlesOrShares) {
  Operation::Values values;
  values.emplace("a", ClearValue::new_integer(LudraInt(std::int64_t{1})));
  values.emplace("b", ClearValue::new_boolean(false));
  values.emplace("c", ClearValue::new_array(ludra_value::LudraType::new_integer(),
                                            {ClearValue::new_integer(LudraInt(std::int64_t{2})),
                                             ClearValue::new_integer(LudraInt(std::int64_t{3}))})
                          .value());
  const auto upload = upload_of(quote_for(EncodedModulo::U256SafePrime, Operation{Operation::StoreValues{values, 1}}));
  EXPECT_EQ(upload.alphas, 0u);
  EXPECT_EQ(upload.particles, 0u);
  EXPECT_EQ(upload.shares, 0u);
  // The array counts by its elements and not as one value: one integer, one boolean and two array
  // members make 4.
  EXPECT_EQ(upload.public_, 4u);
}

TEST(QuoteRequest, AnEmptyMapCountsNothingAndCostsTheEmptyMapsBytes) {
  const auto upload = upload_of(quote_for(EncodedModulo::U64SafePrime, Operation{Operation::StoreValues{{}, 1}}));
  // The payload is not free even without values, because the encoded empty map still holds its
  // length.
  EXPECT_EQ(upload, (UploadValuesOperation{0, 0, 0, 0, 1, encoded_bytes({})}));
  EXPECT_EQ(upload.payload_size, 1u) << "a map of no entries is its length alone";
}

// The codec refuses a map past its size limit: the payload is priced at the largest size.
TEST(QuoteRequest, ValuesTheCodecRefusesArePricedAtTheLargestSize) {
  // The blob is one byte over 16 MiB. The generator has no error to return for it, so the request
  // is still made, with the payload at the largest 64-bit number.
  const auto upload =
      upload_of(quote_for(EncodedModulo::U256SafePrime, Operation{Operation::StoreValues{blob_of(16 * 1024 * 1024 + 1), 1}}));
  EXPECT_EQ(upload.payload_size, std::numeric_limits<std::uint64_t>::max());
  // The shares are counted from the blob itself and stay exact although the encoding failed.
  // Adding 30 before dividing by 31 rounds up: 16777217 bytes fill 541200 chunks with 17 left
  // over, so 541201 shares.
  EXPECT_EQ(upload.shares, (16u * 1024 * 1024 + 1 + 30) / 31);
}

TEST(QuoteRequest, ComputeCountsTheAlphasOfItsOwnInputs) {
  const auto without = quote_for(EncodedModulo::U64SafePrime, Operation{Operation::Compute{"user/sum", {}}});
  const auto* empty = without.operation.get_if<QuotedOperation::Compute>();
  ASSERT_NE(empty, nullptr);
  // Without inputs the request still names the program and carries the one byte of the empty map,
  // with no alphas.
  EXPECT_EQ(*empty, (vzk_runtime::QuotedCompute{"user/sum", 0, encoded_bytes({})}));

  Operation::Values values = mixed_values();
  // A second non-zero secret integer lifts the alphas to 2. The plain secret integer and the
  // public values add none, which the same figure from total_requirements confirms.
  values.emplace("particle2", ludra_value::new_secret_non_zero_integer(LudraInt(std::int64_t{3})).value());
  const auto with = quote_for(EncodedModulo::U128SafePrime, Operation{Operation::Compute{"user/sum", values}});
  const auto* compute = with.operation.get_if<QuotedOperation::Compute>();
  ASSERT_NE(compute, nullptr);
  EXPECT_EQ(*compute, (vzk_runtime::QuotedCompute{"user/sum", 2, encoded_bytes(values)}));
  EXPECT_EQ(total_requirements(values), 2u);
}

TEST(QuoteRequest, OperationsWithoutContentMapToTheirOwnCase) {
  struct Case {
    Operation operation;
    QuotedOperation::Case expected;
  };
  const std::vector<Case> cases = {
      {Operation{Operation::RetrieveValue{}}, QuotedOperation::RetrieveValue},
      {Operation{Operation::RetrievePermissions{}}, QuotedOperation::RetrievePermissions},
      {Operation{Operation::UpdatePermissions{}}, QuotedOperation::UpdatePermissions},
      {Operation{Operation::QueryPoolStatus{}}, QuotedOperation::QueryPoolStatus},
  };
  // These operations carry nothing to compare, so the tag alone is checked.
  for (const auto& c : cases) {
    const auto request = quote_for(EncodedModulo::U64SafePrime, c.operation);
    EXPECT_EQ(request.operation.tag(), c.expected) << debug_string(request.operation);
  }
  // Kept out of the table because this case has content: the days to live have to arrive in the
  // quoted operation.
  const auto blob = quote_for(EncodedModulo::U64SafePrime, Operation{Operation::StoreEncryptedBlob{12}});
  const auto* upload = blob.operation.get_if<QuotedOperation::UploadEncryptedBlob>();
  ASSERT_NE(upload, nullptr) << debug_string(blob.operation);
  EXPECT_EQ(upload->ttl_days, 12u);
}

TEST(QuoteRequest, OnlyTheThreeSafePrimesHaveAGenerator) {
  // Walks the enumeration by number up to its count, so a prime added later is tested too. It is
  // expected to be refused until it is named among the three here.
  for (std::uint8_t i = 0; i < math::kEncodedModuloCount; ++i) {
    const auto prime = static_cast<EncodedModulo>(i);
    const bool safe = prime == EncodedModulo::U64SafePrime || prime == EncodedModulo::U128SafePrime ||
                      prime == EncodedModulo::U256SafePrime;
    auto generator = generate_quote_request_for(prime);
    EXPECT_EQ(generator.has_value(), safe) << math::to_string(prime);
    if (!generator) {
      // The manager puts its price-quote prefix before this same text when a cluster uses such a
      // prime.
      EXPECT_EQ(math::to_string(generator.error()), "not a safe prime");
    }
  }
}

namespace cb = compiler_backend;

// Builds the smallest useful program: one party gives a and b, and their sum goes back to it as
// output o. Each input appears both as a declaration and as an operation that refers to it by
// name, so the two names must match. Every operation is stored under the id it also carries, and
// the addition and the output find their operands by those ids.
std::vector<std::uint8_t> sum_program() {
  const auto secret = ludra_value::LudraType::new_secret_integer();
  const cb::SourceRefIndex at(0);
  cb::ProgramMIR program;
  program.parties.push_back(cb::Party{"p", at});
  for (std::int64_t id : {1, 2}) {
    const std::string name = id == 1 ? "a" : "b";
    program.inputs.push_back(cb::Input{secret, "p", name, "", at});
    program.operations.insert_or_assign(cb::OperationId(id), cb::Operation(cb::InputReference{cb::OperationId(id), name, secret, at}));
  }
  program.operations.insert_or_assign(
      cb::OperationId(3), cb::Operation(cb::Addition{cb::OperationId(3), cb::OperationId(1), cb::OperationId(2), secret, at}));
  program.outputs.push_back(cb::Output{"o", cb::OperationId(3), "p", secret, at});
  return program.to_bytes();
}

TEST(QuoteRequest, AStoredProgramIsQuotedWithItsAuditAndFileSize) {
  const auto bytes = sum_program();
  auto operation = Operation::new_store_program(bytes);
  ASSERT_TRUE(operation) << operation.error().to_string();
  // The audit is made here directly from the raw bytes, apart from the operation, so the
  // comparison shows that the quote carries the auditor's result unchanged.
  const auto expected = program_auditor::ProgramAuditorRequest::from_raw_mir(bytes);
  ASSERT_TRUE(expected);

  const auto request = quote_for(EncodedModulo::U256SafePrime, *operation);
  const auto* quoted = request.operation.get_if<QuotedOperation::StoreProgram>();
  ASSERT_NE(quoted, nullptr) << debug_string(request.operation);
  EXPECT_EQ(quoted->program_size, bytes.size());
  EXPECT_EQ(quoted->request(), *expected);
  // A literal figure beside the comparison, since two equal but empty audits would pass that one.
  EXPECT_EQ(quoted->request().memory_size, 3u);
}

// The refusal comes when the operation is built, so no quote request is ever made from such bytes.
TEST(QuoteRequest, BytesThatAreNoProgramGiveTheAuditorsText) {
  const std::vector<std::uint8_t> garbage = {0xff, 0x00, 0x13, 0x37};
  auto operation = Operation::new_store_program(garbage);
  ASSERT_FALSE(operation);
  const auto audited = program_auditor::ProgramAuditorRequest::from_raw_mir(garbage);
  ASSERT_FALSE(audited);
  EXPECT_EQ(operation.error().to_string(), to_string(audited.error()));
  // Two empty texts would be equal as well, so the shared text is also required to say something.
  EXPECT_FALSE(operation.error().to_string().empty());
}

}  // namespace quote_request_test
