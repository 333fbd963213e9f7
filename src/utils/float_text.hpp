// Floats written as Python writes them, so that text made natively matches
// text made by repr() and json.dumps() byte for byte.
#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// The most bytes either writer below takes for one double.
inline constexpr std::size_t kFloatTextMax = 32;

// Writes repr(x) at `at` (room for kFloatTextMax bytes) and returns the end:
// the shortest digits that read back as x, laid out in positional form
// ("100.0", "0.0001", "-0.0") for decimal exponents from -4 to 15 and in
// exponent form ("1e-05", "1.5e+16") otherwise; "nan", "inf", "-inf".
char* write_float_repr(char* at, double x);

// Writes x as json.dumps() does: repr(x), but "NaN", "Infinity" and
// "-Infinity" for the values JSON has no number for.
char* write_json_float(char* at, double x);

// The same, appended to a string.
void append_float_repr(std::string& out, double x);
void append_json_float(std::string& out, double x);

}  // namespace velmora
