/*
 * Reads a whole regular file into memory under a size bound, or says why it cannot. The file is
 * opened first and then examined through its descriptor, so the file checked is the file read. The
 * reported size serves to refuse early and to size the buffer, while the bytes really read decide
 * whether the file is too long. The buffer is wiped before a read error or an overrun is returned.
 */
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <sodium.h>

namespace platform {

namespace {

constexpr std::size_t kFixedBufferLimit = 64 * 1024;

Result<std::vector<std::uint8_t>, FileReadError> os_failure(int code) {
  return fail(FileReadError{FileReadError::Kind::Os, code});
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// fd_ is cleared before the call, so the destructor does not close the number again, even if this
// close fails.
int Fd::close() { return ::close(std::exchange(fd_, -1)); }

std::string FileReadError::description() const {
  switch (kind) {
    case Kind::Os: return std::strerror(code);
    case Kind::NotRegular: return "not a regular file";
    case Kind::TooLong: return "file too large";
    case Kind::EmbeddedNul: return "embedded null byte";
  }
  return "unreadable file";
}

std::string FileReadError::os_error_text() const {
  if (kind != Kind::Os) return description();
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

Result<std::vector<std::uint8_t>, FileReadError> read_regular_file(std::string_view path, std::size_t max_bytes) {
  // c_str() would end at the first null and name a different file.
  if (path.find('\0') != std::string_view::npos) return fail(FileReadError{FileReadError::Kind::EmbeddedNul, 0});
  const std::string name(path);
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  Fd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return os_failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(FileReadError{FileReadError::Kind::NotRegular, 0});
  // A file that says it is longer is refused unread; one that says less (as /proc's do) is read.
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return fail(FileReadError{FileReadError::Kind::TooLong, 0});
  }
  const std::size_t limit = std::min(max_bytes, kNoFileSizeBound) + 1;  // one past the bound tells "too long"
  std::vector<std::uint8_t> out;
  // A small bound gets its full buffer at once, so the contents never move through a regrowth.
  if (limit <= kFixedBufferLimit + 1) {
    out.resize(limit);
  } else {
    // The spare byte lets the last read meet the end of the file without growing: 100'000 reported
    // bytes get 100'001. A reported size of 0 starts at one byte and doubles.
    out.resize(std::min(limit, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1));
  }
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (used >= limit) break;
      out.resize(std::min(limit, out.size() * 2));
    }
    const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since later calls may change errno.
      const int code = errno;
      sodium_memzero(out.data(), out.size());
      return os_failure(code);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > max_bytes) {
    sodium_memzero(out.data(), out.size());
    return fail(FileReadError{FileReadError::Kind::TooLong, 0});
  }
  out.resize(used);
  return out;
}

}  // namespace platform
