# Stops the configuration with a plain message when the compiler lacks a
# C++20 feature the code relies on, instead of a wall of errors mid-build.
# Known to work: g++ 11 or newer, clang++ 15 or newer (clang++ 14's
# libstdc++ pairing has no std::source_location).
include(CheckCXXSourceCompiles)

set(CMAKE_REQUIRED_FLAGS "${CMAKE_CXX20_STANDARD_COMPILE_OPTION}")
check_cxx_source_compiles([[
#include <bit>
#include <concepts>
#include <source_location>
#include <span>
int main() {
  constexpr auto here = std::source_location::current();
  unsigned char bytes[2] = {1, 2};
  std::span<unsigned char> view(bytes);
  return static_cast<int>(here.line() == 0) + std::countr_zero(view.size());
}
]] VELMORA_HAS_CXX20_LIBRARY)
unset(CMAKE_REQUIRED_FLAGS)

if(NOT VELMORA_HAS_CXX20_LIBRARY)
  message(FATAL_ERROR
    "velmora needs a C++20 compiler and standard library with "
    "<source_location>, <span> and <bit>: g++ 11 or newer, or clang++ 15 or "
    "newer. ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} "
    "(${CMAKE_CXX_COMPILER}) lacks them; choose another compiler with "
    "CXX=g++-12 (or CXX=clang++-16) before pip install.")
endif()
