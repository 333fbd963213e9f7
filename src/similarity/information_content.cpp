/*
 * Intersects two id lists in linear time through a bitmap, so every id must be below id_count; the
 * result keeps the order of first.
 */
#include "similarity/information_content.hpp"

namespace velmora {

std::vector<TermId> common_ancestors(const std::vector<TermId>& first,
                                     const std::vector<TermId>& second,
                                     std::size_t id_count) {
  std::vector<bool> in_second(id_count);
  for (TermId id : second) in_second[id] = true;
  std::vector<TermId> common;
  for (TermId id : first) {
    if (in_second[id]) common.push_back(id);
  }
  return common;
}

}  // namespace velmora
