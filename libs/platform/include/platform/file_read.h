#pragma once

// Reading a small local file (a key, a settings file, a program) so that no path can block the
// caller or cost more than the file holds: a FIFO or a device is refused instead of waited on or
// read without end, and a file longer than the caller's bound is refused after at most one byte
// past it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

// An open file descriptor, closed when it goes (a negative one is none).
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes now, so that a failing close is seen; the result of ::close.
  int close();

 private:
  int fd_;
};

struct FileReadError {
  enum class Kind : std::uint8_t {
    Os,           // the system refused: `code` is its errno (a directory gives EISDIR)
    NotRegular,   // a FIFO, socket or device
    TooLong,      // more than the caller's bound
    EmbeddedNul,  // the path holds a NUL byte, so no system call could name it
  };
  Kind kind = Kind::Os;
  int code = 0;

  // The system's description for `Os` ("No such file or directory"), a fixed text otherwise.
  [[nodiscard]] std::string description() const;
  // As `description`, with " (os error N)" after the system's description.
  [[nodiscard]] std::string os_error_text() const;
};

// No bound on the size but the one the caller gives.
inline constexpr std::size_t kNoFileSizeBound = static_cast<std::size_t>(-1) - 1;

// The whole content of the regular file at `path`, at most `max_bytes` long. The file is opened
// without blocking and checked to be a regular file before anything is read, and one whose size
// is past the bound is refused unread; memory follows the bytes read. For a bound of at most
// 64 KiB the buffer is made once, so a secret leaves no copy behind in freed memory; the caller
// wipes the result.
Result<std::vector<std::uint8_t>, FileReadError> read_regular_file(std::string_view path, std::size_t max_bytes);

}  // namespace platform
