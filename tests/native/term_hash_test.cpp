// hash_text: families of texts made to collide under the unkeyed form of the
// hash (the all-zero key) hash apart under the process's key, so a file of
// them costs the reader no more probes than ordinary keys.  Each family is
// checked to collide unkeyed first, so that it still tests something.
#include "native_test.hpp"
#include "utils/term_pool.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

using namespace velmora;
using native_test::expect;
using native_test::finish;

namespace {

constexpr std::size_t kFamilySize = 2048;
constexpr HashSecret kUnkeyed{0, 0, 0};

std::string word(std::uint64_t value) {
  std::string out(8, '\0');
  std::memcpy(out.data(), &value, 8);
  return out;
}

bool printable(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    const unsigned byte = (value >> (8 * i)) & 255;
    if (byte < 0x20 || byte > 0x7e || byte == ',' || byte == '"') return false;
  }
  return true;
}

std::size_t distinct_hashes(const std::vector<std::string>& texts,
                            const HashSecret& key) {
  std::unordered_set<std::size_t> hashes;
  for (const std::string& text : texts) hashes.insert(hash_text(text, key));
  return hashes.size();
}

// kFamilySize texts: make(i) for i = 0, 1, ...
std::vector<std::string> family(const std::function<std::string(std::size_t)>& make) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < kFamilySize; ++i) texts.push_back(make(i));
  return texts;
}

// Printable words a, b whose product is a multiple of 2^64 + 1 =
// 274177 * 67280421310721: its two halves are equal, so mix(a, b) is 0.
std::vector<std::uint64_t> printable_multiples(std::uint64_t factor,
                                               std::size_t count) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t m = 0x2020202020202020ULL / factor + 1;
       out.size() < count && m <= 0x7e7e7e7e7e7e7e7eULL / factor; ++m) {
    if (printable(m * factor)) out.push_back(m * factor);
  }
  return out;
}

}  // namespace

int main() {
  const std::string tail = "HP:0000118,MONDO:0000001,some more bytes";
  std::vector<std::pair<const char*, std::vector<std::string>>> families;
  // A zero word first in a block: the block multiply gives 0 whatever
  // follows, unless the key enters it.
  families.emplace_back("zero first word", family([&](std::size_t i) {
    return std::string(8, '\0') + word(i * 0x9E3779B97F4A7C15ULL) + tail;
  }));
  families.emplace_back("zero first word, second block", family([&](std::size_t i) {
    return word(i) + "ORPHA:12" + std::string(8, '\0') + word(~i) + tail;
  }));
  // A zero second word: the unkeyed initial state is 0.
  families.emplace_back("zero second word", family([&](std::size_t i) {
    return word(i * 0xD6E8FEB86659FD93ULL) + std::string(8, '\0') + tail;
  }));
  // Printable (valid in any CSV field): pairs of words whose product's
  // halves are equal.
  const auto left = printable_multiples(274177ULL, 64);
  const auto right = printable_multiples(67280421310721ULL, 32);
  expect(left.size() * right.size() >= kFamilySize, "enough printable pairs");
  families.emplace_back("printable equal halves", family([&](std::size_t i) {
    return word(left[i % left.size()]) + word(right[i / left.size() % right.size()]) + tail;
  }));

  for (const auto& [name, texts] : families) {
    expect(std::unordered_set<std::string>(texts.begin(), texts.end()).size() ==
               kFamilySize, std::string(name) + ": texts distinct");
    expect(distinct_hashes(texts, kUnkeyed) == 1,
           std::string(name) + ": collides without a key");
    // 2048 random 64-bit values all differ but with odds of 1e-13.
    const std::size_t keyed = distinct_hashes(texts, kHashSecret);
    expect(keyed == kFamilySize, std::string(name) + ": " +
               std::to_string(kFamilySize - keyed) + " collisions under the key");
  }

  // An empty text may have no bytes behind it at all (a default view, or
  // an empty term of a saved index): hashing it must not read through its
  // null pointer, which the undefined-behaviour sanitizer reports.
  const std::string_view nothing;
  expect(hash_text(nothing) == hash_text(std::string_view("", 0)),
         "an empty view hashes as the empty text");
  expect(hash_text(nothing) != hash_text(std::string_view("\0", 1)),
         "the empty text and one zero byte hash apart");
  return finish();
}
