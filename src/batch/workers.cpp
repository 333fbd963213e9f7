/*
 * Runs one body on several threads while the calling thread waits and polls for an interruption.
 * Workers report their end through a shared Crew under its mutex, and the first failure is kept
 * and asks the others to stop. The threads hold references to the Crew and the body, so every
 * started thread is joined before the call returns or rethrows.
 */
#include "batch/workers.hpp"

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// What the workers report back to the caller.
struct Crew {
  std::mutex mutex;
  std::condition_variable done;
  unsigned running = 0;
  std::exception_ptr error;
  StopToken stop;

  void finish(std::exception_ptr failure) {
    std::lock_guard lock(mutex);
    if (failure && !error) error = failure;
    if (failure) stop.request();
    --running;
    done.notify_all();
  }
};

}  // namespace

bool run_workers(unsigned count,
                 const std::function<void(unsigned, const StopToken&)>& body,
                 const std::function<bool()>& poll) {
  Crew crew;
  std::vector<std::thread> threads;
  threads.reserve(count);
  auto join_all = [&] {
    for (std::thread& thread : threads) thread.join();
  };
  try {
    for (unsigned worker = 0; worker < count; ++worker) {
      {
        // Counted before the thread exists: a quick worker could otherwise reach finish() first
        // and wrap the unsigned count below 0.
        std::lock_guard lock(crew.mutex);
        ++crew.running;
      }
      try {
        threads.emplace_back([&crew, &body, worker] {
          std::exception_ptr failure;
          // Cancelled counts as a normal end, leaving `failure` null; anything else travels to the
          // caller, since an exception escaping a thread ends the process.
          try {
            body(worker, crew.stop);
          } catch (const Cancelled&) {
          } catch (...) {
            failure = std::current_exception();
          }
          crew.finish(failure);
        });
      } catch (...) {
        std::lock_guard lock(crew.mutex);
        --crew.running;
        throw;
      }
    }
  } catch (...) {
    crew.stop.request();  // a thread could not be started
    join_all();
    throw;
  }

  bool interrupted = false;
  {
    std::unique_lock lock(crew.mutex);
    while (crew.running > 0) {
      // The timeout keeps poll() running about every 50 ms even when no worker finishes.
      crew.done.wait_for(lock, std::chrono::milliseconds(50));
      if (crew.running == 0 || !poll || interrupted) continue;
      // Unlocked so that workers can finish() during a slow poll().
      lock.unlock();
      interrupted = poll();
      if (interrupted) crew.stop.request();
      lock.lock();
    }
  }
  join_all();
  // An interruption takes precedence: a worker's error is then dropped.
  if (interrupted) return false;
  if (crew.error) std::rethrow_exception(crew.error);
  return true;
}

unsigned usable_cores() noexcept {
  cpu_set_t set;
  // A process pinned to 2 of 16 cores gets 2 here.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

}  // namespace velmora
