/*
 * Loads the association and closure files through one TermStore, so that a term has the same id in
 * both. The frozen texts then turn the names in frequency rows into ids, and ids back into names
 * for fault messages. read_frequencies needs sets and texts filled first, because it stores each
 * value at its term's position in sets.members().
 */
#include "batch/batch_files.hpp"

#include "utils/fault.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace velmora {

BatchFiles read_batch_files(std::string_view input_file,
                            std::string_view closure_file,
                            const StopToken* stop) {
  TermStore store;
  BatchFiles files;
  files.sets = parse_associations(read_file(input_file, stop), store, stop);
  files.closure = parse_associations(read_file(closure_file, stop), store, stop);
  // This consumes the store, so both parses must come before it.
  files.texts = std::move(store).freeze();
  files.closure_file = std::string(closure_file);
  return files;
}

namespace {

[[noreturn]] void refuse_row(const CsvReader& reader, const CsvRecord& row,
                             const std::string& why) {
  throw InvalidInput(reader.where(row) + ": " + why);
}

// The place in sets.members() of `term` in `set_id`'s row, or npos.
std::size_t member_place(const BatchFiles& files, std::string_view set_id,
                         std::string_view term) {
  const TermId set_text = files.texts.find(set_id);
  const TermId term_id = files.texts.find(term);
  // A known text may still be no set's key, so find can give npos too.
  const std::size_t slot =
      set_text == kNoTerm ? AssociationMap::npos : files.sets.find(set_text);
  if (slot == AssociationMap::npos || term_id == kNoTerm) {
    return AssociationMap::npos;
  }
  const auto row = files.sets.values(slot);
  const auto found = std::find(row.begin(), row.end(), term_id);
  // The row starts at offsets()[slot] in members(): with an offset of 10, the third term of the
  // row gets place 12.
  return found == row.end()
             ? AssociationMap::npos
             : files.sets.offsets()[slot] +
                   static_cast<std::size_t>(found - row.begin());
}

}  // namespace

void read_frequencies(BatchFiles& files, std::string_view frequency_file,
                      const StopToken* stop) {
  // Starting from NaN tells members without a row from those given 0, and drops values of an
  // earlier read.
  files.frequencies.assign(files.sets.members().size(),
                           std::numeric_limits<double>::quiet_NaN());
  CsvReader reader = read_file(frequency_file, stop);
  CsvRecord row;
  while (reader.next(row)) {
    if (row.size() != 3) {
      refuse_row(reader, row, "expected 3 fields (set_id,term,frequency)");
    }
    const std::size_t place = member_place(files, row.field(0), row.field(1));
    if (place == AssociationMap::npos) {
      refuse_row(reader, row, "set '" + std::string(row.field(0)) +
                                  "' has no term '" +
                                  std::string(row.field(1)) +
                                  "' in the association file");
    }
    const std::string_view text = row.field(2);
    double value = std::numeric_limits<double>::quiet_NaN();
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first unusable character, so "0.5x" gives 0.5 but is refused for not
    // reaching the end. The negated range test also refuses a parsed NaN, which fails both
    // comparisons.
    if (error != std::errc{} || end != text.data() + text.size() ||
        !(value >= 0.0 && value <= 1.0)) {
      refuse_row(reader, row, "frequency '" + std::string(text) +
                                  "' is not a decimal in [0, 1]");
    }
    double& kept = files.frequencies[place];
    // std::max would keep a NaN first argument, so the first value is stored directly; 0.2, 0.7,
    // then 0.4 leave 0.7.
    kept = std::isnan(kept) ? value : std::max(kept, value);
  }
}

void raise_missing_term(std::string_view term, std::string_view closure_file) {
  // The message stays the runtime's own; the term and file go in a note.
  raise_missing_value("term '" + std::string(term) +
                      "' has no row in closure file '" +
                      std::string(closure_file) + "'");
}

ClosureExpander make_expander(const BatchFiles& files) {
  ClosureExpander expander(files.closure, files.texts.size());
  expander.on_missing([&files](TermId term) {
    raise_missing_term(files.texts.text(term), files.closure_file);
  });
  return expander;
}

}  // namespace velmora
