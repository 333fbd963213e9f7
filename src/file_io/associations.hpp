// Reading two-column association files into maps key -> set of values.
//
// Every text of a file is interned into a TermStore, so a map holds only
// TermIds; several files read into one store share their ids, which lets a
// closure file's keys be found directly by the ids of an association file's
// values.
#pragma once

#include "file_io/csv_reader.hpp"
#include "structs/association_map.hpp"
#include "structs/term_texts.hpp"
#include "utils/stop_token.hpp"
#include "utils/term_pool.hpp"

#include <cstddef>
#include <string_view>

namespace velmora {

// Interns texts, copying the bytes of each new text into an arena.
class TermStore {
 public:
  TermId intern(std::string_view text);
  TermId find(std::string_view text) const;
  std::size_t size() const noexcept { return texts_.size(); }
  std::string_view text(TermId id) const { return texts_.text(id); }

  // Hands the texts, and their text -> id index, over to a TermTexts; the
  // store is spent.
  TermTexts freeze() &&;

 private:
  TermTexts texts_;
};

// Reads every record of `reader` (which it takes over and closes): column 1
// is the key, column 2 one value of it, further columns are ignored.  A
// record with one field is a missing-value fault.  Memory follows the size of
// the map, not the number of records.  With a `stop` token the reading ends
// with Cancelled soon after a stop is requested.
AssociationMap parse_associations(CsvReader reader, TermStore& store,
                                  const StopToken* stop = nullptr);

}  // namespace velmora
