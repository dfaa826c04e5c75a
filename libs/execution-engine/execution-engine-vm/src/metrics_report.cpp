/*
 * Turns a finished MetricsResult into text, JSON or YAML and writes it to a file or to standard
 * output. The entry point is standard_output: it converts the result with into_serializable, which
 * derives the round totals, and then has one formatter build the whole report in memory. Writing
 * starts only after that, so a failed serialization leaves an existing file untouched. The JSON
 * and YAML builders emit the same keys in the same order and have to be changed together.
 */
#include "execution_engine_vm/metrics_report.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace execution_engine_vm::metrics {

namespace {

using Json = nlohmann::ordered_json;

// ---- text report

void append_protocol_name(std::string& out, const std::string& name) { out += "\t\t" + name + ":\n"; }

// ---- JSON

Json duration_json(const Duration& d) { return Json{{"secs", d.secs}, {"nanos", d.nanos}}; }

Json min_max_json(const MinMaxDuration& d) {
  return Json{{"total", duration_json(d.total)}, {"min", duration_json(d.min)}, {"max", duration_json(d.max)}};
}

Json result_json(const SerializableMetricsResult& result) {
  // An explicit object makes an empty map print as {}; a default-constructed Json would print as
  // null.
  Json elements = Json::object();
  for (const auto& [text, count] : result.preprocessing_elements) elements[text] = count;
  Json local = Json::object();
  for (const auto& [name, protocol] : result.local_protocols) {
    local[name] = Json{{"calls", protocol.calls}, {"total_duration", min_max_json(protocol.total_duration)}};
  }
  Json online = Json::object();
  for (const auto& [name, protocol] : result.online_protocols) {
    online[name] = Json{{"calls", protocol.calls},
                        {"total_duration", min_max_json(protocol.total_duration)},
                        {"rounds", protocol.rounds},
                        {"total_round_data_size", protocol.total_round_data_size}};
  }
  Json out = Json::object();
  out["preprocessing_elements"] = std::move(elements);
  out["total_rounds"] = result.total_rounds;
  out["total_round_size"] = result.total_round_size;
  out["execution_duration"] = duration_json(result.execution_duration);
  out["local_protocols"] = std::move(local);
  out["online_protocols"] = std::move(online);
  out["round_size_calculation_was_enabled"] = result.round_size_calculation_was_enabled;
  return out;
}

// ---- YAML

// Decodes one UTF-8 sequence at `i`, advancing past it; fails on anything but a shortest-form
// encoding of a scalar value.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Reads without a bounds check, so the caller must pass an `i` below s.size().
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t cp = 0;
  // Smallest code point that needs a sequence of this length; anything lower was encoded with too
  // many bytes.
  char32_t least = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    // The byte is a continuation byte or has five or more leading one bits, so it cannot start a
    // sequence.
    return std::nullopt;
  }
  if (s.size() - i < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: for C3 A9 the lead gives 3, and 3 << 6 | 0x29 is
    // U+00E9.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms (C0 80 gives 0, below 0x80), values past the Unicode range (F4 90 80 80
  // gives 0x110000) and surrogates (ED A0 80 gives 0xD800).
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += length;
  return cp;
}

// Words that YAML 1.1 readers take for booleans or null.
bool is_yaml_reserved(std::string_view s) {
  static constexpr std::string_view kWords[] = {"true", "false", "null", "yes", "no", "on", "off", "y", "n"};
  std::string lower(s);
  // Folds ASCII letters by hand, independent of the locale, so that "No" and "NULL" match the
  // lower-case list.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : kWords) {
    if (lower == word) return true;
  }
  return false;
}

// Names are keys: written plain when they cannot be read as anything but that text, otherwise
// double-quoted with escapes.
platform::Result<std::string> yaml_key(std::string_view name) {
  // The first character must be a letter or underscore, which keeps names such as "12", "-a" or
  // ".5" from being read as numbers or YAML syntax. An empty name is written as a pair of quotes.
  bool plain = !name.empty() && !is_yaml_reserved(name) &&
               ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z') || name[0] == '_');
  // Built alongside the plain check, because a character late in the name can still force quoting.
  std::string quoted = "\"";
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t start = i;
    auto cp = next_code_point(name, i);
    // Even a name that looks plain is decoded to its end, so invalid UTF-8 never reaches the
    // output. The reported offset is the first byte of the bad sequence.
    if (!cp) return platform::fail(platform::Error::format("invalid UTF-8 in name at byte {}", start));
    const bool safe_plain = (*cp >= 'A' && *cp <= 'Z') || (*cp >= 'a' && *cp <= 'z') || (*cp >= '0' && *cp <= '9') ||
                            *cp == '_' || *cp == '-' || *cp == '.' || *cp == '/';
    // One character outside the set settles it for the whole name: "a b" is quoted because of its
    // space, while "a-b/c" stays plain.
    plain = plain && safe_plain;
    if (*cp == '"' || *cp == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(*cp);
    } else if (*cp < 0x20 || *cp == 0x7F || (*cp >= 0x80 && *cp <= 0x9F) || *cp == 0xFEFF || *cp == 0xFFFE ||
               *cp == 0xFFFF) {
      fmt::format_to(std::back_inserter(quoted), "\\u{:04X}", static_cast<std::uint32_t>(*cp));
    } else {
      quoted.append(name.substr(start, i - start));
    }
  }
  if (plain) return std::string(name);
  return quoted + "\"";
}

// Builds block-style YAML by appending lines, indented two spaces per depth level. Keys and values
// go out verbatim, so names from the data must pass through yaml_key first, and the caller is
// responsible for passing the right depth.
class YamlWriter {
 public:
  void scalar(int depth, std::string_view key, std::string_view value) {
    indent(depth);
    out_ += key;
    out_ += ": ";
    out_ += value;
    out_ += '\n';
  }
  void scalar(int depth, std::string_view key, std::uint64_t value) { scalar(depth, key, fmt::format("{}", value)); }
  // Starts a nested map. At least one deeper entry has to follow, because a key with nothing below
  // it reads as null.
  void open(int depth, std::string_view key) {
    indent(depth);
    out_ += key;
    out_ += ":\n";
  }
  // Writes a nested map: 2.5 s at depth 1 gives the key indented by two spaces, then secs: 2 and
  // nanos: 500000000 indented by four.
  void duration(int depth, std::string_view key, const Duration& d) {
    open(depth, key);
    scalar(depth + 1, "secs", d.secs);
    scalar(depth + 1, "nanos", d.nanos);
  }
  void min_max(int depth, std::string_view key, const MinMaxDuration& d) {
    open(depth, key);
    duration(depth + 1, "total", d.total);
    duration(depth + 1, "min", d.min);
    duration(depth + 1, "max", d.max);
  }
  // Moves the text out, so it must be the last call on the writer.
  std::string take() { return std::move(out_); }

 private:
  void indent(int depth) { out_.append(static_cast<std::size_t>(depth) * 2, ' '); }
  std::string out_;
};

platform::Result<std::string> result_yaml(const SerializableMetricsResult& result) {
  YamlWriter w;
  // An empty map is spelled {} to stay a map for readers; the two protocol maps below follow the
  // same rule.
  if (result.preprocessing_elements.empty()) {
    w.scalar(0, "preprocessing_elements", "{}");
  } else {
    w.open(0, "preprocessing_elements");
    for (const auto& [text, count] : result.preprocessing_elements) {
      auto key = yaml_key(text);
      // One bad name abandons the whole document; the partial text is dropped with the writer.
      if (!key) return platform::fail(std::move(key.error()));
      w.scalar(1, *key, count);
    }
  }
  w.scalar(0, "total_rounds", result.total_rounds);
  w.scalar(0, "total_round_size", result.total_round_size);
  w.duration(0, "execution_duration", result.execution_duration);

  if (result.local_protocols.empty()) {
    w.scalar(0, "local_protocols", "{}");
  } else {
    w.open(0, "local_protocols");
    for (const auto& [name, protocol] : result.local_protocols) {
      auto key = yaml_key(name);
      if (!key) return platform::fail(std::move(key.error()));
      w.open(1, *key);
      w.scalar(2, "calls", protocol.calls);
      w.min_max(2, "total_duration", protocol.total_duration);
    }
  }
  if (result.online_protocols.empty()) {
    w.scalar(0, "online_protocols", "{}");
  } else {
    w.open(0, "online_protocols");
    for (const auto& [name, protocol] : result.online_protocols) {
      auto key = yaml_key(name);
      if (!key) return platform::fail(std::move(key.error()));
      w.open(1, *key);
      w.scalar(2, "calls", protocol.calls);
      w.min_max(2, "total_duration", protocol.total_duration);
      w.scalar(2, "rounds", protocol.rounds);
      w.scalar(2, "total_round_data_size", protocol.total_round_data_size);
    }
  }
  // Passed as text, because a bool would convert to the integer overload and print as 1 or 0.
  w.scalar(0, "round_size_calculation_was_enabled", result.round_size_calculation_was_enabled ? "true" : "false");
  return w.take();
}

// ---- output

platform::Error write_error(std::string_view path, int error) {
  return platform::Error::format("failed writing metrics into {}: {}", path, std::system_category().message(error));
}

// Creates or replaces the file.
platform::Result<void> write_file(const std::string& path, std::string_view content) {
  // Binary mode keeps line ends as they are on every platform.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return platform::fail(write_error(path, errno));
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  // Saved before fclose, which can overwrite errno. The close itself also runs after a failed
  // write, so the handle is not leaked.
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written) return platform::fail(write_error(path, write_errno));
  // fwrite may merely fill a buffer, so an error such as a full disk can first show up when fclose
  // flushes it.
  if (!closed) return platform::fail(write_error(path, errno));
  return {};
}

platform::Result<void> write_standard_output(std::string_view content) {
  // The chain stops at the first failing call, so errno still belongs to it. The flush makes
  // buffered output errors appear here instead of at exit.
  const bool written = std::fwrite(content.data(), 1, content.size(), stdout) == content.size() &&
                       std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
  if (!written) return platform::fail(write_error("standard output", errno));
  return {};
}

}  // namespace

// Leaves out preprocessing elements with a zero count and adds up the online totals: entries with
// 3 and 4 rounds give total_rounds 7. The summing must come before online_protocols is moved out.
SerializableMetricsResult into_serializable(MetricsResult result) {
  SerializableMetricsResult out;
  for (auto& [text, count] : result.preprocessing_elements) {
    if (count != 0) out.preprocessing_elements.emplace(text, count);
  }
  for (const auto& [name, protocol] : result.online_protocols) {
    out.total_rounds += protocol.rounds;
    out.total_round_size += protocol.total_round_data_size;
  }
  out.execution_duration = result.execution_duration;
  out.local_protocols = std::move(result.local_protocols);
  out.online_protocols = std::move(result.online_protocols);
  out.round_size_calculation_was_enabled = result.round_size_calculation_was_enabled;
  return out;
}

// Shows round data only when its calculation was enabled, since the total would otherwise be a
// meaningless zero.
std::string to_string(const SerializableMetricsResult& result) {
  std::string out = "Preprocessing elements:\n";
  for (const auto& [text, count] : result.preprocessing_elements) {
    fmt::format_to(std::back_inserter(out), "\t\t{}: {}\n", text, count);
  }
  out += "\nExecution metrics:\n";
  out += "\tTotal duration: " + to_string(result.execution_duration) + "\n";
  fmt::format_to(std::back_inserter(out), "\tTotal rounds: {}\n", result.total_rounds);
  if (result.round_size_calculation_was_enabled) {
    out += "\tTotal round data: " + size_text(result.total_round_size) + "\n";
  }
  out += "\n\tLocal protocols: (execution order)\n";
  for (const auto& [name, protocol] : result.local_protocols) {
    append_protocol_name(out, name);
    out += protocol.display();
  }
  out += "\tOnline protocols: (execution order)\n";
  for (const auto& [name, protocol] : result.online_protocols) {
    append_protocol_name(out, name);
    out += protocol.display(result.round_size_calculation_was_enabled);
  }
  return out;
}

platform::Result<std::string> to_json(const SerializableMetricsResult& result) {
  try {
    // dump() throws when a string is not valid UTF-8, so the call stays inside the try and the
    // exception becomes an error result.
    return result_json(result).dump();
  } catch (const nlohmann::json::exception& e) {
    return platform::fail(platform::Error::format("failed to serialize metrics into JSON: {}", e.what()));
  }
}

platform::Result<std::string> to_yaml(const SerializableMetricsResult& result) {
  auto yaml = result_yaml(result);
  if (!yaml) return platform::fail(platform::Error::format("failed to serialize metrics into YAML: {}", yaml.error()));
  return yaml;
}

std::string_view to_string(MetricsFormat format) {
  switch (format) {
    case MetricsFormat::Text: return "text";
    case MetricsFormat::Json: return "json";
    case MetricsFormat::Yaml: return "yaml";
  }
  return "unknown";
}

std::string_view help_text(MetricsFormat format) {
  switch (format) {
    case MetricsFormat::Text: return "Metrics in text format";
    case MetricsFormat::Json: return "Metrics in JSON format";
    case MetricsFormat::Yaml: return "Metrics in YAML format";
  }
  return "unknown";
}

// Compares with the exact names from to_string, so "json" is accepted and "JSON" is not. A format
// absent from kMetricsFormats cannot be parsed.
std::optional<MetricsFormat> parse_metrics_format(std::string_view value) {
  for (MetricsFormat format : kMetricsFormats) {
    if (to_string(format) == value) return format;
  }
  return std::nullopt;
}

platform::Result<void> standard_output(MetricsResult result, std::optional<MetricsFormat> format,
                                       std::optional<std::string> path) {
  // No format means no report, even when a path is given.
  if (!format) return {};
  const SerializableMetricsResult serializable = into_serializable(std::move(result));
  std::string content;
  switch (*format) {
    case MetricsFormat::Text: content = to_string(serializable); break;
    case MetricsFormat::Json: {
      auto json = to_json(serializable);
      if (!json) return platform::fail(std::move(json.error()));
      content = std::move(*json);
      break;
    }
    case MetricsFormat::Yaml: {
      auto yaml = to_yaml(serializable);
      if (!yaml) return platform::fail(std::move(yaml.error()));
      content = std::move(*yaml);
      break;
    }
  }
  // An explicit path applies to all formats. Without one, text goes to standard output, while JSON
  // and YAML replace a fixed file name in the working directory.
  if (path) return write_file(*path, content);
  switch (*format) {
    case MetricsFormat::Text: return write_standard_output(content);
    case MetricsFormat::Json: return write_file("metrics.json", content);
    case MetricsFormat::Yaml: return write_file("metrics.yaml", content);
  }
  return {};
}

}  // namespace execution_engine_vm::metrics
