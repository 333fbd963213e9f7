// What the native tests share: checks that count their failures, and an
// index loaded from file texts.
#pragma once

#include "batch/term_set_index.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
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

// 24 terms, each under one or two earlier ones; 640 sets of one to three
// of the first 12 terms, so that many sets score alike, named in an order
// unrelated to the file's.
inline std::shared_ptr<const velmora::TermSetIndex> random_index(
    std::mt19937& rng) {
  constexpr int kTerms = 24;
  std::vector<std::vector<int>> ancestors(kTerms);
  std::ostringstream closure;
  for (int t = 0; t < kTerms; ++t) {
    ancestors[t] = {t};
    for (int k = 0; t > 0 && k < 1 + t % 2; ++k) {
      const auto& parent = ancestors[rng() % t];
      ancestors[t].insert(ancestors[t].end(), parent.begin(), parent.end());
    }
    std::sort(ancestors[t].begin(), ancestors[t].end());
    ancestors[t].erase(std::unique(ancestors[t].begin(), ancestors[t].end()),
                       ancestors[t].end());
    for (int a : ancestors[t]) closure << 'T' << t << ",T" << a << '\n';
  }
  std::ostringstream sets;
  for (int s = 0; s < 640; ++s) {
    const std::string id = std::to_string(rng() % 100000) + "-" + std::to_string(s);
    const int first = static_cast<int>(rng() % 12);
    for (int k = 0; k < 1 + s % 3; ++k) sets << id << ",T" << (first + 5 * k) % 12 << '\n';
  }
  return load_index(sets.str(), closure.str());
}

}  // namespace native_test
