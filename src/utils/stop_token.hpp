// Cooperative cancellation of long native work.
//
// Work that may run for long (loading an index, ranking many profiles)
// checks a StopToken at regular points and leaves by throwing Cancelled,
// which unwinds everything it built.  Cancelled is not a Fault: whoever
// requested the stop knows why, and reports it in its own way.
#pragma once

#include <atomic>

namespace velmora {

struct Cancelled {};

class StopToken {
 public:
  void request() noexcept { flag_.store(true, std::memory_order_relaxed); }
  bool requested() const noexcept {
    return flag_.load(std::memory_order_relaxed);
  }
  // Throws Cancelled once a stop has been requested.
  void check() const {
    if (requested()) throw Cancelled{};
  }

 private:
  std::atomic<bool> flag_{false};
};

// Checks `stop` (when there is one).
inline void check_stop(const StopToken* stop) {
  if (stop != nullptr) stop->check();
}

}  // namespace velmora
