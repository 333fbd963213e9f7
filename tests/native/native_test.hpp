// What the native tests share: checks that count their failures, and an
// index loaded from file texts.
#pragma once

#include "batch/term_set_index.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace native_test {

inline int failures = 0;

inline void expect(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
  }
}

// main's result: "ok" on standard output when every check passed.
inline int finish() {
  if (failures == 0) std::puts("ok");
  return failures == 0 ? 0 : 1;
}

// An index of an association file and a closure file with these texts.
inline std::shared_ptr<const velmora::TermSetIndex> load_index(
    const std::string& sets, const std::string& closure) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("velmora-native-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "sets.csv") << sets;
  std::ofstream(dir / "closure.csv") << closure;
  auto index = velmora::TermSetIndex::load((dir / "sets.csv").string(),
                                           (dir / "closure.csv").string());
  std::filesystem::remove_all(dir);
  return index;
}

}  // namespace native_test
