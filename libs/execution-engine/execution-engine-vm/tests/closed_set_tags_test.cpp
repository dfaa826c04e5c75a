#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "execution_engine_vm/vm_state_message.h"
#include "jit_compiler/address_type.h"
#include "jit_compiler/program_requirements.h"
#include "message_samples.h"
#include "vzk_runtime/preprocessing_element.h"

namespace execution_engine_vm {
namespace closed_set_tags_test {

struct TagCase {
  const char* type;
  std::uint32_t case_count;
  // Reads the given bytes as the type; the error text, or nothing when it was accepted.
  std::optional<std::string> (*read)(const std::vector<std::uint8_t>&);
};

template <class T>
std::optional<std::string> read_as(const std::vector<std::uint8_t>& bytes) {
  auto r = encoding::deserialize<encoding::ConfigA, T>(bytes);
  if (r) return std::nullopt;
  return r.error().to_string();
}

// Every closed set of the node wire vocabulary refuses the first tag past its cases, and only that.
TEST(ClosedSetTagsTest, TagEqualToCaseCountIsRefused) {
  using namespace protocols;
#define TAVRIX_TAG_CASE(Type, n) TagCase{#Type, n, &read_as<Type>},
  const std::vector<TagCase> cases{
      TAVRIX_PROTOCOL_CLOSED_SETS(TAVRIX_TAG_CASE)
      TagCase{"ProtocolMessage", 15, &read_as<ProtocolMessage>},
      TagCase{"VmStateMessage", 2, &read_as<VmStateMessage>},
      TagCase{"AddressType", 4, &read_as<jit_compiler::AddressType>},
      TagCase{"RuntimeRequirementType", 9, &read_as<jit_compiler::RuntimeRequirementType>},
      TagCase{"PreprocessingElement", 10, &read_as<vzk_runtime::PreprocessingElement>},
  };
#undef TAVRIX_TAG_CASE
  ASSERT_EQ(cases.size(), 36u);
  for (const auto& c : cases) {
    auto refused = c.read({static_cast<std::uint8_t>(c.case_count), 0x00, 0x00, 0x00});
    ASSERT_TRUE(refused) << c.type;
    EXPECT_EQ(*refused, fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", c.case_count,
                                    c.case_count))
        << c.type;
    // The last valid tag is not refused for its range (it may still want more input).
    auto last = c.read({static_cast<std::uint8_t>(c.case_count - 1)});
    if (last) {
      EXPECT_EQ(last->find("variant index"), std::string::npos) << c.type << ": " << *last;
    }
  }
}

}  // namespace closed_set_tags_test
}  // namespace execution_engine_vm
