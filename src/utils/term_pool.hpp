// Interning of term texts into dense integer ids.
//
// Every container of the core works on TermIds, so each term's bytes are
// hashed once per call, when it is interned.  A Term carries its hash with
// it: the binding layer reuses the hash the interpreter has already cached on
// the str, the file reader computes its own.  A pool must be fed hashes of one
// kind only.  The pool does not own the bytes; its users keep them alive
// (Python objects for the duration of a call, or an Arena).
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

using TermId = std::uint32_t;
inline constexpr TermId kNoTerm = static_cast<TermId>(-1);

struct Term {
  std::string_view text;
  std::size_t hash;  // a function of `text` alone
};

struct TermHash {
  std::size_t operator()(const Term& term) const noexcept { return term.hash; }
};

namespace detail {

inline std::uint64_t load_bytes(const char* p, std::size_t n) noexcept {
  std::uint64_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

// Equality of texts of equal length, short ones without a library call.
inline bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    // Two overlapping words cover 8 to 16 bytes.
    return ((load_bytes(a, 8) ^ load_bytes(b, 8)) |
            (load_bytes(a + n - 8, 8) ^ load_bytes(b + n - 8, 8))) == 0;
  }
  if (n >= 4) {
    return ((load_bytes(a, 4) ^ load_bytes(b, 4)) |
            (load_bytes(a + n - 4, 4) ^ load_bytes(b + n - 4, 4))) == 0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^
         static_cast<std::uint64_t>(product >> 64);
}

}  // namespace detail

struct TermEqual {
  bool operator()(const Term& a, const Term& b) const noexcept {
    return a.hash == b.hash && a.text.size() == b.text.size() &&
           detail::same_bytes(a.text.data(), b.text.data(), a.text.size());
  }
};

// The secret keys of hash_text, drawn at random once per process (when the
// library is loaded): without them, nobody can craft texts that collide.
struct HashSecret {
  std::uint64_t seed;
  std::uint64_t k1;
  std::uint64_t k2;
};
HashSecret draw_hash_secret() noexcept;
inline const HashSecret kHashSecret = draw_hash_secret();

// Hash of the core's own texts (file data) under `key`; never mixed with
// Python hashes.  Every multiplication takes a secret operand: under a known
// key (the all-zero one is the unkeyed form) one chosen 16-byte block zeroes
// the state, making every text that starts with it collide, and reading such
// a file takes time quadratic in its keys.
inline std::size_t hash_text(std::string_view text,
                             const HashSecret& key) noexcept {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t h = key.seed ^ detail::mix(n ^ key.k2, key.k1);
  // Whole 16-byte blocks, then the last (overlapping) 1 to 16 bytes.
  for (; n > 16; p += 16, n -= 16) {
    h = detail::mix(detail::load_bytes(p, 8) ^ key.k1,
                    detail::load_bytes(p + 8, 8) ^ h);
  }
  std::uint64_t a, b;
  if (n >= 8) {
    a = detail::load_bytes(p, 8);
    b = detail::load_bytes(p + n - 8, 8);
  } else if (n >= 4) {
    a = detail::load_bytes(p, 4);
    b = detail::load_bytes(p + n - 4, 4);
  } else {
    // An empty view may carry no pointer at all: read nothing through it.
    a = n == 0 ? 0 : detail::load_bytes(p, n);
    b = 0;
  }
  return static_cast<std::size_t>(detail::mix(a ^ key.k1, b ^ h ^ key.k2) ^ h);
}

// hash_text under the process's secret key.
inline std::size_t hash_text(std::string_view text) noexcept {
  return hash_text(text, kHashSecret);
}

class TermPool {
 public:
  void reserve(std::size_t count) {
    index_.reserve(count);
    texts_.reserve(count);
    hashes_.reserve(count);
  }

  // The id of `term`, and whether it was added by this call.
  std::pair<TermId, bool> intern(const Term& term) {
    auto [it, added] =
        index_.try_emplace(term, static_cast<TermId>(texts_.size()));
    if (added) {
      texts_.push_back(term.text);
      hashes_.push_back(term.hash);
    }
    return {it->second, added};
  }

  TermId find(const Term& term) const {
    auto it = index_.find(term);
    return it == index_.end() ? kNoTerm : it->second;
  }

  std::string_view text(TermId id) const { return texts_[id]; }
  Term term(TermId id) const { return {texts_[id], hashes_[id]}; }
  std::size_t size() const noexcept { return texts_.size(); }

  // Frees all but id -> text, once nothing else is needed: find(), intern()
  // and term() must not be called afterwards.
  void drop_index() {
    index_ = {};
    hashes_ = {};
    texts_.shrink_to_fit();
  }

 private:
  boost::unordered_flat_map<Term, TermId, TermHash, TermEqual> index_;
  std::vector<std::string_view> texts_;  // by id
  std::vector<std::size_t> hashes_;      // by id
};

// Sorts and removes duplicate ids (needed only where two inputs with equal
// text can reach one set, which Python's own sets mostly rule out).
void sort_unique(std::vector<TermId>& ids);

}  // namespace velmora
