// The hypergeometric test of over-representation: P(X >= k) for X the
// successes among `draws` items drawn without replacement from `population`
// items of which `successes` are successes (scipy's
// hypergeom.sf(k - 1, population, successes, draws)).
#pragma once

#include <cstdint>

namespace velmora {

// Summed from its first term (log-gamma) over the ratio of consecutive
// terms, on the short side of the mode: above it the upper tail itself,
// below it one minus the lower tail.  Requires successes <= population and
// draws <= population.
double hypergeometric_tail(std::uint64_t k, std::uint64_t population,
                           std::uint64_t successes, std::uint64_t draws);

}  // namespace velmora
