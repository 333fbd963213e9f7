// libFuzzer target: the association file reader and parse_associations.
//
// Every input is read as a file four ways: with the in-place fast path
// wherever it applies and with the streaming state machine alone, each with
// whole 8 KiB reads and with short reads (so that records, CR LF pairs and
// UTF-8 sequences straddle refills).  All four must give the same
// records, positions included, and then the same association map, or fail
// with the same message.  Any difference, or any sanitizer report, stops
// the fuzzer.
#include "file_io/associations.hpp"
#include "utils/fault.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace velmora {
namespace {

// The input as an anonymous in-memory file, positioned at its start.
FileHandle file_of(const std::uint8_t* data, std::size_t size) {
  FileHandle file(::memfd_create("velmora-fuzz", MFD_CLOEXEC));
  if (file.get() < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(file.get(), data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(file.get(), 0, SEEK_SET) != 0) std::abort();
  return file;
}

// What one way of reading made of the input, as comparable text.
struct Outcome {
  std::string records;  // fields and positions of every record read
  std::string map;      // the association map, keys and values sorted
  std::string fault;    // the message of the fault that ended it, if any

  bool operator==(const Outcome&) const = default;
};

void append_field(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

Outcome read_records(const std::uint8_t* data, std::size_t size,
                     CsvReader::Options options) {
  Outcome out;
  CsvReader reader(file_of(data, size), options);
  CsvRecord record;
  try {
    while (reader.next(record)) {
      out.records += std::to_string(record.offset) + '/' +
                     std::to_string(record.line) + '/' +
                     std::to_string(record.number) + '[';
      for (std::size_t i = 0; i < record.size(); ++i) {
        const std::string_view field = record.field(i);
        // Every record handed out is valid UTF-8.
        if (utf8_valid_up_to(field) != field.size()) std::abort();
        append_field(out.records, field);
      }
      out.records += ']';
    }
  } catch (const Fault& fault) {
    out.fault = fault.message();
  }
  return out;
}

Outcome parse_map(const std::uint8_t* data, std::size_t size,
                  CsvReader::Options options) {
  Outcome out;
  try {
    TermStore store;
    AssociationMap map =
        parse_associations(CsvReader(file_of(data, size), options), store);
    std::vector<std::string> entries;
    for (std::size_t slot = 0; slot < map.size(); ++slot) {
      std::vector<std::string_view> values;
      for (TermId id : map.values(slot)) values.push_back(store.text(id));
      if (values.empty()) std::abort();  // every key has a value
      std::sort(values.begin(), values.end());
      if (std::adjacent_find(values.begin(), values.end()) != values.end()) {
        std::abort();  // values are distinct
      }
      std::string entry;
      append_field(entry, store.text(map.key(slot)));
      for (std::string_view value : values) append_field(entry, value);
      entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end());
    if (std::adjacent_find(entries.begin(), entries.end()) != entries.end()) {
      std::abort();  // keys are distinct
    }
    for (const std::string& entry : entries) out.map += entry + '\n';
  } catch (const Fault& fault) {
    out.fault = fault.message();
  }
  return out;
}

void require_same(const Outcome& a, const Outcome& b, const char* what) {
  if (a == b) return;
  std::fprintf(stderr, "reader paths differ (%s)\n--- records\n%s\n+++ records\n%s\n"
               "--- map\n%s\n+++ map\n%s\n--- fault: %s\n+++ fault: %s\n",
               what, a.records.c_str(), b.records.c_str(), a.map.c_str(),
               b.map.c_str(), a.fault.c_str(), b.fault.c_str());
  std::abort();
}

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmora::CsvReader;
  // The last byte picks the size of the short reads: 1 to 16 bytes for
  // small inputs, longer odd sizes for large ones (a read per byte of a
  // 16 KiB input would cost more than everything else).
  const std::size_t last = size == 0 ? 0 : data[size - 1];
  const std::size_t short_read = size <= 2048 ? 1 + last % 16 : 61 + 2 * last;
  const CsvReader::Options in_place{true, CsvReader::kBufferSize};
  const CsvReader::Options streaming{false, CsvReader::kBufferSize};
  const CsvReader::Options in_place_short{true, short_read};
  const CsvReader::Options streaming_short{false, short_read};

  const auto records = velmora::read_records(data, size, in_place);
  velmora::require_same(records, velmora::read_records(data, size, streaming),
                        "records: streaming");
  velmora::require_same(records, velmora::read_records(data, size, in_place_short),
                        "records: in place, short reads");
  velmora::require_same(records, velmora::read_records(data, size, streaming_short),
                        "records: streaming, short reads");

  const auto map = velmora::parse_map(data, size, in_place);
  velmora::require_same(map, velmora::parse_map(data, size, streaming_short),
                        "map: streaming, short reads");
  return 0;
}
