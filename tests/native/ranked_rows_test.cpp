// append_rows against its plain form, the row joined text by text with
// std::string: TSV-like rows with ranks and JSON-like ones without, with and
// without p-values, over scores that repeat (the float column's cache),
// change sign, are NaN or infinite; cells and tails of very different
// lengths (every row within row_bound); several profiles, and empty
// rankings, in one buffer that grows from nothing.
#include "batch/ranked_rows.hpp"
#include "native_test.hpp"
#include "utils/float_text.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

using namespace velmora;
using native_test::expect;
using native_test::finish;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string number(double value, bool json) {
  std::string text;
  (json ? append_json_float : append_float_repr)(text, value);
  return text;
}

// What append_rows must write, joined plainly.
template <typename Entry>
std::string plain(const RowLayout& layout, const ProfileText& profile,
                  std::size_t profile_size, const std::vector<Entry>& entries) {
  std::string out(profile.open);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (i > 0) out += layout.row_sep;
    out += profile.head;
    if (layout.ranks) out += std::to_string(i + 1);
    out += layout.cell(entry.set);
    out += number(entry.score, layout.json_floats);
    out += std::string(layout.size_lead) + std::to_string(profile_size);
    out += layout.tail(entry.set);
    if constexpr (std::is_same_v<Entry, TestedSet>) {
      out += std::string(layout.p_lead) + number(entry.p_value, layout.json_floats);
      out += std::string(layout.q_lead) + number(entry.q_value, layout.json_floats);
    }
    out += layout.row_end;
  }
  return out + std::string(layout.close);
}

// Scores drawn from a few values, so that runs repeat, and the odd ones.
double score(std::mt19937& rng) {
  const double values[] = {0.5, 0.5, 0.25, 1.0 / 3, -0.0, 0.0, 1e-300,
                           1e300, kNaN, kInf, -kInf, 0.1};
  return values[rng() % std::size(values)];
}

template <typename Entry>
std::vector<Entry> entries(std::mt19937& rng, std::size_t count,
                           std::uint32_t sets) {
  std::vector<Entry> out(count);
  for (Entry& entry : out) {
    entry.set = static_cast<std::uint32_t>(rng() % sets);
    entry.score = score(rng);
    if constexpr (std::is_same_v<Entry, TestedSet>) {
      entry.p_value = score(rng);
      entry.q_value = score(rng);
    }
  }
  return out;
}

template <typename Entry>
void check(const RowLayout& layout, std::mt19937& rng, std::uint32_t sets,
           const std::string& what) {
  TextBuffer out;
  std::string want;
  const std::string heads[] = {"", "PT-1\t", std::string(300, 'h')};
  for (int profile = 0; profile < 12; ++profile) {
    const std::string& head = heads[profile % 3];
    const std::string open = profile % 2 ? "{\"profile_id\": \"p\", \"results\": [" : "";
    const ProfileText text{open, head};
    const std::size_t size = rng() % 50;
    // An empty ranking now and then, and one longer than the sets.
    const auto ranked = entries<Entry>(rng, profile % 5 == 0 ? 0 : rng() % 900, sets);
    const std::size_t before = out.view().size();
    append_rows(out, layout, text, size, std::span<const Entry>(ranked));
    want += plain(layout, text, size, ranked);
    const std::size_t rows = ranked.size();
    expect(rows == 0 || out.view().size() - before <=
                            open.size() + layout.close.size() +
                                rows * layout.row_bound(head),
           what + ": every row within row_bound");
  }
  expect(out.view() == want, what + ": the rows are the plainly joined texts");
}

}  // namespace

int main() {
  std::mt19937 rng(5);
  constexpr std::uint32_t kSets = 40;
  std::vector<std::string> cells, tails;
  for (std::uint32_t s = 0; s < kSets; ++s) {
    // Lengths from 0 to hundreds: the bound takes the longest.
    cells.push_back(s % 7 == 0 ? std::string(400 + s, 'c')
                               : "\tS" + std::to_string(s) + "\t");
    tails.push_back(s % 5 == 0 ? "" : "\t" + std::to_string(s * 37));
  }
  std::vector<std::string_view> cell_views(cells.begin(), cells.end());
  std::vector<std::string_view> tail_views(tails.begin(), tails.end());

  RowLayout tsv;
  tsv.set_texts(cell_views, tail_views);
  tsv.size_lead = tsv.p_lead = tsv.q_lead = "\t";
  tsv.row_end = "\n";
  check<ScoredSet>(tsv, rng, kSets, "TSV");
  check<TestedSet>(tsv, rng, kSets, "TSV with p-values");

  RowLayout json;
  json.set_texts(cell_views, tail_views);
  json.size_lead = ", \"profile_size\": ";
  json.p_lead = ", \"p_value\": ";
  json.q_lead = ", \"q_value\": ";
  json.row_end = "}";
  json.row_sep = ", ";
  json.close = "]}\n";
  json.ranks = false;
  json.json_floats = true;
  check<ScoredSet>(json, rng, kSets, "JSON");
  check<TestedSet>(json, rng, kSets, "JSON with p-values");
  return finish();
}
