/*
 * Replaces the process-wide HOME for the life of a guard and then puts back what was there,
 * keeping an unset variable distinct from an empty one. Nested guards must end in reverse order,
 * or an inner value is restored last.
 */
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace client_metrics::test {

namespace {
std::optional<std::string> current_home() {
  const char* home = std::getenv("HOME");
  return home ? std::optional<std::string>(home) : std::nullopt;
}
void set_home(const std::optional<std::string>& value) {
  if (value) {
    ::setenv("HOME", value->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}
}  // namespace

TempHome::TempHome() : previous_(current_home()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "client-metrics-home-XXXXXX").string();
  // Replaces the X characters in place, hence the mutable string. HOME is changed after this
  // check, because a constructor that throws gets no destructor call to restore it.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  set_home(path_.string());
}

TempHome::~TempHome() {
  set_home(previous_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempHome::write_config(const std::string& text) const {
  std::filesystem::create_directories(config_file().parent_path());
  std::ofstream(config_file(), std::ios::binary | std::ios::trunc) << text;
}

std::string TempHome::read_config() const {
  std::ifstream in(config_file(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ScopedHome::ScopedHome(const std::optional<std::string>& value) : previous_(current_home()) { set_home(value); }
ScopedHome::~ScopedHome() { set_home(previous_); }

}  // namespace client_metrics::test
