/*
 * Starts node with a pipe on its standard input and another on its standard output, then exchanges
 * text lines with it through coroutines. The constructor forks and returns without waiting, so
 * wait_ready has to finish before peer, address or ask is used. Reads share one buffer that
 * carries leftover bytes from one line to the next, and an answer is simply the next line, so
 * commands must run one at a time. The destructor ends the process, which ties the child's life to
 * the object.
 */
#pragma once

// Runs the js-libp2p request-response peer (testing/interop/request_response_peer.mjs) as a child
// process and talks to it over its stdin and stdout from the test's io_context.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "libp2p/multiaddr.h"
#include "libp2p/peer_id.h"

namespace p2p_transport::test {

#ifndef TAVRIX_INTEROP_DIR
#error "TAVRIX_INTEROP_DIR must name testing/interop"
#endif

class JsPeer {
 public:
  // `over_websocket` makes the peer speak /ws instead of plain TCP.
  JsPeer(boost::asio::io_context& io, const std::string& mode, bool over_websocket = false) : in_(io), out_(io) {
    int to_child[2];
    int from_child[2];
    // The close-on-exec flag keeps these ends out of the node process, and out of children that
    // later JsPeer objects start. The copies made by dup2 do not carry the flag, so the child's
    // standard streams survive the exec.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      // The child leaves with _exit, which skips the exit handlers and stream flushing it
      // inherited from the test process. The directory change lets node find the script by its
      // bare name.
      if (chdir(TAVRIX_INTEROP_DIR) != 0) _exit(127);
      if (over_websocket) {
        execlp("node", "node", "--experimental-websocket", "request_response_peer.mjs", mode.c_str(), "ws",
               static_cast<char*>(nullptr));
      } else {
        execlp("node", "node", "request_response_peer.mjs", mode.c_str(), static_cast<char*>(nullptr));
      }
      // Reached only when execlp fails, as a successful call does not return.
      _exit(127);
    }
    // The parent has to drop the child's ends. If it kept the write end of the output pipe, a read
    // would see no end of file after node died and would wait on.
    close(to_child[0]);
    close(from_child[1]);
    // From here the descriptors belong to the stream objects, which close them.
    in_.assign(to_child[1]);
    out_.assign(from_child[0]);
  }

  ~JsPeer() {
    boost::system::error_code ec;
    in_.close(ec);
    out_.close(ec);
    // The guard matters because kill treats -1 and 0 as groups of processes. Waiting after the
    // kill reaps the child, so no zombie is left behind.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  // A copy would kill and wait for the same process a second time.
  JsPeer(const JsPeer&) = delete;
  JsPeer& operator=(const JsPeer&) = delete;

  // Reads the greeting: the peer id and its listen address.
  boost::asio::awaitable<void> wait_ready() {
    // The peer and listen lines may come in either order, and unknown lines are skipped until
    // "ready" arrives.
    for (;;) {
      auto line = co_await read_line();
      if (line.rfind("peer ", 0) == 0) peer_ = libp2p::PeerId::from_base58(line.substr(5)).value();
      if (line.rfind("listen ", 0) == 0) address_ = libp2p::Multiaddr::from_string(line.substr(7)).value();
      if (line == "ready") break;
    }
    if (!peer_ || !address_) throw std::runtime_error("the js-libp2p peer did not announce itself");
  }

  boost::asio::awaitable<std::string> read_line() {
    // The read may take in more than one line, and n counts up to and including the first newline.
    // With "peer A\nlisten B" buffered, n is 7, the line is "peer A" and "listen B" stays for the
    // next call. If the peer exits first, the read throws.
    auto n = co_await boost::asio::async_read_until(out_, boost::asio::dynamic_buffer(buffer_), '\n',
                                                     boost::asio::use_awaitable);
    std::string line = buffer_.substr(0, n - 1);
    buffer_.erase(0, n);
    co_return line;
  }

  // Sends one command and returns the peer's one-line answer.
  boost::asio::awaitable<std::string> ask(std::string command) {
    // The command is held by value in the coroutine frame, so its bytes stay valid until the write
    // completes.
    command.push_back('\n');
    co_await boost::asio::async_write(in_, boost::asio::buffer(command), boost::asio::use_awaitable);
    co_return co_await read_line();
  }

  // Dereferences an optional that wait_ready fills; calling it earlier is undefined behaviour.
  const libp2p::PeerId& peer() const { return *peer_; }
  // The listen address, ending in the peer id.
  const libp2p::Multiaddr& address() const { return *address_; }

 private:
  pid_t pid_ = -1;
  boost::asio::posix::stream_descriptor in_;
  boost::asio::posix::stream_descriptor out_;
  std::string buffer_;
  std::optional<libp2p::PeerId> peer_;
  std::optional<libp2p::Multiaddr> address_;
};

}  // namespace p2p_transport::test
