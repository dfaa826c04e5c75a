#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "math/random_source.h"

namespace math {
namespace random_source_fork_test {

using Draw = std::array<std::uint8_t, 64>;

// Both generators hold buffered stream bytes when the process forks: the thread's own one and a
// separately owned one that is not thread-local.
struct Draws {
  Draw thread;
  Draw owned;
};

Draws draw_both(OsRng& owned) {
  Draws d{};
  thread_rng().fill_bytes(d.thread);
  owned.fill_bytes(d.owned);
  return d;
}

bool read_all(int fd, std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const auto got = ::read(fd, out, n);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

TEST(OsRngFork, ChildAndParentDrawDifferentBytes) {
  OsRng owned;
  // Leave part of each buffer unread, so a copied buffer would be handed out verbatim.
  std::array<std::uint8_t, 5> warm{};
  thread_rng().fill_bytes(warm);
  owned.fill_bytes(warm);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    ::close(fds[0]);
    const Draws child = draw_both(owned);
    const bool ok = ::write(fds[1], &child, sizeof child) == static_cast<ssize_t>(sizeof child);
    ::_exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  const Draws parent = draw_both(owned);
  Draws child{};
  const bool got = read_all(fds[0], reinterpret_cast<std::uint8_t*>(&child), sizeof child);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(got);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_NE(parent.thread, child.thread);
  EXPECT_NE(parent.owned, child.owned);
  // Drawing more in the parent must not replay what the child drew either.
  const Draws later = draw_both(owned);
  EXPECT_NE(later.thread, child.thread);
  EXPECT_NE(later.owned, child.owned);
}

}  // namespace random_source_fork_test
}  // namespace math
