// Native worker threads under a supervising caller.
#pragma once

#include "utils/stop_token.hpp"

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

}  // namespace velmora
