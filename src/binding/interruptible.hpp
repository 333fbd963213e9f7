// Native work off the interpreter lock that Ctrl-C stops.
//
// Python runs signal handlers only on the main thread, and only while that
// thread holds the interpreter lock; KeyboardInterrupt is the SIGINT
// handler's exception.  Native work that runs long without the lock must
// therefore let the calling thread take the lock back now and then to run
// pending handlers (PyErr_CheckSignals), and must stop soon once one raised.
// The core does its part through a StopToken (utils/stop_token.hpp): long
// loops call check_stop every few thousand items, and files are read with
// read_file(path, stop), whose reads and waits check it too.
//
// Three shapes, each raising the handler's exception (PyErrorSet thrown,
// the exception set) once the work has stopped and the lock is held again:
//
//   interruptible([&](const StopToken& stop) { ... });
//       Runs on the calling thread with the lock released.  The token polls:
//       about every 50 ms, a check_stop(&stop) takes the lock back, runs
//       the pending handlers and throws Cancelled if one raised.  No thread
//       is started, so it suits calls that are usually short but may be
//       long (one ranking).
//
//   on_workers(count, [&](unsigned worker, const StopToken& stop) { ... });
//       run_workers (batch/workers.hpp) on `count` new threads, the calling
//       thread polling for handlers about every 50 ms; a raise requests the
//       stop, and on_workers returns only after every worker has ended.
//
//   SignalCheck checks(4096);  ...  checks.tick();
//       For loops that run with the lock held (building result objects):
//       every 4096th tick runs the pending handlers.
//
// Any other C++ exception of the work comes out as it is, after the lock is
// held again.  Cancelled must not be caught by the work.
#pragma once

#include "batch/workers.hpp"
#include "binding/errors.hpp"
#include "utils/stop_token.hpp"

#include <Python.h>

#include <cstddef>
#include <exception>
#include <functional>

namespace velmora::py {

// Runs work(poll) with the lock released: `poll`, called on this thread,
// takes the lock back briefly to run pending signal handlers and returns
// true once one raised; `work` returns false when it stopped for that.
template <typename Work>
void without_lock(Work&& work) {
  PyThreadState* state = PyEval_SaveThread();
  auto poll = [&state] {
    PyEval_RestoreThread(state);
    const bool raised = PyErr_CheckSignals() < 0;
    state = PyEval_SaveThread();
    return raised;
  };
  bool finished = false;
  std::exception_ptr error;
  try {
    finished = work(std::function<bool()>(poll));
  } catch (...) {
    error = std::current_exception();
  }
  PyEval_RestoreThread(state);
  if (error) std::rethrow_exception(error);
  if (!finished) throw_error_set();
}

template <typename Work>
void interruptible(Work&& work) {
  without_lock([&](const std::function<bool()>& poll) {
    StopToken stop(poll);
    try {
      work(static_cast<const StopToken&>(stop));
    } catch (const Cancelled&) {
      return false;
    }
    return true;
  });
}

inline void on_workers(
    unsigned count,
    const std::function<void(unsigned, const StopToken&)>& body) {
  without_lock([&](const std::function<bool()>& poll) {
    return run_workers(count, body, poll);
  });
}

// Runs pending signal handlers every `period` ticks, with the lock held.
class SignalCheck {
 public:
  explicit SignalCheck(std::size_t period = 4096) : period_(period) {}
  void tick() {
    if (++count_ < period_) return;
    count_ = 0;
    if (PyErr_CheckSignals() < 0) throw PyErrorSet{};
  }

 private:
  std::size_t period_;
  std::size_t count_ = 0;
};

}  // namespace velmora::py
