# What every velmora target is compiled with, for the core (src/) and for
# what builds on it; VELMORA_ROOT is the repository.
option(VELMORA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# Warnings, source paths relative to the repository (fault diagnostics read
# src/..., not the build machine's path), and either -O3 or the sanitizers
# (with line tables only, -g1: all their stack traces read, at a sixth less
# compile time than -g).
function(velmora_target_flags target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wno-missing-field-initializers
    "-ffile-prefix-map=${VELMORA_ROOT}/=")
  if(VELMORA_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1 -g1)
  else()
    target_compile_options(${target} PRIVATE -O3)
  endif()
endfunction()

# The standard and Boost headers nearly every source includes, parsed once
# per target rather than once per source: a third less compile time.  Any
# header that must come first (Python.h) goes before them.
function(velmora_precompile_headers target)
  target_precompile_headers(${target} PRIVATE ${ARGN} <algorithm> <cstddef>
    <cstdint> <functional> <memory> <span> <string> <string_view> <utility>
    <vector> <boost/unordered/unordered_flat_map.hpp>)
endfunction()
