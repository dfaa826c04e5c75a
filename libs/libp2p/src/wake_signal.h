#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/recycling_allocator.hpp>

namespace libp2p::detail {

// A suspended coroutine kept outside its execution context: its resumption, or its destruction.
// One is made at every wait, so its memory comes from the thread's recycled blocks, as that of
// Asio's own operations does, rather than from the heap each time.
struct Parked {
  virtual ~Parked() = default;
  static void* operator new(std::size_t size) { return boost::asio::recycling_allocator<std::byte>().allocate(size); }
  static void operator delete(void* p, std::size_t size) {
    boost::asio::recycling_allocator<std::byte>().deallocate(static_cast<std::byte*>(p), size);
  }
};

class ParkingService;

// Holds suspended coroutines of one execution context. When the context shuts down, they are
// destroyed unresumed, as the context does with its own pending operations, so that what their
// frames hold (often the holder itself) is let go.
class Parking {
 public:
  explicit Parking(const boost::asio::any_io_executor& ex);
  virtual ~Parking();
  Parking(const Parking&) = delete;
  Parking& operator=(const Parking&) = delete;

  // Gives up every coroutine held, for the caller to destroy.
  virtual std::vector<std::unique_ptr<Parked>> take_parked() = 0;

 private:
  ParkingService& service_;
};

// A broadcast wake-up on one strand: `notify` resumes every coroutine waiting at that moment, each
// posted straight to its own executor, and waiters re-check their condition after waking. A wait
// ends early when its coroutine is cancelled (as the losing side of `||` is), and every wait still
// pending when the signal is destroyed is resumed as well. Use it on its strand only.
class Signal final : public Parking {
 public:
  explicit Signal(const boost::asio::any_io_executor& ex) : Parking(ex), ex_(ex) {}
  ~Signal() override;

  boost::asio::awaitable<void> wait();
  void notify();
  // Resumes every coroutine waiting at this moment right here, before returning: only on the
  // strand, and only where the code it runs cannot break the caller's own state.
  void notify_here();
  std::vector<std::unique_ptr<Parked>> take_parked() override;

  // A parked coroutine: its resumption, the slot through which it may be cancelled, and its
  // executor, which counts it as outstanding work so that `run` does not return under it.
  struct Resume : Parked {
    virtual void operator()() = 0;
  };
  struct Waiter {
    boost::asio::any_io_executor work;
    boost::asio::cancellation_slot slot;
    std::unique_ptr<Resume> resume;
  };

 private:
  boost::asio::any_io_executor ex_;
  // Its nodes come and go with every wait: from the thread's recycled blocks, as `Parked` does.
  std::list<Waiter, boost::asio::recycling_allocator<Waiter>> waiters_;
};

}  // namespace libp2p::detail
