// run(input_file, closure_file): compares the expanded term set stored under
// "set1" in an association file with the expansion of every set in it.
#include "binding/convert.hpp"
#include "binding/record_type.hpp"
#include "closures/expand_terms.hpp"
#include "file_io/associations.hpp"
#include "lib/functions.hpp"
#include "lib/signatures.hpp"
#include "similarity/jaccard.hpp"
#include "structs/term_set_pairwise_similarity.hpp"
#include "utils/fault.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {
namespace {

constexpr std::string_view kSubjectKey = "set1";

// A term without a row in the closure file: the missing-value fault, with a
// note naming the term and the file.
[[noreturn]] void raise_missing_term(std::string_view term,
                                     std::string_view closure_file) {
  raise_missing_value("term '" + std::string(term) +
                      "' has no row in closure file '" +
                      std::string(closure_file) + "'");
}

// Produces one record per association entry, in the map's order: a copy of
// the template with the entry's key, its expansion and the Jaccard
// similarity of that expansion with the template's subject set.
class RecordProducer {
 public:
  RecordProducer(AssociationMap associations, AssociationMap closure,
                 TermSetPairwiseSimilarity template_record,
                 std::size_t id_count, std::string_view closure_file)
      : associations_(std::move(associations)),
        closure_(std::move(closure)),
        template_(std::move(template_record)),
        expander_(closure_, id_count,
                  [texts = template_.texts, closure_file](TermId term) {
                    raise_missing_term(texts->text(term), closure_file);
                  }),
        in_subject_(id_count, 0) {
    for (TermId id : *template_.subject_termset) in_subject_[id] = 1;
  }
  RecordProducer(const RecordProducer&) = delete;
  RecordProducer& operator=(const RecordProducer&) = delete;

  std::size_t size() const noexcept { return associations_.size(); }

  // The next record, or nothing once every entry has been compared.
  std::optional<TermSetPairwiseSimilarity> next() {
    if (next_slot_ == associations_.size()) return std::nullopt;
    const std::size_t slot = next_slot_++;
    TermSetPairwiseSimilarity record = template_;
    record.set_id = template_.texts->text(associations_.key(slot));
    record.object_termset = expander_.expand(associations_.values(slot));
    std::uint64_t shared = 0;
    for (TermId id : record.object_termset) shared += in_subject_[id];
    const std::uint64_t subject_size = record.subject_termset->size();
    record.best_score = jaccard_from_counts(
        shared, subject_size + record.object_termset.size() - shared);
    return record;
  }

 private:
  AssociationMap associations_;
  AssociationMap closure_;
  TermSetPairwiseSimilarity template_;
  ClosureExpander expander_;
  std::vector<std::uint8_t> in_subject_;  // by TermId: member of the subject
  std::size_t next_slot_ = 0;
};

// Takes over the two maps and the template (whose `texts` must hold the
// texts of every id in the maps).
RecordProducer iter_tsps(AssociationMap associations,
                         TermSetPairwiseSimilarity template_record,
                         AssociationMap closure, std::string_view closure_file) {
  const std::size_t id_count = template_record.texts->texts.size();
  return RecordProducer(std::move(associations), std::move(closure),
                        std::move(template_record), id_count, closure_file);
}

std::vector<TermSetPairwiseSimilarity> compare_files(
    std::string_view input_file, std::string_view closure_file) {
  TermStore store;
  // The input file is read completely before the closure file is opened.
  AssociationMap associations = parse_associations(read_file(input_file), store);
  AssociationMap closure = parse_associations(read_file(closure_file), store);

  const TermId subject_key = store.find(kSubjectKey);
  const std::size_t subject_slot = subject_key == kNoTerm
                                       ? AssociationMap::npos
                                       : associations.find(subject_key);
  if (subject_slot == AssociationMap::npos) {
    raise_missing_value("input file '" + std::string(input_file) +
                        "' has no set '" + std::string(kSubjectKey) + "'");
  }

  const std::size_t id_count = store.size();
  TermSetPairwiseSimilarity template_record = TermSetPairwiseSimilarity::new_();
  template_record.subject_termset = std::make_shared<const TermIdList>(
      expand_terms_using_closure(
          associations.values(subject_slot), closure, id_count,
          [&store, closure_file](TermId term) {
            raise_missing_term(store.text(term), closure_file);
          }));
  template_record.texts = std::move(store).freeze();

  // The producer is one loop's worth of state; drain it completely.
  RecordProducer producer =
      iter_tsps(std::move(associations), std::move(template_record),
                std::move(closure), closure_file);
  std::vector<TermSetPairwiseSimilarity> records;
  records.reserve(producer.size());
  while (auto record = producer.next()) records.push_back(std::move(*record));
  return records;
}

}  // namespace

namespace py {

PyObject* run(PyObject*, PyObject* const* args, Py_ssize_t nargs,
              PyObject* kwnames) {
  return guarded([&] {
    BoundArguments bound = bind_arguments(signatures::run, args, nargs, kwnames);
    // The views point into the argument strs, which outlive the call.
    const Term input_file =
        convert_argument("input_file", [&] { return to_term(bound[0]); });
    const Term closure_file =
        convert_argument("closure_file", [&] { return to_term(bound[1]); });
    std::vector<TermSetPairwiseSimilarity> records =
        compare_files(input_file.text, closure_file.text);
    return records_to_list(std::move(records)).release();
  });
}

}  // namespace py
}  // namespace velmora
