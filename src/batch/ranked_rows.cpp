/*
 * Joins prepared texts and numbers into rows at the end of a growing buffer. RowLayout measures
 * the set texts once, in set_texts, which therefore has to run before rows are appended. Both
 * append_rows overloads use one template, which reserves the longest possible row, writes its
 * parts through a moving pointer and commits the end. The layout holds views, so the texts behind
 * them must outlive it.
 */
#include "batch/ranked_rows.hpp"

#include "utils/float_text.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace velmora {
namespace {

// The most digits of a count (std::size_t).
constexpr std::size_t kCountMax = 20;

// Checks no space: the caller must have reserved it. The returned end is where the next part
// starts.
char* put(char* at, std::string_view text) {
  if (!text.empty()) std::memcpy(at, text.data(), text.size());  // never null
  return at + text.size();
}

// The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so the conversion cannot
// run out of room.
char* put_count(char* at, std::size_t value) {
  return std::to_chars(at, at + kCountMax, value).ptr;
}

// The longest of `texts` and their mean length (rounded up).
std::pair<std::size_t, std::size_t> lengths(std::span<const std::string_view> texts) {
  // The longest text feeds the hard bound in row_bound, the mean only the estimate in typical_row.
  std::size_t most = 0, sum = 0;
  for (std::string_view text : texts) {
    most = std::max(most, text.size());
    sum += text.size();
  }
  return {most, texts.empty() ? 0 : (sum + texts.size() - 1) / texts.size()};
}

// What a row's numbers usually take: a rank, a score, a profile size.
constexpr std::size_t kTypicalNumbers = 6 + 20 + 4;

// The text of one float column, made again only when the value changes:
// ranked lists are long runs of equal scores.
class FloatColumn {
 public:
  explicit FloatColumn(bool json) : json_(json) {}
  char* put(char* at, double value) {
    // Comparing bits rather than values lets a repeated NaN reuse its text and keeps 0.0 and -0.0
    // apart.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    // The size test is needed for a first value of 0.0, whose bits equal the initial `bits_`;
    // without it an empty text would be copied.
    if (size_ == 0 || bits != bits_) {
      const char* end = json_ ? write_json_float(text_, value)
                              : write_float_repr(text_, value);
      size_ = static_cast<std::size_t>(end - text_);
      bits_ = bits;
    }
    std::memcpy(at, text_, size_);
    return at + size_;
  }

 private:
  bool json_;
  std::uint64_t bits_ = 0;
  std::size_t size_ = 0;  // 0 until the first value
  char text_[kFloatTextMax];
};

template <typename Entry>
void append_rows_of(TextBuffer& out, const RowLayout& layout,
                    const ProfileText& profile, std::size_t profile_size,
                    std::span<const Entry> entries) {
  constexpr bool kTested = std::is_same_v<Entry, TestedSet>;
  // The same for every row: size_lead PROFILE_SIZE.
  std::string size_text(layout.size_lead);
  char digits[kCountMax];
  size_text.append(digits, put_count(digits, profile_size));
  const std::size_t bound = layout.row_bound(profile.head);
  // One cache per column, since score, p-value and q-value change at different rows.
  FloatColumn scores(layout.json_floats), p_values(layout.json_floats),
      q_values(layout.json_floats);
  // Rows are usually far shorter than the bound: room for typical ones.
  out.room(profile.open.size() +
           entries.size() * layout.typical_row(profile.head, kTested));
  out.commit(put(out.room(profile.open.size()), profile.open));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    // This pointer holds only until the next room() call, which may move the buffer, so the row is
    // finished and committed before then.
    char* at = out.room(bound);
    if (i > 0) at = put(at, layout.row_sep);
    at = put(at, profile.head);
    // The rank is the position in `entries`, so equal scores still get different ranks.
    if (layout.ranks) at = put_count(at, i + 1);
    at = put(at, layout.cell(entry.set));
    at = scores.put(at, entry.score);
    at = put(at, size_text);
    at = put(at, layout.tail(entry.set));
    // Compiled only for TestedSet, so the other entry type needs no p-value or q-value field.
    if constexpr (kTested) {
      at = put(at, layout.p_lead);
      at = p_values.put(at, entry.p_value);
      at = put(at, layout.q_lead);
      at = q_values.put(at, entry.q_value);
    }
    out.commit(put(at, layout.row_end));
  }
  // With no entries, `close` directly follows `open`.
  out.commit(put(out.room(layout.close.size()), layout.close));
}

}  // namespace

// The lengths are cached here, so cells and tails must be replaced together through this call.
void RowLayout::set_texts(std::vector<std::string_view> cells,
                          std::vector<std::string_view> tails) {
  cells_ = std::move(cells);
  tails_ = std::move(tails);
  std::tie(longest_cell_, mean_cell_) = lengths(cells_);
  std::tie(longest_tail_, mean_tail_) = lengths(tails_);
}

// Only an estimate: if it is too low, the buffer grows again while rows are written.
std::size_t RowLayout::typical_row(std::string_view head, bool tested) const {
  return row_sep.size() + head.size() + mean_cell_ + size_lead.size() +
         mean_tail_ + row_end.size() + kTypicalNumbers +
         (tested ? p_lead.size() + q_lead.size() + 2 * 20 : 0);
}

// Counts each optional part, even when it is not written. A part added to append_rows_of must be
// added here too, or a row could run past its reserved space.
std::size_t RowLayout::row_bound(std::string_view head) const {
  return row_sep.size() + head.size() + kCountMax + longest_cell_ +
         kFloatTextMax + size_lead.size() + kCountMax + longest_tail_ +
         p_lead.size() + q_lead.size() + 2 * kFloatTextMax + row_end.size();
}

void TextBuffer::grow(std::size_t more) {
  // Doubling keeps repeated appends cheap, and the first operand covers a large request: with 90
  // of 100 bytes used, 20 more gives 200, while 200 more gives 290.
  const std::size_t capacity = std::max(size_ + more, capacity_ * 2);
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  // On the first growth there is no old block to copy from.
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void append_rows(TextBuffer& out, const RowLayout& layout,
                 const ProfileText& profile, std::size_t profile_size,
                 std::span<const ScoredSet> ranked) {
  append_rows_of(out, layout, profile, profile_size, ranked);
}

void append_rows(TextBuffer& out, const RowLayout& layout,
                 const ProfileText& profile, std::size_t profile_size,
                 std::span<const TestedSet> tested) {
  append_rows_of(out, layout, profile, profile_size, tested);
}

}  // namespace velmora
