#include "batch/batch_files.hpp"

#include "utils/fault.hpp"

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
  files.texts = std::move(store).freeze();
  files.closure_file = std::string(closure_file);
  return files;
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
