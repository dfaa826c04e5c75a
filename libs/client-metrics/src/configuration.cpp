#include "client_metrics/configuration.h"

#include <optional>
#include <sstream>
#include <string>

#include <toml++/toml.h>

namespace client_metrics {

namespace {
platform::Error deserialize_error(std::string cause) {
  return platform::Error(std::move(cause)).context("Could not deserialize configuration");
}

// Text the TOML reader must not see. It recurses once per segment of a dotted key or table header
// (and per nested array or inline table), so tens of thousands of segments overflow the stack; the
// record's keys are plain. And its whitespace test reaches an unreachable point for many non-ASCII
// characters (U+00E9 among them) wherever it asks whether one is blank: outside strings and
// comments, where TOML allows no such character anyway, and in multi-line strings.
constexpr std::size_t kMaxKeySegments = 32;
constexpr std::size_t kMaxNesting = 32;

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

struct Scan {
  std::string_view text;
  std::size_t i = 0;

  // Moves past the string that starts here (or to its line's end when it is not closed there);
  // false when a multi-line one holds a non-ASCII character.
  bool skip_string() {
    const char quote = text[i];
    const std::string_view triple = quote == '"' ? std::string_view("\"\"\"") : std::string_view("'''");
    const bool multiline = text.substr(i, 3) == triple;
    const std::string_view end = multiline ? triple : triple.substr(0, 1);
    i += end.size();
    while (i < text.size()) {
      if (multiline && !is_ascii(text[i])) return false;
      if (quote == '"' && text[i] == '\\') {
        i += 2;
        continue;
      }
      if (!multiline && text[i] == '\n') return true;
      if (text.substr(i, end.size()) == end) {
        i += end.size();
        return true;
      }
      ++i;
    }
    return true;
  }

  std::optional<std::string> refusal() {
    std::size_t segments = 1;
    std::size_t nesting = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (!is_ascii(c)) return "non-ASCII character outside a string";
      switch (c) {
        case '"':
        case '\'':
          if (!skip_string()) return "non-ASCII character in a multi-line string";
          continue;
        case '#':
          while (i < text.size() && text[i] != '\n') ++i;
          continue;
        case '.':
          if (++segments > kMaxKeySegments) return "key nesting too deep";
          break;
        case '[':
        case '{':
          segments = 1;
          if (++nesting > kMaxNesting) return "value nesting too deep";
          break;
        case ']':
        case '}':
          segments = 1;
          if (nesting > 0) --nesting;
          break;
        case '=':
        case ',':
        case '\n': segments = 1; break;
        default: break;
      }
      ++i;
    }
    return std::nullopt;
  }
};
}  // namespace

platform::Result<Configuration> parse_configuration(std::string_view text) {
  if (auto refused = Scan{text}.refusal()) return platform::fail(deserialize_error(std::move(*refused)));
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return platform::fail(deserialize_error(std::string(e.description())));
  } catch (const std::exception& e) {
    return platform::fail(deserialize_error(e.what()));
  }
  Configuration config;
  auto enabled = table["enabled"].as_boolean();
  if (!enabled) return platform::fail(deserialize_error(
      table.contains("enabled") ? "enabled: expected a boolean" : "missing key: enabled"));
  config.enabled = enabled->get();
  auto tracking_id = table["tracking_id"].as_string();
  if (!tracking_id) return platform::fail(deserialize_error(
      table.contains("tracking_id") ? "tracking_id: expected a string" : "missing key: tracking_id"));
  config.tracking_id = tracking_id->get();
  if (table.contains("wallet_address")) {
    auto wallet = table["wallet_address"].as_string();
    if (!wallet) return platform::fail(deserialize_error("wallet_address: expected a string"));
    config.wallet_address = wallet->get();
  }
  return config;
}

platform::Result<std::string> serialize_configuration(const Configuration& config) {
  // Written by hand rather than from a table so that the key order is the record's, not the
  // table's sorting; the values go through toml++'s own formatting.
  try {
    std::ostringstream out;
    out << "enabled = " << toml::value<bool>(config.enabled) << '\n';
    out << "tracking_id = " << toml::value<std::string>(config.tracking_id) << '\n';
    if (config.wallet_address) out << "wallet_address = " << toml::value<std::string>(*config.wallet_address) << '\n';
    return out.str();
  } catch (const std::exception& e) {
    return platform::fail(platform::Error(e.what()).context("Could not serialize configuration"));
  }
}

}  // namespace client_metrics
