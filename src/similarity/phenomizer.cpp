/*
 * Raises the lookup faults of PairScoreMap, quoting the missing keys as text and passing `where`
 * on, so the fault carries the caller's position.
 */
#include "similarity/phenomizer.hpp"

#include <string>

namespace velmora {

void raise_missing_row(std::string_view row, std::source_location where) {
  raise_missing_value("map has no row '" + std::string(row) + "'", where);
}

void raise_missing_column(std::string_view row, std::string_view column,
                          std::source_location where) {
  raise_missing_value("row '" + std::string(row) + "' of map has no column '" +
                          std::string(column) + "'",
                      where);
}

}  // namespace velmora
