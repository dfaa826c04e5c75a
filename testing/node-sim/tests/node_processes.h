#pragma once

// Simulated nodes as processes of their own: each started with pipes on its stdin and stdout, its
// ready line read within a bound, and killed by its pid when the guard goes.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace node_sim_test {

struct ReadyNode {
  std::string id;
  std::vector<std::string> addresses;  // TCP, then WebSocket, each with its /p2p/ part
};

class NodeProcess {
 public:
  // Starts `program` with `arguments`; its ready line is read within `bound`.
  static std::optional<NodeProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds bound, std::string& failure);

  NodeProcess(NodeProcess&& other) noexcept;
  NodeProcess& operator=(NodeProcess&&) = delete;
  NodeProcess(const NodeProcess&) = delete;
  ~NodeProcess();

  [[nodiscard]] const ReadyNode& ready() const { return ready_; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // One line to the process's stdin (the line end is added); false when the pipe is gone.
  bool write_line(const std::string& line);
  // The process's next stdout line after its ready line, within `bound`.
  std::optional<std::string> next_line(std::chrono::milliseconds bound);

 private:
  NodeProcess(pid_t pid, int stdin_fd, int stdout_fd, ReadyNode ready)
      : pid_(pid), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd), ready_(std::move(ready)) {}

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  ReadyNode ready_;
};

}  // namespace node_sim_test
