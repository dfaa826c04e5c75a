/*
 * Starts a program with its stdin and stdout on pipes, waits for one JSON line with an id and
 * addresses, and hands back a guard holding the pid and the parent's pipe ends. Later lines go out
 * and come in over the same two pipes, and the bounded reader that took the ready line also takes
 * those. The guard can be moved but has one owner at a time, whose destructor kills the process.
 */
#include "node_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

extern char** environ;

namespace node_sim_test {

namespace {

// Reads up to the first line end, or fails at the bound or at the end of the stream.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds bound) {
  // Bytes are read one at a time, so nothing past the line end leaves the pipe and the next call
  // starts on the next line. The deadline is fixed once and covers the whole line.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left counts as zero and fails; a negative timeout would make poll
    // wait without end.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char c = 0;
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

std::optional<NodeProcess> NodeProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                              std::chrono::milliseconds bound, std::string& failure) {
  int in[2];
  int out[2];
  // Close-on-exec keeps the parent's ends out of this child and of nodes started later; the dup2
  // copies on 0 and 1 do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    failure = "pipe";
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers go into the strings of args, so args must be complete by now and outlive the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    failure = "cannot start " + program;
    return std::nullopt;
  }
  // From here the guard owns the process, whatever the ready line says.
  NodeProcess process(pid, in[1], out[0], {});
  auto line = read_line(out[0], bound);
  if (!line) {
    failure = "no ready line within the bound";
    return std::nullopt;
  }
  // With exceptions off, bad JSON comes back as a discarded value; valid JSON that is no object
  // fails on the missing keys.
  const auto json = nlohmann::json::parse(*line, nullptr, false);
  if (json.is_discarded() || !json.contains("id") || !json.contains("addresses")) {
    failure = "not a ready line: " + *line;
    return std::nullopt;
  }
  process.ready_.id = json["id"].get<std::string>();
  process.ready_.addresses = json["addresses"].get<std::vector<std::string>>();
  return std::optional<NodeProcess>(std::move(process));
}

NodeProcess::NodeProcess(NodeProcess&& other) noexcept
    : pid_(other.pid_), stdin_fd_(other.stdin_fd_), stdout_fd_(other.stdout_fd_), ready_(std::move(other.ready_)) {
  // The emptied source must not kill the process or close the pipes when it is destroyed.
  other.pid_ = -1;
  other.stdin_fd_ = -1;
  other.stdout_fd_ = -1;
}

bool NodeProcess::write_line(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::write(stdin_fd_, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> NodeProcess::next_line(std::chrono::milliseconds bound) {
  return read_line(stdout_fd_, bound);
}

NodeProcess::~NodeProcess() {
  // A pid of -1 would make kill signal every process it may reach. The wait after the kill reaps
  // the child, so no zombie stays behind.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

}  // namespace node_sim_test
