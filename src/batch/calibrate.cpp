#include "batch/calibrate.hpp"

#include "batch/workers.hpp"
#include "utils/fault.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace velmora {

std::vector<TermId> annotating_terms(const TermSetIndex& index) {
  std::vector<std::uint8_t> seen(index.texts().size(), 0);
  for (std::size_t set = 0; set < index.size(); ++set) {
    for (TermId term : index.set_terms(set)) seen[term] = 1;
  }
  std::vector<TermId> pool;
  for (TermId term = 0; term < seen.size(); ++term) {
    if (seen[term] != 0) pool.push_back(term);
  }
  return pool;
}

std::uint64_t fingerprint(const TermSetIndex& index, bool with_frequencies) {
  // FNV-1a over the texts, each ended by a byte no UTF-8 text holds, so that
  // different splits of the same bytes differ.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  auto add = [&hash](std::string_view text) {
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
    hash = (hash ^ 0xff) * 0x100000001b3ULL;
  };
  if (with_frequencies) {
    // A marker first, so that an index's two fingerprints differ.  One value
    // per set term, an unknown one as NaN whether or not the index was given
    // frequencies: the scores are the same.
    add("frequencies");
    for (std::size_t set = 0; set < index.size(); ++set) {
      const std::span<const double> known = index.set_frequencies(set);
      for (std::size_t i = 0; i < index.set_terms(set).size(); ++i) {
        const double f = known.empty() || std::isnan(known[i])
                             ? std::numeric_limits<double>::quiet_NaN()
                             : known[i];
        const auto bits = std::bit_cast<std::array<char, sizeof f>>(f);
        add({bits.data(), bits.size()});
      }
    }
  }
  for (std::size_t set = 0; set < index.size(); ++set) {
    add(index.set_id(set));
    for (TermId term : index.set_terms(set)) add(index.term_text(term));
    add({});
  }
  for (TermId term = 0; term < index.texts().size(); ++term) {
    const std::span<const TermId> row = index.closure_row(term);
    if (row.empty()) continue;
    add(index.term_text(term));
    for (TermId ancestor : row) add(index.term_text(ancestor));
    add({});
  }
  return hash;
}

bool null_scores(const NullRun& run, std::uint32_t size, std::uint64_t first,
                 std::uint64_t count, std::span<float> out,
                 std::size_t sample_stride, std::size_t set_stride) {
  const std::size_t sets = run.index.size();
  struct Scratch {
    SetScorer score;
    std::vector<TermId> profile;
  };
  return for_each_index(
      0, count, run.threads, run.poll,
      [&] { return Scratch{run.scorers(), {}}; },
      [&](std::size_t i, Scratch& scratch, const StopToken&) {
        draw_profile(run.pool, run.seed, size, first + i, scratch.profile);
        const std::span<const double> scores = scratch.score(scratch.profile);
        float* row = out.data() + i * sample_stride;
        for (std::size_t set = 0; set < sets; ++set) {
          row[set * set_stride] = static_cast<float>(scores[set]);
        }
        if (run.done != nullptr) ++*run.done;
      });
}

bool calibrate(const NullRun& run, NullModel& model) {
  if (run.additive) return calibrate_additive(run, model);
  const std::uint64_t samples = model.samples();
  const std::size_t sets = run.index.size();
  std::vector<float> scores(sets * samples);
  for (std::size_t z = 0; z < model.sizes().size(); ++z) {
    // A row per sample, written whole: writing each set's samples side by
    // side instead strides every score across the buffer.
    if (!null_scores(run, model.sizes()[z], 0, samples, scores, sets, 1)) {
      return false;
    }
    model.add_size(z, scores, run.threads);
  }
  return true;
}

void add_sample_rows(std::span<const float> rows, NullModel& model,
                     std::size_t z) {
  if (rows.size() != model.set_count() * model.samples()) {
    raise_fault("calibration: a block of scores of the wrong size");
  }
  model.add_size(z, rows);
}

}  // namespace velmora
