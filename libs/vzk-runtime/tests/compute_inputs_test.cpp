/*
 * Checks the bytes that a set of named values and a program upload take under the fixed-width
 * ConfigC encoding, and that reading those bytes back restores the object. The tests serialize
 * through one helper and compare with bytes built by hand or taken from the program's own file
 * form. They share no state, so their order doesn't matter.
 */
#include "vzk_runtime/managers/compute/set_values.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "compiler_backend/program_mir.h"
#include "encoding/serialize.h"
#include "testing/schedule_readers.h"
#include "vzk_runtime/managers/compute/schedule_requests.h"
#include "wire_bytes.h"

// The compute dealer's per-node values and the program upload, signed like the schedule requests.
namespace compute_inputs_test {

using namespace vzk_runtime;
using ludra_value::EncodedValue;
using Bytes = std::vector<std::uint8_t>;
using wire_bytes::cat;
using C = encoding::ConfigC;

// A failed write is reported here and yields empty bytes, so the caller's comparison still runs.
template <class T>
Bytes fixed(const T& value) {
  auto bytes = encoding::serialize<C>(value);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

// Lowest byte first: v = 1 gives 01 followed by seven zero bytes.
Bytes le64(std::uint64_t v) {
  Bytes out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

TEST(ScheduleRequests, EmptySetValuesIsAZeroCount) { EXPECT_EQ(fixed(SetValues{}), Bytes(8, 0)); }

TEST(ScheduleRequests, SetValuesWritesEachValueByName) {
  SetValues set;
  set.values.emplace("v", EncodedValue::new_shamir_share_integer(
                              math::EncodedModularNumber::new_unchecked(Bytes{9, 0, 0, 0, 0, 0, 0, 0},
                                                                        math::EncodedModulo::U64SafePrime)));
  const Bytes bytes = fixed(set);
  // Entry count, name length, name, then the value. The value's bytes come from the same
  // serializer, so only the framing around them is pinned here.
  EXPECT_EQ(bytes, cat({le64(1), le64(1), {'v'}, fixed(set.values.at("v"))}));

  auto back = encoding::deserialize<C, SetValues>(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(back->values, set.values);
}

TEST(ScheduleRequests, ProgramUploadIsTheProgramFileForm) {
  compiler_backend::ProgramMIR program;
  program.source_files.emplace("main.py", "x = 1");
  const Bytes expected = program.to_bytes();
  EXPECT_EQ(fixed(StoreProgramMessageBody(program)), expected);
  // A body with no program writes an empty one rather than failing.
  EXPECT_EQ(fixed(StoreProgramMessageBody{}), compiler_backend::ProgramMIR{}.to_bytes());

  auto back = encoding::deserialize<C, StoreProgramMessageBody>(expected);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  ASSERT_NE(back->program_mir, nullptr);
  EXPECT_EQ(*back->program_mir, program);
}

}  // namespace compute_inputs_test
