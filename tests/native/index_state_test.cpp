// TermSetIndex::from_bytes against random and corrupted bytes: it either
// refuses them with InvalidInput or rebuilds an index that writes them back
// byte for byte (the layout has one form per index), and never allocates
// more than the bytes could describe.
#include "native_test.hpp"
#include "watched_reads.hpp"
#include "utils/fault.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>

using namespace velmora;
using native_test::expect;
using native_test::finish;
using native_test::load_index;

using native_test::Outcome;
using native_test::watched_read;

namespace {

// from_bytes on `bytes`, checked; the largest allocation it made goes to
// `largest`.
Outcome check(const std::string& bytes, std::size_t& largest) {
  return watched_read(bytes, largest, [](const std::string& given) {
    const auto index = TermSetIndex::from_bytes(given);
    expect(index->to_bytes() == given, "an accepted state writes back as read");
  });
}

// One random change: a byte, a count or offset made large or off by one, a
// cut, a byte inserted or removed.
std::string mutate(std::string bytes, std::mt19937_64& rng) {
  const std::size_t at = rng() % bytes.size();
  switch (rng() % 6) {
    case 0:
      bytes[at] = static_cast<char>(rng());
      break;
    case 1:
    case 2: {
      static const std::uint64_t values[] = {0, 1, 2, 255, 1u << 28, 1ull << 40,
                                             ~0ull, ~0ull / 8 + 1};
      std::uint64_t value = values[rng() % 8];
      if (rng() % 2 && at + 8 <= bytes.size()) {  // off by one
        std::memcpy(&value, bytes.data() + at, 8);
        value += rng() % 2 ? 1 : -1;
      }
      std::memcpy(bytes.data() + at, &value, std::min<std::size_t>(8, bytes.size() - at));
      break;
    }
    case 3:
      bytes.resize(at);
      break;
    case 4:
      bytes.insert(at, 1, static_cast<char>(rng()));
      break;
    default:
      bytes.erase(at, 1);
  }
  return bytes;
}

}  // namespace

int main() {
  const auto index = load_index("s1,a\ns2,b\ns2,a\ns3,c\ns3,b\ns4,a\n",
                          "a,a\nb,b\nb,a\nc,c\nc,b\nc,a\nd,d\n");
  const std::string state = index->to_bytes();
  std::size_t largest = 0;
  expect(check(state, largest) == Outcome::kRebuilt, "a real state is rebuilt");

  const std::string empty = load_index("", "a,a\n")->to_bytes();
  expect(check(empty, largest) == Outcome::kRebuilt, "an empty index is rebuilt");

  // A count that the bytes left cannot hold is refused before allocating.
  std::string claim = empty.substr(0, empty.size() - 48);
  const std::uint64_t keys = 1u << 28;
  claim.append(reinterpret_cast<const char*>(&keys), 8);
  expect(check(claim, largest) == Outcome::kRefused, "a huge count is refused");
  expect(largest <= 65536, "nothing allocated for a huge count");

  for (std::size_t cut = 0; cut < state.size(); ++cut) {
    expect(check(state.substr(0, cut), largest) == Outcome::kRefused,
           "a cut state is refused");
  }

  std::mt19937_64 rng(16);
  std::size_t rebuilt = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = round % 2 ? state : empty;
    for (int changes = 1 + round % 3; changes > 0 && !bytes.empty(); --changes) {
      bytes = mutate(std::move(bytes), rng);
    }
    const Outcome outcome = check(bytes, largest);
    expect(outcome != Outcome::kOther, "a changed state is rebuilt or refused");
    // Besides the arena's 64 KiB chunks, nothing beyond a few times the
    // bytes themselves.
    expect(largest <= 65536 + 16 * bytes.size(), "allocations bounded by the bytes");
    rebuilt += outcome == Outcome::kRebuilt;
  }
  expect(rebuilt > 0, "some changes keep a valid state (they test the writer too)");
  return finish();
}
