#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace client_metrics::test {

// A small HTTP server on 127.0.0.1 with a port of the system's choosing, run on its own thread.
// It records the target of every request and the connections it accepted, and answers each
// request alike: with a status and body, never, or with raw bytes written as given.
class TestServer {
 public:
  enum class Mode { Answer, Never, Raw };

  static std::unique_ptr<TestServer> answering(unsigned status, std::string body = {});
  static std::unique_ptr<TestServer> silent();
  static std::unique_ptr<TestServer> raw(std::string bytes);
  // Bytes that are not HTTP.
  static std::unique_ptr<TestServer> garbage();

  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // The tracking endpoint on this server.
  [[nodiscard]] std::string url() const;
  [[nodiscard]] std::vector<std::string> targets() const;
  [[nodiscard]] std::vector<std::string> user_agents() const;
  [[nodiscard]] std::size_t connections() const;
  // Blocks until `n` requests have arrived or `bound` has passed; returns whether they did.
  bool wait_for_targets(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  TestServer(Mode mode, unsigned status, std::string body);
  std::shared_ptr<Impl> impl_;
};

// A loopback port on which nobody listens.
std::uint16_t closed_port();

}  // namespace client_metrics::test
