// run_workers: failures and stops end the call only after every thread.
#include "batch/workers.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

using namespace velmora;

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

// Workers that run until told to stop, counting how many are still busy.
struct Busy {
  std::atomic<int> running{0};
  void operator()(const StopToken& stop) {
    ++running;
    while (!stop.requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // slow to leave
    --running;
  }
};

}  // namespace

int main() {
  {  // one worker fails: the others stop, the error comes out once, after all
    Busy busy;
    std::string caught;
    try {
      run_workers(4, [&](unsigned worker, const StopToken& stop) {
        if (worker == 2) {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          throw std::runtime_error("worker 2 failed");
        }
        busy(stop);
      });
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
    expect(caught == "worker 2 failed", "the failure is rethrown");
    expect(busy.running == 0, "every worker ended before the rethrow");
  }
  {  // two workers fail: only the first failure comes out
    int thrown = 0;
    try {
      run_workers(2, [&](unsigned worker, const StopToken&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(worker * 50));
        throw std::runtime_error(worker == 0 ? "first" : "second");
      });
    } catch (const std::runtime_error& error) {
      ++thrown;
      expect(std::string(error.what()) == "first", "the first failure wins");
    }
    expect(thrown == 1, "one exception");
  }
  {  // poll asks to stop: false, every worker ended, Cancelled swallowed
    Busy busy;
    int polls = 0;
    const bool finished = run_workers(
        3,
        [&](unsigned worker, const StopToken& stop) {
          if (worker == 0) {
            while (true) stop.check();  // leaves by Cancelled
          }
          busy(stop);
        },
        [&] { return ++polls == 3; });
    expect(!finished, "a stop from poll returns false");
    expect(polls == 3, "no poll after the stop");
    expect(busy.running == 0, "every worker ended");
  }
  {  // plain success
    std::atomic<unsigned> sum{0};
    expect(run_workers(5, [&](unsigned worker, const StopToken&) { sum += worker; }),
           "success returns true");
    expect(sum == 10, "every worker ran once");
  }
  {  // a polling token asks only once its period is over, then stops
    int polls = 0;
    bool answer = false;
    StopToken token([&] { ++polls; return answer; }, std::chrono::milliseconds(20));
    token.check();
    expect(polls == 0, "no poll within the first period");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    token.check();
    token.check();
    expect(polls == 1, "one poll per period");
    answer = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    bool cancelled = false;
    try {
      token.check();
    } catch (const Cancelled&) {
      cancelled = true;
    }
    expect(cancelled && token.requested(), "a poll that says stop cancels");
  }
  expect(usable_cores() >= 1, "at least one core");
  if (failures == 0) std::puts("ok");
  return failures == 0 ? 0 : 1;
}
