/*
 * Checks the path from a MetricsResult to its output. into_serializable adds up the rounds and
 * round sizes and drops zero counts; to_string, to_json and to_yaml render that record;
 * standard_output picks a renderer by format and sends the content to standard output or a file.
 * Most tests share sample_result, whose expected renderings are golden_text and kGoldenJson, so a
 * change to the sample has to be carried into both. Names that are not valid UTF-8 are expected to
 * fail the JSON and YAML renderings.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "execution_engine_vm/metrics_report.h"

namespace execution_engine_vm::metrics {
namespace metrics_report_test {

namespace fs = std::filesystem;

// The two add up to exactly one second, so a total of 1 s over two calls fits a minimum of 400 ms
// and a maximum of 600 ms.
constexpr Duration kMs400{0, 400'000'000};
constexpr Duration kMs600{0, 600'000'000};

// Names are entered out of alphabetical order, which lets the expected output show that protocols
// keep their insertion order while preprocessing counts are sorted by name. RAN has a count of
// zero and should vanish from the reports. The round sizes are set even when the flag is false, so
// a report without them must be following the flag.
MetricsResult sample_result(bool round_size_calculation) {
  MetricsResult r = MetricsResult::create({{"RAN", 0}, {"DIVISION", 10}, {"COMPARE", 2}},
                                          MetricsOptions::enabled_with(round_size_calculation));
  // 3723 s is 3600 + 120 + 3, which reads as 1h 2m 3s.
  r.execution_duration = {3723, 500'000'000};
  r.local_protocols.entry("Not");  // started, never finished
  // entry adds the name if it is new and returns a reference to its record. Each reference is used
  // up before the next entry call on the same map.
  LocalProtocol& addition = r.local_protocols.entry("Addition");
  addition.calls = 2;
  addition.total_duration = {Duration::from_secs(1), kMs400, kMs600};
  OnlineProtocol& mult = r.online_protocols.entry("Multiplication");
  mult.calls = 1;
  mult.rounds = 3;
  // The three sizes sit around the unit steps: 999 stays in bytes, 1'000 becomes 1 kB and
  // 1'234'567 becomes 1.23 MB. Their sum, 1'236'566, shows as 1.24 MB.
  mult.total_round_data_size = 999;
  mult.total_duration = {Duration::from_secs(2), Duration::from_secs(2), Duration::from_secs(2)};
  OnlineProtocol& compare = r.online_protocols.entry("LessThan");
  compare.calls = 1;
  compare.rounds = 2;
  compare.total_round_data_size = 1'000;
  compare.total_duration = {kMs400, kMs400, kMs400};
  OnlineProtocol& reveal = r.online_protocols.entry("Reveal");
  reveal.calls = 2;
  reveal.rounds = 1;
  reveal.total_round_data_size = 1'234'567;
  reveal.total_duration = {Duration::from_secs(1), kMs400, kMs600};
  return r;
}

// The line for a protocol without a finished run. Its minimum is still the initial largest
// duration and is printed as it is, not hidden.
constexpr const char* kUnfinished =
    "total duration: 0s (min: 584542046090years 7months 15days 17h 5m 3s 999ms 999us 999ns, max: 0s)";

// Builds the expected text report. The flag controls four lines: the overall round data and one
// line for each of the three online protocols.
std::string golden_text(bool round_data) {
  const std::string data = round_data ? "\t\t\ttotal round data: " : "";
  // Returns an empty string when round data is off, so the line disappears together with its line
  // feed and leaves no blank line.
  auto line = [&](const char* size) { return round_data ? data + size + "\n" : std::string(); };
  // The explicit std::string starts the chain of additions, since two character pointers cannot be
  // added. The conditional part further down needs its parentheses because + binds tighter than
  // ?:.
  return std::string("Preprocessing elements:\n") +
         "\t\tCOMPARE: 2\n"
         "\t\tDIVISION: 10\n"
         "\n"
         "Execution metrics:\n"
         "\tTotal duration: 1h 2m 3s 500ms\n"
         "\tTotal rounds: 6\n" +
         (round_data ? "\tTotal round data: 1.24 MB\n" : "") +
         "\n"
         "\tLocal protocols: (execution order)\n"
         "\t\tNot:\n"
         "\t\t\tcalls: 0\n"
         "\t\t\t" +
         kUnfinished + "\n" +
         "\t\tAddition:\n"
         "\t\t\tcalls: 2\n"
         "\t\t\ttotal duration: 1s (min: 400ms, max: 600ms)\n"
         "\tOnline protocols: (execution order)\n"
         "\t\tMultiplication:\n"
         "\t\t\tcalls: 1\n"
         "\t\t\ttotal duration: 2s (min: 2s, max: 2s)\n"
         "\t\t\trounds: 3\n" +
         line("999 B") +
         "\t\tLessThan:\n"
         "\t\t\tcalls: 1\n"
         "\t\t\ttotal duration: 400ms (min: 400ms, max: 400ms)\n"
         "\t\t\trounds: 2\n" +
         line("1 kB") +
         "\t\tReveal:\n"
         "\t\t\tcalls: 2\n"
         "\t\t\ttotal duration: 1s (min: 400ms, max: 600ms)\n"
         "\t\t\trounds: 1\n" +
         line("1.23 MB");
}

// The totals are sums over the online protocols: 3 + 2 + 1 rounds and 999 + 1'000 + 1'234'567
// bytes. Local protocols have no rounds and contribute nothing.
TEST(MetricsReportTest, SerializableSumsRoundsAndDropsZeroCounts) {
  const SerializableMetricsResult s = into_serializable(sample_result(true));
  EXPECT_EQ(s.preprocessing_elements, (PreprocessingElementCounts{{"COMPARE", 2}, {"DIVISION", 10}}));
  EXPECT_EQ(s.total_rounds, 6u);
  EXPECT_EQ(s.total_round_size, 1'236'566u);
  EXPECT_EQ(s.execution_duration, (Duration{3723, 500'000'000}));
  // The sample is built again for the comparison because the first one was a temporary handed to
  // into_serializable; the function returns equal results for equal arguments.
  EXPECT_EQ(s.local_protocols, sample_result(true).local_protocols);
  EXPECT_EQ(s.online_protocols, sample_result(true).online_protocols);
  EXPECT_TRUE(s.round_size_calculation_was_enabled);
}

TEST(MetricsReportTest, TextReport) {
  EXPECT_EQ(to_string(into_serializable(sample_result(true))), golden_text(true));
  const std::string without = to_string(into_serializable(sample_result(false)));
  EXPECT_EQ(without, golden_text(false));
  // Checked apart from the golden text, and matches both the "Total round data" and the "total
  // round data" line.
  EXPECT_EQ(without.find("round data"), std::string::npos);

  // With nothing collected the headings stay, and the totals are written as zero.
  const std::string empty = to_string(into_serializable(MetricsResult::create({}, MetricsOptions::disabled())));
  EXPECT_EQ(empty,
            "Preprocessing elements:\n\nExecution metrics:\n\tTotal duration: 0s\n\tTotal rounds: 0\n\n"
            "\tLocal protocols: (execution order)\n\tOnline protocols: (execution order)\n");
}

// Adjacent literals join into one line without whitespace, so the comparison also fixes the order
// of the keys. Not comes before Addition as in the sample. The unfinished minimum is written with
// all digits of the largest 64-bit number, and a protocol's start time is not written.
constexpr const char* kGoldenJson =
    R"({"preprocessing_elements":{"COMPARE":2,"DIVISION":10},"total_rounds":6,"total_round_size":1236566,)"
    R"("execution_duration":{"secs":3723,"nanos":500000000},"local_protocols":{)"
    R"("Not":{"calls":0,"total_duration":{"total":{"secs":0,"nanos":0},)"
    R"("min":{"secs":18446744073709551615,"nanos":999999999},"max":{"secs":0,"nanos":0}}},)"
    R"("Addition":{"calls":2,"total_duration":{"total":{"secs":1,"nanos":0},)"
    R"("min":{"secs":0,"nanos":400000000},"max":{"secs":0,"nanos":600000000}}}},"online_protocols":{)"
    R"("Multiplication":{"calls":1,"total_duration":{"total":{"secs":2,"nanos":0},"min":{"secs":2,"nanos":0},)"
    R"("max":{"secs":2,"nanos":0}},"rounds":3,"total_round_data_size":999},)"
    R"("LessThan":{"calls":1,"total_duration":{"total":{"secs":0,"nanos":400000000},)"
    R"("min":{"secs":0,"nanos":400000000},"max":{"secs":0,"nanos":400000000}},"rounds":2,)"
    R"("total_round_data_size":1000},)"
    R"("Reveal":{"calls":2,"total_duration":{"total":{"secs":1,"nanos":0},"min":{"secs":0,"nanos":400000000},)"
    R"("max":{"secs":0,"nanos":600000000}},"rounds":1,"total_round_data_size":1234567}},)"
    R"("round_size_calculation_was_enabled":true})";

// JSON always has the same top-level keys, unlike the text report, which leaves out lines. A
// reader tells unmeasured round data from a real zero by round_size_calculation_was_enabled.
TEST(MetricsReportTest, JsonKeysFollowTheRecord) {
  auto json = to_json(into_serializable(sample_result(true)));
  ASSERT_TRUE(json) << json.error().to_string();
  EXPECT_EQ(*json, kGoldenJson);

  // Round data is written even when it was not measured.
  auto off = to_json(into_serializable(MetricsResult::create({}, MetricsOptions::disabled())));
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, R"({"preprocessing_elements":{},"total_rounds":0,"total_round_size":0,)"
                  R"("execution_duration":{"secs":0,"nanos":0},"local_protocols":{},"online_protocols":{},)"
                  R"("round_size_calculation_was_enabled":false})");
}

// "total_duration" under a protocol; "largest" stands for the largest duration.
std::string yaml_min_max(const std::string& total, const std::string& min, const std::string& max) {
  // Writes one duration as two lines. The word "largest" needs its own branch because that value
  // has nonzero nanoseconds, while the other durations passed in are whole seconds.
  auto d = [](const std::string& secs) {
    return secs == "largest" ? std::string("        secs: 18446744073709551615\n        nanos: 999999999\n")
                             : "        secs: " + secs + "\n        nanos: 0\n";
  };
  return "    total_duration:\n      total:\n" + d(total) + "      min:\n" + d(min) + "      max:\n" + d(max);
}

// Uses a smaller record than the shared sample, with nanoseconds, an unfinished local protocol and
// round sizes switched off. The sizes are still written, as 0.
TEST(MetricsReportTest, YamlBlockMappingFollowsTheRecord) {
  MetricsResult r = MetricsResult::create({{"COMPARE", 2}}, MetricsOptions::enabled_with(false));
  r.execution_duration = {1, 5};
  r.local_protocols.entry("Not");
  OnlineProtocol& mult = r.online_protocols.entry("Multiplication");
  mult.calls = 1;
  mult.rounds = 3;
  mult.total_duration = {Duration::from_secs(2), Duration::from_secs(2), Duration::from_secs(2)};
  auto yaml = to_yaml(into_serializable(std::move(r)));
  ASSERT_TRUE(yaml) << yaml.error().to_string();

  EXPECT_EQ(*yaml, std::string("preprocessing_elements:\n"
                               "  COMPARE: 2\n"
                               "total_rounds: 3\n"
                               "total_round_size: 0\n"
                               "execution_duration:\n"
                               "  secs: 1\n"
                               "  nanos: 5\n"
                               "local_protocols:\n"
                               "  Not:\n"
                               "    calls: 0\n") +
                       yaml_min_max("0", "largest", "0") +
                       "online_protocols:\n"
                       "  Multiplication:\n"
                       "    calls: 1\n" +
                       yaml_min_max("2", "2", "2") +
                       "    rounds: 3\n"
                       "    total_round_data_size: 0\n"
                       "round_size_calculation_was_enabled: false\n");

  auto empty = to_yaml(into_serializable(MetricsResult::create({}, MetricsOptions::disabled())));
  ASSERT_TRUE(empty);
  // Empty maps are written as {} on the key's line. A bare key with nothing under it would be read
  // by YAML as null, not as an empty mapping.
  EXPECT_EQ(*empty,
            "preprocessing_elements: {}\ntotal_rounds: 0\ntotal_round_size: 0\n"
            "execution_duration:\n  secs: 0\n  nanos: 0\nlocal_protocols: {}\nonline_protocols: {}\n"
            "round_size_calculation_was_enabled: false\n");
}

// Keys are left plain only when a YAML reader would take them as the same string.
TEST(MetricsReportTest, YamlQuotesNamesThatWouldReadOtherwise) {
  struct Case {
    const char* name;
    const char* key;
  };
  const Case cases[] = {
      {"RAN_BITWISE", "RAN_BITWISE"},
      {"true", "\"true\""},
      {"No", "\"No\""},
      {"12", "\"12\""},
      {"a: b", "\"a: b\""},
      {"#x", "\"#x\""},
      {"", "\"\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"tab\there", "\"tab\\u0009here\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    // The count must not be zero, or into_serializable would drop the name before it reached the
    // YAML writer.
    auto yaml = to_yaml(into_serializable(MetricsResult::create({{c.name, 1}}, MetricsOptions::disabled())));
    ASSERT_TRUE(yaml) << c.name;
    EXPECT_TRUE(yaml->starts_with(std::string("preprocessing_elements:\n  ") + c.key + ": 1\n")) << *yaml;
  }
}

// The names hold a byte that UTF-8 does not use, a two-byte sequence cut short, an overlong form
// and an encoded surrogate.
TEST(MetricsReportTest, NamesThatAreNotUtf8FailJsonAndYaml) {
  const char* bad_names[] = {"\xff", "ok\xc3", "\xc0\xaf", "\xed\xa0\x80"};
  for (const char* name : bad_names) {
    MetricsResult r = MetricsResult::create({}, MetricsOptions::disabled());
    r.local_protocols.entry(name);
    // The conversion accepts such a name without complaint; the error arises only when the record
    // is rendered, separately in each format.
    const SerializableMetricsResult s = into_serializable(std::move(r));
    auto json = to_json(s);
    ASSERT_FALSE(json);
    EXPECT_TRUE(json.error().to_string().starts_with("failed to serialize metrics into JSON: "))
        << json.error().to_string();
    // For JSON the encoding has to be mentioned somewhere in the message, whereas for YAML it has
    // to follow the prefix directly.
    EXPECT_NE(json.error().to_string().find("UTF-8"), std::string::npos) << json.error().to_string();
    auto yaml = to_yaml(s);
    ASSERT_FALSE(yaml);
    EXPECT_TRUE(yaml.error().to_string().starts_with("failed to serialize metrics into YAML: invalid UTF-8"))
        << yaml.error().to_string();
  }
}

TEST(MetricsReportTest, FormatValues) {
  // A fatal check, because the loop below uses the same index for the three expected pairs and
  // would run past them if a format were added.
  ASSERT_EQ(kMetricsFormats.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"text", "Metrics in text format"}, {"json", "Metrics in JSON format"}, {"yaml", "Metrics in YAML format"}};
  for (std::size_t i = 0; i < kMetricsFormats.size(); ++i) {
    EXPECT_EQ(to_string(kMetricsFormats[i]), expected[i].first);
    EXPECT_EQ(help_text(kMetricsFormats[i]), expected[i].second);
    // Parsing accepts exactly the names that to_string produces, so the two have to be changed
    // together. Upper case is not accepted, as the last check shows.
    EXPECT_EQ(parse_metrics_format(expected[i].first), kMetricsFormats[i]);
  }
  EXPECT_EQ(parse_metrics_format("JSON"), std::nullopt);
}

// Runs each test in a fresh temporary working directory.
class StandardOutputTest : public ::testing::Test {
 protected:
  // Changing the directory affects the whole process, so tests using this fixture must not run at
  // the same time in one process.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "metrics-report-XXXXXX").string();
    // mkdtemp replaces the X characters in the given buffer, so pattern holds the real directory
    // name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Saved before the change of directory, so that TearDown can return to it.
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leaves the directory before deleting it; otherwise the process would be left in a working
    // directory that no longer exists.
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  // Reads in binary mode so that line ends are compared exactly. A file that cannot be opened
  // gives an empty string, which then fails the comparison with the expected content.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Directory order is unspecified, so the result is suited to comparison with an empty list or a
  // single name, as the tests do.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }

  fs::path dir_;
  fs::path previous_;
};

// Without a format the path has no effect: no file is created, and the call still counts as a
// success.
TEST_F(StandardOutputTest, NoFormatWritesNothing) {
  ::testing::internal::CaptureStdout();
  auto ok = standard_output(sample_result(true), std::nullopt, (dir_ / "out").string());
  // Fetching the text also ends the capture, so this comes before the other checks, whose failure
  // messages would otherwise be swallowed.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(entries().empty());
}

// The added line feed exists only on standard output. A file gets the report without it.
TEST_F(StandardOutputTest, TextGoesToStandardOutputWithOneMoreLineFeed) {
  ::testing::internal::CaptureStdout();
  auto ok = standard_output(sample_result(true), MetricsFormat::Text, std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), golden_text(true) + "\n");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(entries().empty());
}

TEST_F(StandardOutputTest, PathGetsTheContentAsIsReplacingTheFile) {
  const fs::path path = dir_ / "report.out";
  // Longer than any of the reports, so leftover characters would show up if the file were
  // overwritten without being truncated. The temporary stream is closed at the end of the
  // statement, before the first write under test.
  std::ofstream(path) << std::string(20'000, 'x');
  // The YAML expectation comes from to_yaml itself, since only the delivery is tested here. The
  // cases share one path, so each write also has to replace the one before.
  const std::pair<MetricsFormat, std::string> cases[] = {
      {MetricsFormat::Text, golden_text(true)},
      {MetricsFormat::Json, kGoldenJson},
      {MetricsFormat::Yaml, *to_yaml(into_serializable(sample_result(true)))},
  };
  for (const auto& [format, content] : cases) {
    SCOPED_TRACE(to_string(format));
    auto ok = standard_output(sample_result(true), format, path.string());
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(read(path), content);
  }
  // Also shows that an explicit path suppresses the default files such as metrics.json.
  EXPECT_EQ(entries(), std::vector<std::string>{"report.out"});
}

// Without a path, JSON and YAML go to files with fixed names, unlike text. The names are relative,
// which is why the fixture moves into its own directory.
TEST_F(StandardOutputTest, JsonAndYamlLandInTheWorkingDirectory) {
  ASSERT_TRUE(standard_output(sample_result(true), MetricsFormat::Json, std::nullopt));
  EXPECT_EQ(read(dir_ / "metrics.json"), kGoldenJson);
  ASSERT_TRUE(standard_output(sample_result(true), MetricsFormat::Yaml, std::nullopt));
  EXPECT_EQ(read(dir_ / "metrics.yaml"), *to_yaml(into_serializable(sample_result(true))));
}

TEST_F(StandardOutputTest, FailuresNameTheCauseAndWriteNothing) {
  // The parent directory does not exist, and standard_output is expected to fail, not to create
  // it.
  const std::string missing = (dir_ / "missing" / "report.out").string();
  auto unwritable = standard_output(sample_result(true), MetricsFormat::Text, missing);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().to_string(), "failed writing metrics into " + missing + ": No such file or directory");

  MetricsResult bad = sample_result(true);
  // One bad name among valid ones is enough to fail the whole rendering.
  bad.online_protocols.entry("\xfe");
  auto json = standard_output(bad, MetricsFormat::Json, std::nullopt);
  ASSERT_FALSE(json);
  EXPECT_TRUE(json.error().to_string().starts_with("failed to serialize metrics into JSON: "));
  auto yaml = standard_output(bad, MetricsFormat::Yaml, (dir_ / "out.yaml").string());
  ASSERT_FALSE(yaml);
  EXPECT_TRUE(yaml.error().to_string().starts_with("failed to serialize metrics into YAML: "));
  // Covers both the default file name and the explicit path: a failed rendering leaves no empty or
  // partial file behind.
  EXPECT_TRUE(entries().empty());
}

}  // namespace metrics_report_test
}  // namespace execution_engine_vm::metrics
