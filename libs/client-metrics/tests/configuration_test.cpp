/*
 * Tests how the tracking configuration is parsed, written, located and changed on disk. Parser
 * tests pass text straight in and compare the resulting record or error. Tests that touch files
 * first set up a temporary home, since the path is derived from it, then put a file or something
 * in its place there, call the static ClientMetrics functions and check the result.
 * read_configuration reports why a file cannot be used, while get_configuration answers the same
 * failures with the default record.
 */
#include "client_metrics/configuration.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "client_metrics/client_metrics.h"
#include "testing/capturing_recorder.h"
#include "test_support.h"

namespace client_metrics {
namespace configuration_test {

using test::ScopedHome;
using test::TempHome;

struct ParseCase {
  const char* name;
  const char* text;
  std::optional<Configuration> expected;  // nullopt: "Could not deserialize configuration"
};

// Test lists show the case by its name, not by its bytes, so that its name stays the same.
inline void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
class ParseConfiguration : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseConfiguration, ReadsTheRecordOrRefuses) {
  const auto& c = GetParam();
  auto config = parse_configuration(c.text);
  if (c.expected) {
    ASSERT_TRUE(config) << config.error().to_string_chain();
    EXPECT_EQ(*config, *c.expected);
  } else {
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().to_string(), "Could not deserialize configuration");
    // The reader's own complaint stays behind as the cause.
    EXPECT_EQ(config.error().chain().size(), 2u);
  }
}

// enabled and tracking_id are both required and must have the right type, though an empty id still
// counts as present. wallet_address may be missing but not be of another type, and unknown keys
// and tables are ignored. Non-ASCII characters are refused right after a key or a value, and after
// a line-ending backslash in a multi-line string, but accepted in a comment and in an ordinary
// string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseConfiguration,
    ::testing::Values(
        ParseCase{"Enabled", "enabled = true\ntracking_id = \"1234567890123456\"\n",
                  Configuration{true, "1234567890123456", std::nullopt}},
        ParseCase{"WithWallet", "enabled = false\ntracking_id = \"1\"\nwallet_address = \"0xabc\"\n",
                  Configuration{false, "1", "0xabc"}},
        ParseCase{"EmptyTrackingId", "enabled = true\ntracking_id = ''\n", Configuration{true, "", std::nullopt}},
        ParseCase{"ExtraKeyIgnored", "colour = 3\nenabled = true\ntracking_id = 'x'\n[more]\na = 1\n",
                  Configuration{true, "x", std::nullopt}},
        ParseCase{"MissingTrackingId", "enabled = true\n", std::nullopt},
        ParseCase{"MissingEnabled", "tracking_id = 'x'\n", std::nullopt},
        ParseCase{"EnabledAsString", "enabled = \"true\"\ntracking_id = 'x'\n", std::nullopt},
        ParseCase{"TrackingIdAsInteger", "enabled = true\ntracking_id = 12\n", std::nullopt},
        ParseCase{"WalletAsInteger", "enabled = true\ntracking_id = 'x'\nwallet_address = 1\n", std::nullopt},
        ParseCase{"RepeatedKey", "enabled = true\nenabled = false\ntracking_id = 'x'\n", std::nullopt},
        ParseCase{"NotToml", "enabled = = yes\n", std::nullopt},
        ParseCase{"Empty", "", std::nullopt},
        // The TOML reader's whitespace test reaches an unreachable point on these characters.
        ParseCase{"NonAsciiAfterAKey", " en\xef\xbb\xbd,8901289", std::nullopt},
        ParseCase{"NonAsciiAfterAValue", "enabled = true\xc3\xa9\ntracking_id = 'x'\n", std::nullopt},
        ParseCase{"NonAsciiInAMultiLineString", "enabled = true\ntracking_id = 'x'\nz = \"\"\"a\\\n\xc3\xa9\"\"\"\n",
                  std::nullopt},
        ParseCase{"NonAsciiInACommentAndAString", "# caf\xc3\xa9\nenabled = true\ntracking_id = 'caf\xc3\xa9'\n",
                  Configuration{true, "caf\xc3\xa9", std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerializeConfiguration, WritesKeysInOrderAndReadsBack) {
  // The second record has both kinds of quote in its id and a non-ASCII character in its wallet,
  // so the round trip also checks that quoting on writing is undone on reading.
  for (const auto& config : {Configuration{true, "1234567890123456", std::nullopt},
                             Configuration{false, "it's \"quoted\"", "0x\u00e9"}}) {
    auto text = serialize_configuration(config);
    ASSERT_TRUE(text);
    auto enabled_at = text->find("enabled");
    auto id_at = text->find("tracking_id");
    EXPECT_EQ(enabled_at, 0u);
    EXPECT_LT(enabled_at, id_at);
    EXPECT_EQ(text->find("wallet_address") != std::string::npos, config.wallet_address.has_value());
    // Each key ends with a line break, including the last: two for enabled and tracking_id, three
    // with a wallet.
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), config.wallet_address ? 3 : 2) << *text;
    auto back = parse_configuration(*text);
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(*back, config);
  }
}

// Finds the user's home folder by a separate route, to give the test an expected value. getpwuid_r
// can return 0 without finding an entry and then leaves found null, so both are tested, and either
// failure gives an empty string. pw_dir points into buffer, and the conversion to std::string
// copies it before buffer is gone.
std::string user_database_home() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(1 << 16);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_dir;
}

TEST(TrackingPath, FromHomeOrTheUserDatabase) {
  {
    ScopedHome home(std::string("/some/home"));
    auto path = ClientMetrics::tracking_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, std::filesystem::path("/some/home/.tavrix/tracking"));
  }
  auto from_database = user_database_home();
  if (from_database.empty()) GTEST_SKIP() << "no user database entry for this uid";
  // An empty value and no value at all must both lead to the folder from the user database.
  for (const auto& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedHome home(value);
    auto path = ClientMetrics::tracking_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, std::filesystem::path(from_database) / ".tavrix" / "tracking");
  }
}

TEST(ReadConfiguration, ErrorsAndTheDefaultRecord) {
  TempHome home;
  auto missing = ClientMetrics::read_configuration();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Could not read configuration file");
  EXPECT_EQ(missing.error().chain().size(), 2u);
  EXPECT_EQ(ClientMetrics::get_configuration(), Configuration{});

  // The byte FF cannot occur in UTF-8. It is reported as a read error, before parsing, unlike the
  // wrong type in the next file, which is readable text.
  home.write_config("enabled = true\ntracking_id = '\xFF'\n");
  auto not_utf8 = ClientMetrics::read_configuration();
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().to_string(), "Could not read configuration file");

  home.write_config("enabled = 'yes'\ntracking_id = 'x'\n");
  auto bad = ClientMetrics::read_configuration();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Could not deserialize configuration");
  EXPECT_EQ(ClientMetrics::get_configuration(), Configuration{});

  home.write_config("enabled = true\ntracking_id = '42'\nwallet_address = 'w'\n");
  EXPECT_EQ(ClientMetrics::get_configuration(), (Configuration{true, "42", "w"}));
}

// Each file below once crashed, hung or exhausted memory while a client was being built. Every
// one now keeps tracking off, and a client is built with metrics disabled, at once.
TEST(ReadConfiguration, HostileFilesKeepTrackingOff) {
  // The texts start with complete, valid settings, so a refusal has to come from what follows.
  // 30,000 segments of two bytes make about 60,000 bytes, which is under 64 KiB (65,536), so these
  // two reach the parser and are not turned away for their size.
  std::string dotted = "enabled = false\ntracking_id = 'x'\n";
  for (int i = 0; i < 30'000; ++i) dotted += "a.";
  dotted += "b = 1\n";
  std::string header = "enabled = false\ntracking_id = 'x'\n[";
  for (int i = 0; i < 30'000; ++i) header += "t.";
  header += "u]\n";
  std::string nested = "enabled = false\ntracking_id = 'x'\nv = ";
  nested += std::string(300, '[') + std::string(300, ']') + "\n";
  // The 70,000 byte comment takes the file past 64 KiB. Its settings say enabled = true, so
  // reading only the first part would turn tracking on and fail the test.
  const std::string huge = "enabled = true\ntracking_id = 'x'\n#" + std::string(70'000, 'c') + "\n";
  enum class Shape { Text, Fifo, Directory, DevZero };
  struct Case {
    const char* name;
    Shape shape;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"dotted key of 30000 segments (60 KB)", Shape::Text, dotted, "Could not deserialize configuration"},
      {"table header of 30000 segments (60 KB)", Shape::Text, header, "Could not deserialize configuration"},
      {"arrays nested 300 deep", Shape::Text, nested, "Could not deserialize configuration"},
      {"larger than 64 KiB", Shape::Text, huge, "Could not read configuration file"},
      {"fifo without writer", Shape::Fifo, "", "Could not read configuration file"},
      {"directory", Shape::Directory, "", "Could not read configuration file"},
      {"link to /dev/zero", Shape::DevZero, "", "Could not read configuration file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case keeps one shape from standing where the next has to be created.
    TempHome home;
    const auto file = home.config_file();
    // The shapes other than text are created by calls that need the parent folder to exist.
    std::filesystem::create_directories(file.parent_path());
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so a
    // reader that simply opens the path and reads to the end would hang on these.
    switch (c.shape) {
      case Shape::Text: home.write_config(c.text); break;
      case Shape::Fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
      case Shape::Directory: std::filesystem::create_directory(file); break;
      case Shape::DevZero: std::filesystem::create_symlink("/dev/zero", file); break;
    }
    auto read = ClientMetrics::read_configuration();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), c.error);
    EXPECT_EQ(read.error().chain().size(), 2u);
    EXPECT_EQ(ClientMetrics::get_configuration(), Configuration{});
    auto metrics = ClientMetrics::create(TrackingSettings{}, "python-client", "commit");
    ASSERT_TRUE(metrics) << metrics.error().to_string();
    EXPECT_FALSE(metrics->enabled());
  }
}

// Keys and values just inside the bounds, and dots that are not key separators, still parse.
TEST(ParseConfiguration, DotsInStringsAndShallowKeysAreRead) {
  // Puts long runs of dots into a string, a comment and, further down, a multi-line string, next
  // to a float with one dot. A limit that counted dots without regard to where they stand would
  // refuse this text.
  std::string text = "enabled = true\ntracking_id = '" + std::string(100, '.') + "'\n";
  text += "# " + std::string(100, '.') + "\nf = 1.5\n";
  // Builds a key of 32 segments, 31 times "k." and a final z, which must still be accepted.
  for (int i = 0; i < 31; ++i) text += "k.";
  text += "z = \"\"\"a.\n" + std::string(100, '.') + "\"\"\"\n";
  auto config = parse_configuration(text);
  ASSERT_TRUE(config) << config.error().to_string_chain();
  EXPECT_EQ(*config, (Configuration{true, std::string(100, '.'), std::nullopt}));
}

TEST(ReadConfiguration, LogsTheFolderNotTheFile) {
  TempHome home;
  testing::support::ScopedCapture capture;
  (void)ClientMetrics::get_configuration();
  // Collects debug messages without filtering by name, so the exact comparison below also fails on
  // an additional message. The home has no file, so the folder is logged first and then that
  // nothing was found.
  std::vector<std::string> messages;
  for (const auto& e : capture->events(platform::tracing::Level::Debug)) messages.push_back(e.message);
  auto folder = (home.path() / ".tavrix" / "tracking").string();
  EXPECT_EQ(messages, (std::vector<std::string>{"Reading configuration from: \"" + folder + "\"",
                                                "Configuration not found"}));
}

TEST(GenerateTrackingId, SixteenDigitsWithoutLeadingZero) {
  // A set drops duplicates, so a final size of 200 shows that all the ids differ. Sixteen digits
  // without a leading zero allow 9 * 10^15 ids, which makes a chance repeat among 200 evenly
  // spread ones very unlikely.
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = ClientMetrics::generate_tracking_id();
    ASSERT_EQ(id.size(), 16u) << id;
    EXPECT_NE(id[0], '0') << id;
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// The size is tested first, so that id[0] is read only from an id of 16 characters.
bool is_tracking_id(const std::string& id) {
  return id.size() == 16 && id[0] != '0' && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TEST(Enable, CreatesFoldersAndATwoLineFile) {
  TempHome home;
  // Starts from an empty home, so enable has to create the folders and generate an id itself.
  ASSERT_TRUE(ClientMetrics::enable(std::nullopt));
  auto text = home.read_config();
  // An absent wallet is left out entirely and not written as an empty value, which leaves two
  // lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  auto config = ClientMetrics::read_configuration();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->enabled);
  EXPECT_TRUE(is_tracking_id(config->tracking_id)) << config->tracking_id;
  EXPECT_FALSE(config->wallet_address);
}

TEST(Enable, KeepsTheIdAndTheWalletUnlessGivenOne) {
  TempHome home;
  home.write_config("enabled = false\ntracking_id = 'keep-me'\nwallet_address = 'old'\n");
  // Passing no wallet keeps the stored one and does not remove it; passing one replaces it. The id
  // "keep-me" is not 16 digits, so this also shows that a stored id is kept without a check of its
  // shape.
  ASSERT_TRUE(ClientMetrics::enable(std::nullopt));
  EXPECT_EQ(ClientMetrics::get_configuration(), (Configuration{true, "keep-me", "old"}));
  ASSERT_TRUE(ClientMetrics::enable("new"));
  EXPECT_EQ(ClientMetrics::get_configuration(), (Configuration{true, "keep-me", "new"}));
  auto text = home.read_config();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
}

TEST(Enable, ReplacesAnUnreadableFile) {
  TempHome home;
  // enable treats a file it cannot parse like a missing one and writes a new record with a new id.
  // disable refuses in the same situation and leaves the file alone.
  home.write_config("this is not toml = = =\n");
  ASSERT_TRUE(ClientMetrics::enable("w"));
  auto config = ClientMetrics::read_configuration();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->enabled);
  EXPECT_TRUE(is_tracking_id(config->tracking_id));
  EXPECT_EQ(config->wallet_address, "w");
}

TEST(Disable, TurnsOffAndKeepsTheRest) {
  TempHome home;
  home.write_config("enabled = true\ntracking_id = 'id'\nwallet_address = 'w'\n");
  ASSERT_TRUE(ClientMetrics::disable());
  EXPECT_EQ(ClientMetrics::get_configuration(), (Configuration{false, "id", "w"}));
}

TEST(Disable, WithoutAFileFailsAndCreatesNothing) {
  TempHome home;
  // Disabling needs a record to change. Without one it passes on the read error, and not even the
  // ".tavrix" folder may appear as a side effect.
  auto result = ClientMetrics::disable();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Could not read configuration file");
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".tavrix"));

  // 1 is an integer and not a boolean, so parsing fails before anything is written and the file
  // keeps its exact text.
  home.write_config("enabled = 1\n");
  auto bad = ClientMetrics::disable();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Could not deserialize configuration");
  EXPECT_EQ(home.read_config(), "enabled = 1\n");
}

TEST(SaveConfiguration, FolderThatCannotBeCreated) {
  TempHome home;
  // A file where the ".tavrix" folder should be.
  { std::ofstream(home.path() / ".tavrix") << "x"; }
  // Failing to read a configuration does not stop enable; it goes on to create the folder, and
  // that step fails because a regular file holds the name.
  auto result = ClientMetrics::enable(std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Could not create tracking directory");
}

TEST(SaveConfiguration, FileThatCannotBeWritten) {
  TempHome home;
  // A folder where the file should be.
  std::filesystem::create_directories(home.config_file());
  // Called directly, with the parent folders already in place, so creating them succeeds and
  // writing the file is the step that fails.
  auto result = ClientMetrics::save_configuration(Configuration{true, "x", std::nullopt});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Could not write configuration file");
}

}  // namespace configuration_test
}  // namespace client_metrics
