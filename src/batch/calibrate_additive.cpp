// calibrate() for an additive measure (NullRun::additive): every sample's
// score against a set is a sum of table entries, one per term.
//
// The loop runs by set: a set's table row (one double per pool term) stays
// in cache while all the samples of a size are summed from it, and the
// set's scores go straight to NullModel::add_set.  Scoring sample by sample
// instead would write a samples x sets buffer and then read it back strided
// by set.
#include "batch/calibrate.hpp"

#include "batch/workers.hpp"
#include "utils/fault.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>

namespace velmora {
namespace {

// Sets per block: as many as fit `bytes` of table, at least one.
std::size_t block_width(std::size_t pool, std::size_t bytes) {
  return std::max<std::size_t>(1, bytes / (std::max<std::size_t>(pool, 1) * sizeof(double)));
}

// One thread's way to a term's scores against a block: the run's
// TermScorer when it has one, else its SetScorer of the one-term profile.
struct BlockScorer {
  TermScorer term;
  SetScorer set;
  std::vector<double> out;

  std::span<const double> operator()(TermId id, std::size_t first,
                                     std::size_t last) {
    if (!term) return set({&id, 1}).subspan(first, last - first);
    out.resize(last - first);
    term(id, first, last, out);
    return out;
  }
};

// Each pool term's score alone against sets first .. last - 1:
// table[(set - first) * pool + position in pool].  A thread takes 64 terms
// at a time, so that two threads rarely write the same cache line.
bool fill_table(const NullRun& run, std::size_t first, std::size_t last,
                std::vector<double>& table) {
  constexpr std::size_t kTermsPerItem = 64;
  const std::size_t pool = run.pool.size();
  table.resize((last - first) * pool);
  return for_each_index(
      0, (pool + kTermsPerItem - 1) / kTermsPerItem, run.threads, run.poll,
      [&] {
        return run.term_scorers ? BlockScorer{run.term_scorers(), {}, {}}
                                : BlockScorer{{}, run.scorers(), {}};
      },
      [&](std::size_t item, BlockScorer& score, const StopToken&) {
        const std::size_t end = std::min(pool, (item + 1) * kTermsPerItem);
        for (std::size_t j = item * kTermsPerItem; j < end; ++j) {
          const std::span<const double> scores = score(run.pool[j], first, last);
          for (std::size_t set = first; set < last; ++set) {
            table[(set - first) * pool + j] = scores[set - first];
          }
        }
      });
}

// The samples of size `size`, their terms as pool positions:
// out[i * size + j] for term j of sample i.
bool draw_positions(const NullRun& run, std::uint32_t size,
                    std::uint64_t samples,
                    std::span<const std::uint32_t> position_of,
                    std::vector<std::uint32_t>& out) {
  out.resize(samples * size);
  return for_each_index(
      0, samples, run.threads, run.poll, [] { return std::vector<TermId>(); },
      [&](std::size_t i, std::vector<TermId>& profile, const StopToken&) {
        draw_profile(run.pool, run.seed, size, i, profile);
        for (std::uint32_t j = 0; j < size; ++j) {
          out[i * size + j] = position_of[profile[j]];
        }
      });
}

// `counter` raised to `value` unless it is already higher: threads that
// finish out of order never make progress go back.
void raise_to(std::atomic<std::uint64_t>& counter, std::uint64_t value) {
  std::uint64_t seen = counter.load();
  while (seen < value && !counter.compare_exchange_weak(seen, value)) {
  }
}

// The machine's memory in bytes; 0 when it cannot tell.
double physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0.0;
}

// std::bad_alloc, as for any allocation that fails, when the run would hold
// more than the machine has: the table, one size's draws, and per thread
// one set's scores with the sort's two arrays of keys.  A single vector of
// billions of samples may still be granted (memory is overcommitted) and
// then end the process when it is filled.
void check_memory(const NullRun& run, const NullModel& model, std::size_t width) {
  const double samples = static_cast<double>(model.samples());
  const double largest = model.sizes().empty() ? 0.0 : model.sizes().back();
  const double need =
      static_cast<double>(width) * static_cast<double>(run.pool.size()) * sizeof(double) +
      samples * largest * sizeof(std::uint32_t) +
      static_cast<double>(std::max(run.threads, 1u)) * samples * 3.0 * sizeof(float);
  const double have = physical_memory();
  if (have > 0.0 && need > have) throw std::bad_alloc();
}

}  // namespace

bool calibrate_additive(const NullRun& run, NullModel& model) {
  const std::size_t sets = run.index.size();
  const std::size_t pool = run.pool.size();
  const std::uint64_t samples = model.samples();
  if (pool > std::numeric_limits<std::uint32_t>::max()) {
    raise_fault("calibration: a pool too large for its positions");
  }
  std::vector<std::uint32_t> position_of;
  for (std::size_t j = 0; j < pool; ++j) {
    const TermId term = run.pool[j];
    if (term >= position_of.size()) position_of.resize(term + 1);
    position_of[term] = static_cast<std::uint32_t>(j);
  }
  const std::size_t width = std::min(block_width(pool, run.table_bytes), sets);
  check_memory(run, model, width);
  model.make_rows();
  std::vector<double> table;
  std::vector<std::uint32_t> positions;
  std::atomic<std::uint64_t> rows_done{0};
  for (std::size_t first = 0; first < sets; first += width) {
    const std::size_t last = std::min(sets, first + width);
    if (!fill_table(run, first, last, table)) return false;
    for (std::size_t z = 0; z < model.sizes().size(); ++z) {
      const std::uint32_t size = model.sizes()[z];
      if (!draw_positions(run, size, samples, position_of, positions)) {
        return false;
      }
      const bool finished = for_each_index(
          first, last, run.threads, run.poll,
          [] { return std::vector<float>(); },
          [&](std::size_t set, std::vector<float>& scores, const StopToken&) {
            const double* row = table.data() + (set - first) * pool;
            const std::uint32_t* term = positions.data();
            scores.resize(samples);
            for (float& score : scores) {
              double sum = 0.0;  // as score_all adds, term by term
              for (std::uint32_t j = 0; j < size; ++j) sum += row[*term++];
              score = static_cast<float>(sum);
            }
            model.add_set(z, set, scores);
            // Progress in samples: a (size, set) row is samples / sets.
            if (run.done != nullptr) {
              raise_to(*run.done, (rows_done.fetch_add(1) + 1) * samples / sets);
            }
          });
      if (!finished) return false;
    }
  }
  return true;
}

}  // namespace velmora
