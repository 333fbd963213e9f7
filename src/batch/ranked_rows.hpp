// Rankings written out as text rows (TSV, CSV or JSON objects) without a
// Python object per row: the caller makes every text that needs quoting
// once (per set, per profile); the rows only join them with the numbers.
//
// A profile's output is
//   open  row (row_sep row)*  close
// and a row
//   head [rank] cell[set] SCORE size_lead PROFILE_SIZE tail[set]
//        [p_lead P q_lead Q] row_end
// where `open` and `head` belong to the profile and `cell` and `tail` to the
// set.  Numbers are written as Python writes them (utils/float_text.hpp), so
// the rows match those a Python writer makes from the same texts.
#pragma once

#include "batch/pvalues.hpp"
#include "batch/term_set_index.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace velmora {

class RowLayout {
 public:
  // The texts of the sets, one of each per set (in file order).
  void set_texts(std::vector<std::string_view> cells,
                 std::vector<std::string_view> tails);
  std::string_view cell(std::uint32_t set) const { return cells_[set]; }
  std::string_view tail(std::uint32_t set) const { return tails_[set]; }
  // The longest a row can be with this head, and about how long one is.
  std::size_t row_bound(std::string_view head) const;
  std::size_t typical_row(std::string_view head, bool tested) const;

  std::string_view size_lead, p_lead, q_lead, row_end, row_sep, close;
  bool ranks = true;         // each row starts (after `head`) with its rank
  bool json_floats = false;  // NaN and Infinity as json.dumps writes them

 private:
  std::vector<std::string_view> cells_, tails_;
  std::size_t longest_cell_ = 0, longest_tail_ = 0;
  std::size_t mean_cell_ = 0, mean_tail_ = 0;
};

struct ProfileText {
  std::string_view open, head;
};

// Text of unknown length, made in place: room() gives the space for the
// next bytes (not cleared first, as a std::string's would be), commit()
// keeps what was written there.
class TextBuffer {
 public:
  char* room(std::size_t more) {
    if (capacity_ - size_ < more) grow(more);
    return data_.get() + size_;
  }
  void commit(const char* end) {
    size_ = static_cast<std::size_t>(end - data_.get());
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  void grow(std::size_t more);
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
};

// Appends the rows of one profile's ranking (best first) to `out`.
void append_rows(TextBuffer& out, const RowLayout& layout,
                 const ProfileText& profile, std::size_t profile_size,
                 std::span<const ScoredSet> ranked);
// The same with each set's p-value and q-value.
void append_rows(TextBuffer& out, const RowLayout& layout,
                 const ProfileText& profile, std::size_t profile_size,
                 std::span<const TestedSet> tested);

}  // namespace velmora
