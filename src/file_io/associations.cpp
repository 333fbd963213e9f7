#include "file_io/associations.hpp"

#include "utils/fault.hpp"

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
    if (record.size() < 2) raise_missing_value();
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
