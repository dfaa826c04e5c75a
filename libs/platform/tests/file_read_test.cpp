/*
 * Runs read_regular_file over a table of paths, most of them made in a fresh temporary directory,
 * and checks either the bytes read or the kind and text of the error. The fixture creates the
 * directory before each test and removes it with its contents afterwards.
 */
#include "platform/file_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace file_read_test {

using Kind = FileReadError::Kind;

class FileReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and dir_ is
    // set only after the call has succeeded.
    std::string pattern = (std::filesystem::temp_directory_path() / "file-read-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& content) const {
    const auto path = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string fifo() const {
    const auto path = (dir_ / "fifo").string();
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }
  std::string dir() const { return dir_.string(); }

  std::filesystem::path dir_;
};

// Every case ends at once: a FIFO without a writer and an endless device are refused, not read.
TEST_F(FileReadTest, RefusesWhatIsNotABoundedRegularFile) {
  // A content means the read must succeed, and kind and text are then not looked at. An empty
  // string is still a success; only nullopt stands for a failure.
  struct Case {
    const char* name;
    std::string path;
    std::size_t bound;
    std::optional<std::string> content;
    Kind kind;
    std::string text;
  };
  const std::string sixteen(16, 'k');
  const Case cases[] = {
      {"whole file", file("k", sixteen), 16, sixteen, Kind::Os, ""},
      {"empty file", file("e", ""), 16, std::string(), Kind::Os, ""},
      {"one byte too long", file("l", sixteen + "x"), 16, std::nullopt, Kind::TooLong, "file too large"},
      {"large bound grows as read", file("b", std::string(200'000, 'b')), kNoFileSizeBound,
       std::string(200'000, 'b'), Kind::Os, ""},
      {"missing", dir() + "/absent", 16, std::nullopt, Kind::Os, "No such file or directory (os error 2)"},
      {"directory", dir(), 16, std::nullopt, Kind::Os, "Is a directory (os error 21)"},
      {"fifo without writer", fifo(), 16, std::nullopt, Kind::NotRegular, "not a regular file"},
      {"endless device", "/dev/zero", kNoFileSizeBound, std::nullopt, Kind::NotRegular, "not a regular file"},
      {"embedded nul", file("n", sixteen) + std::string(1, '\0') + "x", 16, std::nullopt, Kind::EmbeddedNul,
       "embedded null byte"},
  };
  for (const auto& c : cases) {
    // Names the row in any failure message; a failed ASSERT ends the whole test, leaving later
    // rows unchecked.
    SCOPED_TRACE(c.name);
    auto read = read_regular_file(c.path, c.bound);
    if (c.content) {
      ASSERT_TRUE(read) << read.error().os_error_text();
      EXPECT_EQ(std::string(read->begin(), read->end()), *c.content);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().os_error_text(), c.text);
  }
}

}  // namespace file_read_test
}  // namespace platform
