// Cooperative cancellation of long native work.
//
// Work that may run for long (loading an index, ranking, scoring many
// pairs) takes a `const StopToken*` (null: never stopped) and calls
// check_stop() at regular points, every few thousand items of its inner
// loops, so that a stop takes effect within milliseconds whatever the size
// of the input.  It leaves by throwing Cancelled, which unwinds everything
// it built.  Cancelled is not a Fault: whoever requested the stop knows why,
// and reports it in its own way.
//
// Who stops the work:
//   - a supervisor on another thread calls request() (run_workers does, for
//     its workers, when its `poll` says so);
//   - or the token polls by itself: made with a `poll` function, check()
//     also calls it about every `period` and stops once it returns true.
//     Such a token must be checked only by the thread that made it; the
//     binding layer uses it to run work on the calling thread with the
//     interpreter lock released, `poll` taking the lock back to run signal
//     handlers (binding/interruptible.hpp).
// A check costs a relaxed atomic load, and a clock read for a polling token.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <utility>

namespace velmora {

struct Cancelled {};

class StopToken {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPollPeriod{50};

  StopToken() = default;
  explicit StopToken(std::function<bool()> poll,
                     std::chrono::milliseconds period = kPollPeriod)
      : poll_(std::move(poll)), period_(period), next_poll_(Clock::now() + period) {}
  StopToken(const StopToken&) = delete;
  StopToken& operator=(const StopToken&) = delete;

  void request() noexcept { flag_.store(true, std::memory_order_relaxed); }
  bool requested() const noexcept {
    return flag_.load(std::memory_order_relaxed);
  }
  // Throws Cancelled once a stop has been requested (or polled).
  void check() const {
    if (requested()) throw Cancelled{};
    if (poll_) poll_when_due();
  }

 private:
  void poll_when_due() const {
    const Clock::time_point now = Clock::now();
    if (now < next_poll_) return;
    if (poll_()) {
      flag_.store(true, std::memory_order_relaxed);
      throw Cancelled{};
    }
    next_poll_ = Clock::now() + period_;
  }

  mutable std::atomic<bool> flag_{false};  // set by a poll too
  std::function<bool()> poll_;
  std::chrono::milliseconds period_{};
  mutable Clock::time_point next_poll_{};
};

// Checks `stop` (when there is one).
inline void check_stop(const StopToken* stop) {
  if (stop != nullptr) stop->check();
}

}  // namespace velmora
