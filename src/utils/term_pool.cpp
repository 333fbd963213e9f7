/*
 * Draws the process's hash key and turns id lists into sorted sets.
 */
#include "utils/term_pool.hpp"

#include <algorithm>
#include <chrono>
#include <random>

namespace velmora {

HashSecret draw_hash_secret() noexcept {
  std::uint64_t words[3];
  // An exception leaving this noexcept function would end the process, so a failing device leads
  // to the fallback, which overwrites all three words, including those already drawn.
  try {
    std::random_device device;  // the OS's random source
    for (std::uint64_t& word : words) {
      word = (std::uint64_t{device()} << 32) ^ device();
    }
  } catch (...) {
    // No random source: a clock and an address still differ per process.
    std::uint64_t state = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    state ^= reinterpret_cast<std::uintptr_t>(&words);
    for (std::uint64_t& word : words) {
      state += 0x9E3779B97F4A7C15ULL;  // splitmix64
      std::uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      word = z ^ (z >> 31);
    }
  }
  return {words[0], words[1], words[2]};
}

void sort_unique(std::vector<TermId>& ids) {
  std::sort(ids.begin(), ids.end());
  // unique drops only adjacent repeats, hence the sort: {3, 1, 3} becomes {1, 3}.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace velmora
