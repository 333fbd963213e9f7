#include "utils/term_pool.hpp"

#include <boost/container_hash/hash.hpp>

#include <algorithm>

namespace velmora {

std::size_t hash_text(std::string_view text) noexcept {
  return boost::hash<std::string_view>()(text);
}

void sort_unique(std::vector<TermId>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace velmora
