/*
 * Intersects two id sets through a table of id_count flags, in linear time; the result keeps the
 * order of the set walked.
 */
#include "ancestors/intersection.hpp"

#include <vector>

namespace velmora {

IdSet get_intersection_between_sets(const IdSet& set1, const IdSet& set2,
                                    std::size_t id_count) {
  const IdSet& walked = set1.size() > set2.size() ? set2 : set1;
  const IdSet& probed = set1.size() > set2.size() ? set1 : set2;
  std::vector<bool> in_probed(id_count);
  // Indexing is unchecked, so ids of both sets must be below id_count.
  for (TermId id : probed) in_probed[id] = true;
  IdSet common;
  common.reserve(walked.size());
  for (TermId id : walked) {
    if (in_probed[id]) common.push_back(id);
  }
  return common;
}

}  // namespace velmora
