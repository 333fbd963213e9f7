#include "batch/comparison.hpp"

#include "batch/batch_files.hpp"
#include "similarity/jaccard.hpp"
#include "utils/fault.hpp"

#include <string>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmora {
namespace {

constexpr std::size_t kTrimAfterValues = std::size_t{1} << 20;

}  // namespace

// What the records of one comparison point into.  An object set is kept
// as the set's own terms and expanded again only if its accessor is called.
struct Set1Comparison::Data final : RecordSource {
  BatchFiles files;
  std::size_t subject_slot = 0;
  TermIdList subject;  // the expansion of "set1"

  const TermTexts& texts() const override { return files.texts; }
  std::string_view set_id(std::uint32_t slot) const override {
    return files.texts.text(files.sets.key(slot));
  }
  TermSetView subject_termset() const override { return {subject, nullptr}; }
  TermSetView object_termset(std::uint32_t slot) const override {
    return {files.sets.values(slot), &files.closure};
  }
};

Set1Comparison::Set1Comparison(std::string_view input_file,
                               std::string_view closure_file)
    : Set1Comparison(read(input_file, closure_file)) {}

Set1Comparison::Set1Comparison(std::shared_ptr<Data> data)
    : data_(std::move(data)),
      expander_(make_expander(data_->files)),
      in_subject_(data_->files.texts.size(), 0) {
  data_->subject =
      expander_.expand(data_->files.sets.values(data_->subject_slot));
  for (TermId id : data_->subject) in_subject_[id] = 1;
}

std::shared_ptr<Set1Comparison::Data> Set1Comparison::read(
    std::string_view input_file, std::string_view closure_file) {
  auto data = std::make_shared<Data>();
  BatchFiles& files = data->files;
  files = read_batch_files(input_file, closure_file);
  const TermId subject_key = files.texts.find(kSubjectKey);
  data->subject_slot = subject_key == kNoTerm ? AssociationMap::npos
                                              : files.sets.find(subject_key);
  if (data->subject_slot == AssociationMap::npos) {
    raise_missing_value("input file '" + std::string(input_file) +
                        "' has no set '" + std::string(kSubjectKey) + "'");
  }
  files.texts.pool.drop_index();
  files.sets.drop_lookup();
#if defined(__GLIBC__)
  // Reading leaves freed buffers all over the heap, which glibc keeps
  // resident; the records are made in the interpreter's own arenas and
  // would not reuse them.  For a large batch, hand the free pages back
  // first (for a small one, faulting them in again costs more).
  if (files.sets.members().size() > kTrimAfterValues) malloc_trim(0);
#endif
  return data;
}

std::size_t Set1Comparison::size() const noexcept {
  return data_->files.sets.size();
}

TermSetPairwiseSimilarity Set1Comparison::record(std::size_t slot) {
  TermSetPairwiseSimilarity record;
  record.source = data_;
  record.slot = static_cast<std::uint32_t>(slot);
  record.best_score = jaccard_against_marked(
      expander_.expand_in_place(data_->files.sets.values(slot)), in_subject_,
      data_->subject.size());
  return record;
}

std::vector<TermSetPairwiseSimilarity> compare_set1(
    std::string_view input_file, std::string_view closure_file) {
  Set1Comparison comparison(input_file, closure_file);
  std::vector<TermSetPairwiseSimilarity> records;
  records.reserve(comparison.size());
  for (std::size_t slot = 0; slot < comparison.size(); ++slot) {
    records.push_back(comparison.record(slot));
  }
  return records;
}

}  // namespace velmora
