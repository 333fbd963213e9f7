#include "utils/term_pool.hpp"

#include <algorithm>

namespace velmora {

void sort_unique(std::vector<TermId>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace velmora
