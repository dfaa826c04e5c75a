#pragma once

#include <list>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

namespace libp2p::detail {

// A broadcast wake-up on one strand: `notify` resumes every coroutine waiting at that moment, each
// posted straight to its own executor, and waiters re-check their condition after waking. A wait
// ends early when its coroutine is cancelled (as the losing side of `||` is), and every wait still
// pending when the signal is destroyed is resumed as well. Use it on its strand only.
class Signal {
 public:
  explicit Signal(const boost::asio::any_io_executor& ex) : ex_(ex) {}
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  boost::asio::awaitable<void> wait();
  void notify();

  // A parked coroutine: its resumption, the slot through which it may be cancelled, and its
  // executor, which counts it as outstanding work so that `run` does not return under it.
  struct Resume {
    virtual ~Resume() = default;
    virtual void operator()() = 0;
  };
  struct Waiter {
    boost::asio::any_io_executor work;
    boost::asio::cancellation_slot slot;
    std::unique_ptr<Resume> resume;
  };

 private:
  boost::asio::any_io_executor ex_;
  std::list<Waiter> waiters_;
};

}  // namespace libp2p::detail
