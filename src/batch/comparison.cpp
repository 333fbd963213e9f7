#include "batch/comparison.hpp"

#include "batch/batch_files.hpp"
#include "similarity/jaccard.hpp"
#include "utils/fault.hpp"

#include <cstdint>
#include <memory>
#include <utility>

namespace velmora {
namespace {

// What the records of one comparison point into.
struct Comparison {
  BatchFiles files;
  TermIdList subject;  // the expansion of "set1"
};

}  // namespace

std::vector<TermSetPairwiseSimilarity> compare_set1(
    std::string_view input_file, std::string_view closure_file) {
  auto data = std::make_shared<Comparison>();
  BatchFiles& files = data->files;
  files = read_batch_files(input_file, closure_file, /*keep_index=*/true);
  const TermId subject_key = files.texts.find(kSubjectKey);
  const std::size_t subject_slot = subject_key == kNoTerm
                                       ? AssociationMap::npos
                                       : files.sets.find(subject_key);
  if (subject_slot == AssociationMap::npos) raise_missing_value();
  files.texts.pool.drop_index();

  ClosureExpander expander = make_expander(files);
  data->subject = expander.expand(files.sets.values(subject_slot));
  std::vector<std::uint8_t> in_subject(files.texts.size(), 0);
  for (TermId id : data->subject) in_subject[id] = 1;
  const std::uint64_t subject_size = data->subject.size();

  // Records share the data; each object set is expanded again only if its
  // accessor is called.
  const std::shared_ptr<const TermTexts> texts(data, &files.texts);
  TermSetPairwiseSimilarity stamp = TermSetPairwiseSimilarity::new_();
  stamp.texts = texts;
  stamp.subject_termset = {data->subject, nullptr};
  std::vector<TermSetPairwiseSimilarity> records;
  records.reserve(files.sets.size());
  for (std::size_t slot = 0; slot < files.sets.size(); ++slot) {
    const std::span<const TermId> terms = files.sets.values(slot);
    std::uint64_t shared = 0;
    const std::span<const TermId> object = expander.expand_in_place(terms);
    for (TermId id : object) shared += in_subject[id];
    TermSetPairwiseSimilarity& record = records.emplace_back(stamp);
    record.set_id = files.texts.text(files.sets.key(slot));
    record.object_termset = {terms, &files.closure};
    record.best_score =
        jaccard_from_counts(shared, subject_size + object.size() - shared);
  }
  return records;
}

}  // namespace velmora
