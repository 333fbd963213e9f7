// TermSetIndex::to_bytes and from_bytes: the loaded data as bytes, and the
// checked way back.  The bytes may come from anywhere (a pickle is data a
// user hands in), so the reader trusts nothing: every count is bounded by
// the bytes that remain before anything is allocated, and every property the
// rankers rely on for data read from files is checked before the index is
// built.
//
// Layout (native byte order, checked by a marker): the magic text, whose
// end is the version, the marker, the texts (count, then length + bytes
// each), then the sets and the closure, each as key count, keys, offset
// count, offsets, member count, members, and the frequencies (a count, 0
// or the member count of the sets, then the doubles).  No file path is stored: a state
// leaves the machine that made it.
#include "batch/term_set_index.hpp"

#include "file_io/csv_reader.hpp"
#include "utils/byte_io.hpp"
#include "utils/fault.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace velmora {
namespace {

constexpr std::string_view kMagicStem = "velmora.TermSetIndex/";
constexpr std::string_view kVersion = "3";
constexpr std::uint32_t kByteOrderMarker = 0x01020304;

[[noreturn]] void refuse(std::string message) {
  throw InvalidInput(std::move(message));
}

[[noreturn]] void corrupt(std::string_view what) {
  refuse("corrupt TermSetIndex state (version " + std::string(kVersion) +
         "): " + std::string(what));
}

ByteReader state_reader(std::string_view bytes) {
  return ByteReader(bytes, [](std::string_view what) { corrupt(what); });
}

// The first text, or empty when the bytes cannot hold one.
std::string_view get_magic(ByteReader& in) {
  std::uint64_t length = 0;
  const std::string_view rest = in.rest();
  if (rest.size() < sizeof length) return {};
  std::memcpy(&length, rest.data(), sizeof length);
  return length > rest.size() - sizeof length ? std::string_view{}
                                              : in.get_text();
}

// The magic text and the marker: refused unless this version, written on a
// machine of this byte order.  A state of another version is named as such.
void check_header(ByteReader& in) {
  const std::string_view magic = get_magic(in);
  const std::string_view version =
      magic.starts_with(kMagicStem) ? magic.substr(kMagicStem.size()) : "";
  if (version.empty() || version.size() > 8 ||
      version.find_first_not_of("0123456789") != std::string_view::npos) {
    refuse("not a TermSetIndex state");
  }
  if (version != kVersion) {
    refuse("a TermSetIndex state of version " + std::string(version) +
           "; this velmora reads version " + std::string(kVersion) +
           " only: load the index from its files and pickle it again");
  }
  if (in.get<std::uint32_t>() != kByteOrderMarker) {
    refuse("a TermSetIndex state (version " + std::string(kVersion) +
           ") written on a machine of another byte order");
  }
}

// The texts, distinct and valid UTF-8 as the reader leaves them; distinct
// texts take the ids 0, 1, ... in order.
TermStore get_texts(ByteReader& in) {
  const std::uint64_t count = in.get_count(sizeof(std::uint64_t));
  if (count >= kNoTerm) corrupt("more texts than term ids");
  TermStore store;
  for (std::uint64_t id = 0; id < count; ++id) {
    const std::string_view text = in.get_text();
    if (utf8_valid_up_to(text) != text.size()) {
      corrupt("text " + std::to_string(id) + " is not valid UTF-8");
    }
    if (store.intern(text) != id) {
      corrupt("text " + std::to_string(id) + " repeats an earlier one");
    }
  }
  return store;
}

// Offsets from 0 to the member count, rising at every row: no row empty.
void check_offsets(std::span<const std::size_t> offsets, std::size_t rows,
                   std::size_t members, std::string_view what) {
  if (offsets.size() != rows + 1 || offsets.front() != 0 ||
      offsets.back() != members) {
    corrupt("the offsets of the " + std::string(what) +
            " do not run from 0 to the member count");
  }
  for (std::size_t row = 0; row < rows; ++row) {
    if (offsets[row + 1] <= offsets[row]) {
      corrupt("row " + std::to_string(row) + " of the " + std::string(what) +
              " is empty or out of order");
    }
  }
}

// Distinct keys and, within each row, distinct members, every one an id of
// a text: what AssociationMap and the rankers assume of a map read from a
// file.
void check_ids(std::span<const TermId> keys, std::span<const std::size_t> offsets,
               std::span<const TermId> members, std::size_t id_count,
               std::string_view what) {
  std::vector<std::uint8_t> seen(id_count, 0);
  for (TermId key : keys) {
    if (key >= id_count || seen[key]) {
      corrupt("a key of the " + std::string(what) +
              " is out of range or repeated");
    }
    seen[key] = 1;
  }
  std::fill(seen.begin(), seen.end(), 0);
  for (std::size_t row = 0; row < keys.size(); ++row) {
    const auto row_members = members.subspan(offsets[row], offsets[row + 1] - offsets[row]);
    for (TermId member : row_members) {
      if (member >= id_count || seen[member]) {
        corrupt("row " + std::to_string(row) + " of the " + std::string(what) +
                " holds an id out of range or twice");
      }
      seen[member] = 1;
    }
    for (TermId member : row_members) seen[member] = 0;
  }
}

void put_map(ByteWriter& out, const AssociationMap& map) {
  out.put_array(map.keys());
  out.put_array(map.offsets());
  out.put_array(map.members());
}

AssociationMap get_map(ByteReader& in, std::size_t id_count,
                       std::string_view what) {
  std::vector<TermId> keys = in.get_array<TermId>();
  std::vector<std::size_t> offsets = in.get_array<std::size_t>();
  std::vector<TermId> members = in.get_array<TermId>();
  check_offsets(offsets, keys.size(), members.size(), what);
  check_ids(keys, offsets, members, id_count, what);
  return AssociationMap(std::move(keys), std::move(offsets),
                        std::move(members), id_count);
}

// Every term of a set has a closure row, as loading demands.
void check_closure_rows(const AssociationMap& sets,
                        const AssociationMap& closure) {
  for (std::size_t set = 0; set < sets.size(); ++set) {
    for (TermId term : sets.values(set)) {
      if (closure.find(term) == AssociationMap::npos) {
        corrupt("a term of set " + std::to_string(set) +
                " has no closure row");
      }
    }
  }
}

// None, or one per set member, each NaN (unknown) or in [0, 1].
void check_frequencies(std::span<const double> frequencies,
                       std::size_t members) {
  if (!frequencies.empty() && frequencies.size() != members) {
    corrupt("the frequencies do not match the set members");
  }
  for (double value : frequencies) {
    if (!std::isnan(value) && !(value >= 0.0 && value <= 1.0)) {
      corrupt("a frequency lies outside [0, 1]");
    }
  }
}

}  // namespace

std::string TermSetIndex::to_bytes() const {
  ByteWriter out;
  out.put_text(std::string(kMagicStem) + std::string(kVersion));
  out.put(kByteOrderMarker);
  out.put<std::uint64_t>(files_.texts.size());
  for (TermId id = 0; id < files_.texts.size(); ++id) {
    out.put_text(files_.texts.text(id));
  }
  put_map(out, files_.sets);
  put_map(out, files_.closure);
  out.put_array(std::span<const double>(files_.frequencies));
  return std::move(out).take();
}

std::shared_ptr<const TermSetIndex> TermSetIndex::from_bytes(
    std::string_view bytes) {
  ByteReader in = state_reader(bytes);
  check_header(in);
  TermStore store = get_texts(in);
  BatchFiles files;
  files.sets = get_map(in, store.size(), "sets");
  files.closure = get_map(in, store.size(), "closure");
  files.frequencies = in.get_array<double>();
  check_frequencies(files.frequencies, files.sets.members().size());
  if (!in.at_end()) corrupt("bytes follow its end");
  check_closure_rows(files.sets, files.closure);
  files.texts = std::move(store).freeze();
  return std::make_shared<const TermSetIndex>(std::move(files), nullptr);
}

}  // namespace velmora
