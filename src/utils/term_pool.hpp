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

struct TermEqual {
  bool operator()(const Term& a, const Term& b) const noexcept {
    return a.hash == b.hash && a.text == b.text;
  }
};

// Hash of the core's own texts (file data); never mixed with Python hashes.
std::size_t hash_text(std::string_view text) noexcept;

class TermPool {
 public:
  void reserve(std::size_t count) {
    index_.reserve(count);
    terms_.reserve(count);
  }

  // The id of `term`, and whether it was added by this call.
  std::pair<TermId, bool> intern(const Term& term) {
    auto [it, added] =
        index_.try_emplace(term, static_cast<TermId>(terms_.size()));
    if (added) terms_.push_back(term);
    return {it->second, added};
  }

  TermId find(const Term& term) const {
    auto it = index_.find(term);
    return it == index_.end() ? kNoTerm : it->second;
  }

  std::string_view text(TermId id) const { return terms_[id].text; }
  const Term& term(TermId id) const { return terms_[id]; }
  std::size_t size() const noexcept { return terms_.size(); }

 private:
  boost::unordered_flat_map<Term, TermId, TermHash, TermEqual> index_;
  std::vector<Term> terms_;
};

// Sorts and removes duplicate ids (needed only where two inputs with equal
// text can reach one set, which Python's own sets mostly rule out).
void sort_unique(std::vector<TermId>& ids);

}  // namespace velmora
