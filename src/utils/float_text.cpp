/*
 * Formats a double as text directly into a caller's buffer. Each writer takes the position to
 * write at and returns the position after its last byte, so calls chain and no terminating NUL is
 * written. Non-finite values and the sign are dealt with first; then the shortest digits and their
 * exponent decide between exponent form and three positional layouts.
 */
#include "utils/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace velmora {
namespace {

// The layout rule of Python's float repr (format_float_short with mode 'r'):
// positional while -4 <= exponent < 16.
constexpr int kLowestPositional = -4;
constexpr int kFirstExponential = 16;

char* put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

char* put_zeros(char* at, int count) {
  for (int i = 0; i < count; ++i) *at++ = '0';
  return at;
}

char* put_exponent(char* at, int exponent) {
  *at++ = 'e';
  *at++ = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) *at++ = '0';  // at least two digits, as C's printf
  return std::to_chars(at, at + 4, magnitude).ptr;
}

// The shortest round-trip digits of a finite, non-negative x (no point)
// and its decimal exponent, from to_chars's d[.ddd]e[+-]XX.
struct Digits {
  char text[24];
  int count = 0;
  int exponent = 0;
};

// Reparses the scientific text: 1.5e-05 becomes the digits "15", count 2, exponent -5. Zero
// arrives as 0e+00 and yields the single digit "0", so count is at least 1.
Digits shortest_digits(double x) {
  char buffer[kFloatTextMax];
  const char* end =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific).ptr;
  Digits digits;
  const char* at = buffer;
  for (; *at != 'e'; ++at) {
    if (*at != '.') digits.text[digits.count++] = *at;
  }
  const bool negative = at[1] == '-';
  for (at += 2; at < end; ++at) digits.exponent = digits.exponent * 10 + (*at - '0');
  if (negative) digits.exponent = -digits.exponent;
  return digits;
}

}  // namespace

char* write_float_repr(char* at, double x) {
  if (std::isnan(x)) return put(at, "nan");
  if (std::isinf(x)) return put(at, x < 0 ? "-inf" : "inf");
  // signbit also catches -0.0, which x < 0 would miss; NaN has already returned, so its sign is
  // never printed.
  if (std::signbit(x)) {
    *at++ = '-';
    x = -x;
  }
  const Digits d = shortest_digits(x);
  const std::string_view all(d.text, static_cast<std::size_t>(d.count));
  if (d.exponent < kLowestPositional || d.exponent >= kFirstExponential) {
    *at++ = all.front();
    if (d.count > 1) {
      *at++ = '.';
      at = put(at, all.substr(1));
    }
    return put_exponent(at, d.exponent);
  }
  const int point = d.exponent + 1;  // digits before the decimal point
  // 0.001234 has exponent -3, so point is -2: "0.", two zeros, then 1234.
  if (point <= 0) {
    at = put_zeros(put(at, "0."), -point);
    return put(at, all);
  }
  // 100.0 has the one digit 1 and point 3: two zeros fill up to the point, then ".0" follows.
  if (point >= d.count) {
    at = put_zeros(put(at, all), point - d.count);
    return put(at, ".0");
  }
  // 12.345 has point 2, which splits the digits into 12 and 345.
  at = put(at, all.substr(0, static_cast<std::size_t>(point)));
  *at++ = '.';
  return put(at, all.substr(static_cast<std::size_t>(point)));
}

char* write_json_float(char* at, double x) {
  if (std::isnan(x)) return put(at, "NaN");
  if (std::isinf(x)) return put(at, x < 0 ? "-Infinity" : "Infinity");
  return write_float_repr(at, x);
}

void append_float_repr(std::string& out, double x) {
  char text[kFloatTextMax];
  out.append(text, write_float_repr(text, x));
}

void append_json_float(std::string& out, double x) {
  char text[kFloatTextMax];
  out.append(text, write_json_float(text, x));
}

}  // namespace velmora
