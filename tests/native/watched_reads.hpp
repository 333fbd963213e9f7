// Reading damaged bytes while watching the largest single allocation: a
// reader must refuse what no writer makes before it reserves room for it.
// The global operator new is replaced, so include this from one test
// program's only source file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "utils/fault.hpp"

namespace native_test {

inline bool g_watching = false;
inline std::size_t g_largest = 0;

enum class Outcome { kRebuilt, kRefused, kOther };

// read(bytes) with the allocations watched: kRebuilt when it returns,
// kRefused when it throws InvalidInput, kOther (said on stderr) for any
// other exception; the largest allocation it made goes to `largest`.
template <class Read>
Outcome watched_read(const std::string& bytes, std::size_t& largest,
                     Read read) {
  g_largest = 0;
  g_watching = true;
  Outcome outcome = Outcome::kOther;
  try {
    read(bytes);
    outcome = Outcome::kRebuilt;
  } catch (const velmora::InvalidInput&) {
    outcome = Outcome::kRefused;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "from_bytes threw: %s\n", error.what());
  }
  g_watching = false;
  largest = g_largest;
  return outcome;
}

}  // namespace native_test

// Every form that the replaced operator delete below may free: the plain one
// and the nothrow one (std::stable_sort's buffer) allocate with malloc too,
// or a sanitizer reports the mismatch.
inline void* watched_malloc(std::size_t size) noexcept {
  if (native_test::g_watching && size > native_test::g_largest) {
    native_test::g_largest = size;
  }
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size) {
  if (void* p = watched_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return watched_malloc(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
