#include "file_io/associations.hpp"

#include "utils/fault.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace velmora {

TermId TermStore::intern(std::string_view text) {
  const Term probe{text, hash_text(text)};
  const TermId found = texts_.pool.find(probe);
  if (found != kNoTerm) return found;
  // Ids are 32 bits wide, the last value marking "no term".
  if (texts_.size() >= kNoTerm) raise_fault("too many distinct terms");
  // New text: keep a copy of its bytes, the probe points into a read buffer.
  return texts_.pool.intern({texts_.arena.copy(text), probe.hash}).first;
}

TermId TermStore::find(std::string_view text) const {
  return texts_.find(text);
}

TermTexts TermStore::freeze() && {
  TermTexts texts = std::move(texts_);
  texts_ = TermTexts();
  return texts;
}

namespace {

// A record with one field: a missing value, located in the note, which
// suggests the likely cause.
[[noreturn]] void raise_one_field(const CsvReader& reader,
                                  const CsvRecord& record) {
  std::string note = reader.where(record) +
                     ": one field where two are needed (first column, comma, "
                     "second column)";
  if (record.field(0).find('\t') != std::string_view::npos) {
    note += "; the line holds a tab: velmora's files are comma-separated, "
            "not tab-separated";
  }
  raise_missing_value(std::move(note));
}

}  // namespace

AssociationMap parse_associations(CsvReader reader, TermStore& store,
                                  const StopToken* stop) {
  AssociationBuilder builder;
  CsvRecord record;
  // Files usually list a key's rows together: a repeated key skips the hash.
  std::string_view key_text;  // the store's copy of the current key
  bool have_key = false;
  std::uint32_t until_check = 0;
  while (reader.next(record)) {
    if (++until_check == 4096) {
      until_check = 0;
      check_stop(stop);
    }
    if (record.size() < 2) raise_one_field(reader, record);
    const std::string_view text = record.field(0);
    if (!have_key || text.size() != key_text.size() ||
        !detail::same_bytes(text.data(), key_text.data(), text.size())) {
      const TermId key = store.intern(text);
      key_text = store.text(key);
      have_key = true;
      builder.start(key);
    }
    builder.add(store.intern(record.field(1)));
  }
  return std::move(builder).finish();
}

}  // namespace velmora
