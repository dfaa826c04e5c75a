// The client core's build-version text.

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "client/client.h"

namespace client_core_test {

// The pattern wants 40 lower-case hex digits and a decimal timestamp but lets the date be empty.
// The second call must give the same text, so nothing in it may depend on when it is asked.
TEST(BuildVersion, HasTheVersionCommitAndBuildTime) {
  const std::string text = client::TavrixClient::build_version();
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(^client/0\.1\.0 \(commit: [0-9a-f]{40}; ts: \d+; date: [^)]*\)$)")))
      << text;
  EXPECT_EQ(client::TavrixClient::build_version(), text);
}

// Passes the commit and timestamp in, so the expected texts are exact. Zero is an ordinary time,
// not a missing one.
TEST(BuildVersion, ShowsTheTimestampAsUtcDate) {
  const std::string commit(40, 'a');
  EXPECT_EQ(client::TavrixClient::build_version_of(commit, 1724848253),
            "client/0.1.0 (commit: " + commit + "; ts: 1724848253; date: 2024-08-28T12:30:53+00:00)");
  EXPECT_EQ(client::TavrixClient::build_version_of(commit, 0),
            "client/0.1.0 (commit: " + commit + "; ts: 0; date: 1970-01-01T00:00:00+00:00)");
  // A time past the last representable date leaves the date empty.
  EXPECT_EQ(client::TavrixClient::build_version_of(commit, 18446744073709551615ULL),
            "client/0.1.0 (commit: " + commit + "; ts: 18446744073709551615; date: )");
}

}  // namespace client_core_test
