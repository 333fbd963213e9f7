// append_float_repr and append_json_float against what Python's repr() and
// json.dumps() print for the same doubles (written as hex literals, so the
// table holds exactly the values Python formatted): the layout switches
// between positional and exponent form at both ends, the signed zero, the
// extremes of the range and the values JSON has no number for.
#include "native_test.hpp"
#include "utils/float_text.hpp"

#include <limits>
#include <string>

using namespace velmora;
using native_test::expect;
using native_test::finish;

namespace {

struct Case {
  double value;
  const char* repr;
};

constexpr Case kCases[] = {
    {0x0.0p+0, "0.0"},
    {-0x0.0p+0, "-0.0"},
    {0x1.0000000000000p+0, "1.0"},
    {-0x1.0000000000000p+0, "-1.0"},
    {0x1.9000000000000p+6, "100.0"},
    {0x1.0000000000000p-1, "0.5"},
    {0x1.999999999999ap-4, "0.1"},
    {0x1.5555555555555p-2, "0.3333333333333333"},
    {0x1.5555555555555p-1, "0.6666666666666666"},
    {0x1.3333333333334p-2, "0.30000000000000004"},
    {0x1.a36e2eb1c432dp-14, "0.0001"},
    {0x1.a36e2eb1c432cp-14, "9.999999999999999e-05"},
    {0x1.4f8b588e368f1p-17, "1e-05"},
    {0x1.f75104d551d69p-17, "1.5e-05"},
    {-0x1.421f5f40d8376p-23, "-1.5e-07"},
    {0x1.437c5692b3cc5p-10, "0.001234"},
    {0x1.c6bf526340000p+49, "1000000000000000.0"},
    {0x1.1c37937e08000p+53, "1e+16"},
    {0x1.1c37937e07fffp+53, "9999999999999998.0"},
    {0x1.5ee2a2eb5a5c4p+53, "1.2345678901234568e+16"},
    {0x1.b69b4ba630f35p+56, "1.2345678901234568e+17"},
    {0x1.0000000000000p+53, "9007199254740992.0"},
    {0x1.0f0cf064dd592p+73, "1e+22"},
    {0x1.52d02c7e14af6p+76, "1e+23"},
    {0x1.8b0a3d70a3d71p+3, "12.345"},
    {0x1.c7e6b74dd1bd9p+2, "7.123456789012345"},
    {0x1.0000000000000p-51, "4.440892098500626e-16"},
    {0x0.0000000000001p-1022, "5e-324"},
    {0x1.0000000000000p-1022, "2.2250738585072014e-308"},
    {0x1.fffffffffffffp+1023, "1.7976931348623157e+308"},
    {0x1.249ad2594c37dp+332, "1e+100"},
    {0x1.bff2ee48e0530p-333, "1e-100"},
    {0x1.ec00000000000p+6, "123.0"},
    {0x1.0000000000000p-10, "0.0009765625"},
    {0x1.0000000000000p-15, "3.0517578125e-05"},
    {0x1.0000000000000p+16, "65536.0"},
};

std::string repr(double x) {
  std::string out = "<";  // appends, never overwrites
  append_float_repr(out, x);
  return out.substr(1);
}

std::string json(double x) {
  std::string out;
  append_json_float(out, x);
  return out;
}

}  // namespace

int main() {
  for (const Case& c : kCases) {
    expect(repr(c.value) == c.repr,
           "repr " + std::string(c.repr) + " written as " + repr(c.value));
    expect(json(c.value) == c.repr, "json " + std::string(c.repr));
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<double, std::pair<const char*, const char*>> special[] = {
      {nan, {"nan", "NaN"}},
      {-nan, {"nan", "NaN"}},
      {inf, {"inf", "Infinity"}},
      {-inf, {"-inf", "-Infinity"}},
  };
  for (const auto& [value, texts] : special) {
    expect(repr(value) == texts.first, std::string("repr ") + texts.first);
    expect(json(value) == texts.second, std::string("json ") + texts.second);
  }
  return finish();
}
