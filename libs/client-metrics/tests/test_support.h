#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/task.h"

namespace client_metrics::test {

// Runs `body` on `rt` and waits at most `bound` of real time for it; nullopt when it did not end.
template <class T>
std::optional<platform::Result<T, platform::JoinError>> run_bounded(platform::Runtime& rt, platform::Awaitable<T> body,
                                                                    std::chrono::seconds bound = std::chrono::seconds(10)) {
  auto promise = std::make_shared<std::promise<platform::Result<T, platform::JoinError>>>();
  auto future = promise->get_future();
  auto waiter = [](platform::JoinHandle<T> h,
                   std::shared_ptr<std::promise<platform::Result<T, platform::JoinError>>> p) -> platform::Awaitable<void> {
    p->set_value(co_await h.join());
  };
  auto outer = platform::spawn_on(rt, waiter(platform::spawn_on(rt, std::move(body)), promise));
  if (future.wait_for(bound) != std::future_status::ready) return std::nullopt;
  std::move(outer).detach();
  return future.get();
}

// A fresh home directory put in HOME for the guard's lifetime (HOME restored, folder removed after).
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path config_file() const { return path_ / ".tavrix" / "tracking" / "configuration.toml"; }
  // Writes the configuration file with `text`, creating its folders.
  void write_config(const std::string& text) const;
  [[nodiscard]] std::string read_config() const;

 private:
  std::filesystem::path path_;
  std::optional<std::string> previous_;
};

// Sets HOME (or unsets it for nullopt) for the guard's lifetime.
class ScopedHome {
 public:
  explicit ScopedHome(const std::optional<std::string>& value);
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace client_metrics::test
