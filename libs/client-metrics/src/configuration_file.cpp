// The configuration file and the switches of ClientMetrics.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "client_metrics/client_metrics.h"
#include "platform/file_read.h"
#include "platform/tracing.h"
#include "utf8.h"

namespace client_metrics {

namespace {

constexpr const char* kConfigurationTarget = "client_metrics";
constexpr const char* kFileName = "configuration.toml";

// Looks up the home directory of the real user id in the user database; the lookup used when HOME
// gives nothing. Returns nullopt when the call fails, there is no entry or its directory is empty.
std::optional<std::string> home_from_user_database() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no suggestion, so the buffer then starts at 16384 bytes.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. The buffer doubles until it reaches 1 MiB: from 16384
    // bytes that is six doublings, and an ERANGE at 1048576 bytes falls through to nullopt, so the
    // loop must end.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    // pw_dir points into buffer, which dies with this function, so the text is copied out.
    return std::string(found->pw_dir);
  }
}

platform::Error os_error(const std::error_code& ec) { return platform::Error(ec.message()); }

// The file holds three short lines. Only a regular file is read, and no more than this: a FIFO
// would block the client's construction, a link to an endless device would read until memory ran out.
constexpr std::size_t kMaxConfigurationBytes = 64 * 1024;

platform::Result<std::string> read_file(const std::filesystem::path& path) {
  auto read = platform::read_regular_file(path.native(), kMaxConfigurationBytes);
  if (!read) return platform::fail(platform::Error(read.error().description()));
  return std::string(read->begin(), read->end());
}

}  // namespace

platform::Result<std::filesystem::path> ClientMetrics::tracking_path() {
  std::optional<std::string> home;
  // An empty HOME counts as unset. Used as it is, it would give the relative path .tavrix/tracking
  // under whatever the working directory happens to be.
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
    home = env;
  } else {
    home = home_from_user_database();
  }
  if (!home) return platform::fail(platform::Error("HOME dir not found"));
  return std::filesystem::path(*home) / ".tavrix" / "tracking";
}

// Keeps the reasons for failure apart: no home directory, unreadable file, bad UTF-8 or a parse
// error each come back as an error. enable and disable build on this form; get_configuration hides
// the reason.
platform::Result<Configuration> ClientMetrics::read_configuration() {
  auto folder = tracking_path();
  if (!folder) return platform::fail(std::move(folder.error()));
  TAVRIX_DEBUG(kConfigurationTarget, "Reading configuration from: {:?}", folder->string());
  auto text = read_file(*folder / kFileName);
  if (!text) return platform::fail(std::move(text.error()).context("Could not read configuration file"));
  // The encoding is checked before parsing, so parse_configuration is only ever given valid UTF-8
  // from here.
  if (!detail::is_valid_utf8(*text)) {
    return platform::fail(platform::Error("stream did not contain valid UTF-8").context("Could not read configuration file"));
  }
  return parse_configuration(*text);
}

// Never fails: whatever error read_configuration returns, the caller gets a default-constructed
// Configuration, and the reason is not logged.
Configuration ClientMetrics::get_configuration() {
  auto config = read_configuration();
  if (!config) {
    TAVRIX_DEBUG(kConfigurationTarget, "Configuration not found");
    return Configuration{};
  }
  return std::move(*config);
}

platform::Result<void> ClientMetrics::save_configuration(const Configuration& config) {
  TAVRIX_DEBUG(kConfigurationTarget, "Saving configuration");
  auto folder = tracking_path();
  if (!folder) return platform::fail(std::move(folder.error()));
  std::error_code ec;
  if (!std::filesystem::exists(*folder, ec)) {
    TAVRIX_DEBUG(kConfigurationTarget, "Creating tracking directory");
    // If exists could not tell, it returned false and this call runs anyway. It sets ec afresh, so
    // the test below judges the creation and not the earlier query.
    std::filesystem::create_directories(*folder, ec);
    if (ec) return platform::fail(os_error(ec).context("Could not create tracking directory"));
  }
  // Serialization comes before the file is opened, because opening with trunc empties it. A
  // configuration that cannot be serialized leaves the old file as it was.
  auto text = serialize_configuration(config);
  if (!text) return platform::fail(std::move(text.error()));
  std::ofstream out(*folder / kFileName, std::ios::binary | std::ios::trunc);
  if (!out) return platform::fail(platform::Error(std::strerror(errno)).context("Could not write configuration file"));
  out << *text;
  // The stream buffers its output, so a full disk may show only on the flush; the state is tested
  // after it.
  out.flush();
  if (!out) return platform::fail(platform::Error("write error").context("Could not write configuration file"));
  return {};
}

// Returns a random decimal id of exactly 16 digits, from 1000000000000000 to 9999999999999999.
std::string ClientMetrics::generate_tracking_id() {
  if (::sodium_init() < 0) std::abort();  // no usable randomness: nothing sound to fall back to
  // The smallest 16-digit number; span is how many such numbers there are. A draw of
  // 9000000000000005 leaves remainder 5 and gives the id 1000000000000005.
  constexpr std::uint64_t low = 1'000'000'000'000'000ULL;
  constexpr std::uint64_t span = 9'000'000'000'000'000ULL;
  // Reject the top sliver of 64-bit draws so that every id in the range is equally likely.
  constexpr std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  std::uint64_t draw;
  do {
    ::randombytes_buf(&draw, sizeof draw);
  } while (draw >= limit);
  return std::to_string(low + draw % span);
}

// Switches metrics on while keeping the tracking id of a readable configuration. A new id is
// generated only when read_configuration fails.
platform::Result<void> ClientMetrics::enable(std::optional<std::string> wallet_address) {
  TAVRIX_DEBUG(kConfigurationTarget, "Enabling client metrics");
  Configuration config;
  if (auto existing = read_configuration()) {
    TAVRIX_DEBUG(kConfigurationTarget, "Configuration found");
    config = std::move(*existing);
    config.enabled = true;
    // Without an address in the call, the stored one stays; enabling again does not erase it.
    if (wallet_address) config.wallet_address = std::move(wallet_address);
  } else {
    TAVRIX_DEBUG(kConfigurationTarget, "Configuration not found, creating new configuration");
    config = Configuration{true, generate_tracking_id(), std::move(wallet_address)};
  }
  return save_configuration(config);
}

// Needs a readable configuration: a read error is returned and nothing is written. The tracking id
// and wallet address stay in the file, so a later enable picks them up again.
platform::Result<void> ClientMetrics::disable() {
  TAVRIX_DEBUG(kConfigurationTarget, "Disabling client metrics");
  auto config = read_configuration();
  if (!config) return platform::fail(std::move(config.error()));
  config->enabled = false;
  return save_configuration(*config);
}

}  // namespace client_metrics
