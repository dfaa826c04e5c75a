// The test programs: each reads back from its file form and validates without issues; the tool
// writes exactly these files.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "compiler_backend/program_contract.h"
#include "compiler_backend/validation_context.h"
#include "testing/node_sim/test_programs.h"

namespace test_programs_test {

TEST(TestPrograms, EachReadsBackAndValidatesWithoutIssues) {
  const auto programs = testing::node_sim::test_programs();
  ASSERT_TRUE(programs.contains("linear.ludra.bin"));
  ASSERT_TRUE(programs.contains("nonlinear.ludra.bin"));
  ASSERT_TRUE(programs.contains("mixed.ludra.bin"));
  for (const auto& [name, program] : programs) {
    SCOPED_TRACE(name);
    auto read = compiler_backend::ProgramMIR::from_bytes(program.to_bytes());
    ASSERT_TRUE(read) << read.error().to_string_chain();
    EXPECT_TRUE(*read == program);
    auto validated = read->validate();
    ASSERT_TRUE(validated) << validated.error().to_string_chain();
    EXPECT_EQ(std::move(*validated).into_texts(), std::vector<std::string>{});
    auto contract = read->contract();
    EXPECT_TRUE(contract);
  }
}

// The tool is built only where its process tests run (not in sanitizer builds).
#ifdef TAVRIX_NODE_SIM_EXE

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the tool; the result is its exit status, or -1 when it did not exit normally.
int run_tool(const std::string& arguments) {
  const std::string command = fmt::format("{} {} >/dev/null 2>&1", TAVRIX_NODE_SIM_EXE, arguments);
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NodeSimProcesses, WriteProgramsWritesTheTestPrograms) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrix-programs-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  ASSERT_EQ(run_tool("write-programs " + dir.string()), 0);
  for (const auto& [name, program] : testing::node_sim::test_programs()) {
    EXPECT_EQ(file_bytes(dir / name), program.to_bytes()) << name;
  }
  EXPECT_EQ(run_tool("write-programs " + (dir / "missing").string()), 2);
  std::filesystem::remove_all(dir);
}

#endif  // TAVRIX_NODE_SIM_EXE

}  // namespace test_programs_test
