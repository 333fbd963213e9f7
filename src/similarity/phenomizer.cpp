#include "similarity/phenomizer.hpp"

#include "utils/fault.hpp"

namespace velmora {

double pairwise_entity_resnik_score(const PairScoreMap& map,
                                    const std::vector<TermId>& set1,
                                    const std::vector<TermId>& set2) {
  double sum = 0.0;
  for (TermId a : set1) {
    double best = 0.0;
    if (!set2.empty()) {
      // The row is the same for every column, so it is looked up once.
      auto row = map.rows.find(a);
      if (row == map.rows.end()) raise_missing_value();
      for (TermId b : set2) {
        auto cell = row->second.find(b);
        if (cell == row->second.end()) raise_missing_value();
        if (cell->second > best) best = cell->second;
      }
    }
    sum += best;
  }
  return sum / static_cast<double>(set1.size());
}

double calculate_phenomizer_score(const PairScoreMap& map,
                                  const std::vector<TermId>& set1,
                                  const std::vector<TermId>& set2) {
  double forward = pairwise_entity_resnik_score(map, set1, set2);
  double backward = pairwise_entity_resnik_score(map, set2, set1);
  return (forward + backward) * 0.5;
}

}  // namespace velmora
