// Native worker threads under a supervising caller.
#pragma once

#include "utils/stop_token.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>

namespace velmora {

// Runs body(worker, stop) for worker 0 .. count-1, each on a new thread, and
// returns once every thread has ended.  Meanwhile the calling thread calls
// `poll` (when given) about every 50 ms; when it returns true, every worker
// is asked to stop and run_workers returns false.  Otherwise a worker that
// throws (anything but Cancelled) stops the others too, and its exception,
// the first one, is rethrown after every thread has ended.
bool run_workers(unsigned count,
                 const std::function<void(unsigned, const StopToken&)>& body,
                 const std::function<bool()>& poll = {});

// The number of cores this process may run on (at least 1).
unsigned usable_cores() noexcept;

// Runs item(i, state, stop) for every i in [first, last) on at most
// `threads` threads (no more than there are takes of work), under
// run_workers.  Each thread makes its own state (a ranker, scratch) with
// make_state() and takes a few items at a time from a shared counter: few
// enough that threads end together, many enough that the counter is rarely
// touched.  An item that takes long checks `stop` itself.
template <typename MakeState, typename Item>
bool for_each_index(std::size_t first, std::size_t last, unsigned threads,
                    const std::function<bool()>& poll, MakeState make_state,
                    Item item) {
  constexpr std::size_t kPerTake = 4;
  const std::size_t takes = (last - first + kPerTake - 1) / kPerTake;
  const auto crew = static_cast<unsigned>(
      std::clamp<std::size_t>(takes, 1, std::max(threads, 1u)));
  std::atomic<std::size_t> next{first};
  return run_workers(
      crew,
      [&](unsigned, const StopToken& stop) {
        auto state = make_state();
        for (;;) {
          stop.check();
          const std::size_t begin = next.fetch_add(kPerTake);
          if (begin >= last) break;
          const std::size_t end = std::min(begin + kPerTake, last);
          for (std::size_t i = begin; i < end; ++i) item(i, state, stop);
        }
      },
      poll);
}

}  // namespace velmora
