#pragma once

// The js-libp2p request-response peer (testing/interop/request_response_peer.mjs) as a child
// process, spoken to over its stdin and stdout, for benchmarks that set our figures beside it.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace bench_support {

// Where the npm peers are installed, from the source tree or a build directory inside it.
inline std::optional<std::filesystem::path> interop_dir() {
  for (auto dir : {std::filesystem::path("testing/interop"), std::filesystem::path("../testing/interop")}) {
    if (std::filesystem::exists(dir / "node_modules" / "libp2p")) return std::filesystem::absolute(dir);
  }
  return std::nullopt;
}

class JsPeer {
 public:
  explicit JsPeer(const std::filesystem::path& dir) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      if (chdir(dir.c_str()) != 0) _exit(127);
      execlp("node", "node", "request_response_peer.mjs", "normal", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
  }
  ~JsPeer() {
    if (in_) fclose(in_);
    if (out_) fclose(out_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  JsPeer(const JsPeer&) = delete;
  JsPeer& operator=(const JsPeer&) = delete;

  std::optional<std::string> line() {
    char buf[4096];
    if (!out_ || !fgets(buf, sizeof buf, out_)) return std::nullopt;
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // The listen address, once the peer is ready.
  std::optional<std::string> ready() {
    std::optional<std::string> address;
    while (auto l = line()) {
      if (l->rfind("listen ", 0) == 0) address = l->substr(7);
      if (*l == "ready") return address;
    }
    return std::nullopt;
  }
  std::optional<std::string> ask(const std::string& command) {
    fmt::print(in_, "{}\n", command);
    fflush(in_);
    return line();
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

}  // namespace bench_support
