# Stops the configuration with a plain message when the compiler lacks a
# C++20 feature the code relies on, instead of a wall of errors mid-build.
# Known to work: g++ 11 or newer, clang++ 16 or newer.  clang++ 14 with
# libstdc++ has no std::source_location; clang++ 15 has it, but a default
# argument std::source_location::current() names the declaration instead of
# the caller, so every fault would report the wrong place.
include(CheckCXXSourceCompiles)

set(CMAKE_REQUIRED_FLAGS "${CMAKE_CXX20_STANDARD_COMPILE_OPTION}")
check_cxx_source_compiles([[
#include <bit>
#include <source_location>
#include <span>
constexpr unsigned line_of(
    std::source_location where = std::source_location::current()) {
  return where.line();
}
static_assert(line_of() == __LINE__, "the caller's line");
int main() {
  unsigned char bytes[2] = {1, 2};
  std::span<unsigned char> view(bytes);
  return std::countr_zero(view.size());
}
]] VELMORA_HAS_CXX20_LIBRARY)
unset(CMAKE_REQUIRED_FLAGS)

if(NOT VELMORA_HAS_CXX20_LIBRARY)
  message(FATAL_ERROR
    "velmora needs a C++20 compiler and standard library whose "
    "std::source_location names the caller, with <span> and <bit>: g++ 11 "
    "or newer, or clang++ 16 or newer. ${CMAKE_CXX_COMPILER_ID} "
    "${CMAKE_CXX_COMPILER_VERSION} (${CMAKE_CXX_COMPILER}) falls short; "
    "choose another compiler, for example CXX=g++ or CXX=clang++-16, before "
    "pip install.")
endif()
