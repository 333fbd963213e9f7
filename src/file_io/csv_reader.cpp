/*
 * Reads comma-separated records from a file descriptor through one fixed buffer, tracking lines
 * and byte offsets so that errors can be located. next() first tries to describe a record as
 * slices of the buffer, found with bitmaps of separators and non-ASCII bytes. A record with a
 * field that opens with a quote, or one that is not complete in the buffer, is instead copied by a
 * state machine. Both paths end in finish(), which numbers the record and checks its field count
 * and UTF-8. A record may point into the buffer, so use it before calling next() again.
 */
#include "file_io/csv_reader.hpp"

#include "utils/fault.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {
namespace {

// Bytes that end an unquoted field.
constexpr std::array<bool, 256> kFieldEnd = [] {
  // The double quote is absent because it is plain data once a field has begun: a,b"c,d has three
  // fields, the middle one being b"c.
  std::array<bool, 256> table{};
  table[static_cast<unsigned char>(',')] = true;
  table[static_cast<unsigned char>('\r')] = true;
  table[static_cast<unsigned char>('\n')] = true;
  return table;
}();

// strerror_r comes in a GNU and a POSIX flavour; accept either.
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
  // The return type of strerror_r selects the overload, so the other one goes unused on that
  // platform.
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* error_text(const char* result, const char*) {
  return result;
}

// "<description> (os error N)"
std::string os_error_text(int err) {
  char buffer[256] = {};
  std::string text = error_text(strerror_r(err, buffer, sizeof buffer), buffer);
  text += " (os error ";
  text += std::to_string(err);
  text += ')';
  return text;
}

// Tests the top bit of eight bytes at a time, then of the rest singly: 19 bytes take two words and
// three single steps. The mask is the same for each byte, so byte order does not matter, and
// memcpy allows unaligned input.
bool all_ascii(std::string_view bytes) noexcept {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(bytes[i]) & 0x80) return false;
  }
  return true;
}

// How long a reader with a stop token waits for input before it checks the
// token again.
constexpr int kWaitSliceMs = 100;

[[noreturn]] void raise_os_error(int err) {
  raise_error_value("input/output error: " + os_error_text(err));
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test, self-assignment would close the descriptor it is meant to keep.
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

void FileHandle::close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);  // the fd is released even when close reports EINTR
    // Makes a second close(), such as one from a later assignment, do nothing.
    fd_ = -1;
  }
}

// Returns the index of the first byte of the first malformed or cut-off sequence, or the full size
// when there is none. The bytes 61 C3 give 1, since C3 lacks its second byte. finish() uses the
// result as a test and raise_record_error() as a position.
std::size_t utf8_valid_up_to(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Allowed range of the second byte; the others are plain continuations.
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c == 0xE0) {
      length = 3, low = 0xA0;  // no overlong forms
    } else if (c == 0xED) {
      length = 3, high = 0x9F;  // no surrogates
    } else if (c >= 0xE1 && c <= 0xEF) {
      length = 3;
    } else if (c == 0xF0) {
      length = 4, low = 0x90;  // no overlong forms
    } else if (c >= 0xF1 && c <= 0xF3) {
      length = 4;
    } else if (c == 0xF4) {
      length = 4, high = 0x8F;  // nothing above U+10FFFF
    } else {
      // Stray continuation bytes, C0, C1 and anything from F5 up cannot begin a sequence.
      return i;
    }
    if (i + 1 >= n || p[i + 1] < low || p[i + 1] > high) return i;
    for (std::size_t k = 2; k < length; ++k) {
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return i;
    }
    i += length;
  }
  return n;
}

// Zeroed, so that whole 16-byte blocks past len_ read defined bytes.
CsvReader::CsvReader(FileHandle file, Options options)
    : file_(std::move(file)),
      options_(options),
      buffer_(std::make_unique<char[]>(kBufferSize)),
      field_ends_(std::make_unique<std::uint64_t[]>(kBufferSize / 64)),
      non_ascii_(std::make_unique<std::uint64_t[]>(kBufferSize / 64)) {}

// Replaces the whole buffer, so call it only when pos_ has reached len_; unread bytes would be
// lost. Adding the old length first keeps buffer_offset_ + pos_ equal to the position in the file.
bool CsvReader::fill() {
  // The end is remembered, so a terminal or pipe is not read again after it has reported the end
  // once.
  if (eof_) return false;
  buffer_offset_ += len_;
  pos_ = len_ = 0;
  // The bitmaps describe the bytes that are about to be overwritten.
  indexed_ = false;
  len_ = read(0);
  if (len_ == 0) eof_ = true;
  return len_ != 0;
}

// Up to one read's bytes at buffer_[at]; 0 at the end of the file.
std::size_t CsvReader::read(std::size_t at) {
  check_stop(options_.stop);
  const std::size_t room = kBufferSize - at;
  // Subtracting 1 makes a read_size of 0 wrap to the largest value, so 0 means as much as fits.
  // Otherwise the smaller of read_size and room is taken.
  const std::size_t want = options_.read_size - 1 < room ? options_.read_size : room;
  if (options_.wait_readable) wait_readable();
  for (;;) {
    const ssize_t n = ::read(file_.get(), buffer_.get() + at, want);
    if (n >= 0) return static_cast<std::size_t>(n);
    // A non-blocking descriptor has no data yet: wait for some instead of failing or taking it for
    // the end.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_readable();
    } else if (errno != EINTR) {
      raise_os_error(errno);
    }
  }
}

void CsvReader::wait_readable() const {
  pollfd target{file_.get(), POLLIN, 0};
  // With a stop token the wait wakes at intervals to look at it; without one it lasts until input
  // arrives.
  const int timeout = options_.stop != nullptr ? kWaitSliceMs : -1;
  for (;;) {
    // Readable, hung up or in error: the read that follows tells which.
    const int ready = ::poll(&target, 1, timeout);
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) raise_os_error(errno);
    check_stop(options_.stop);
  }
}

void CsvReader::check_record_length(const CsvRecord& record) const {
  // Called with the buffer used up, or with the record just complete.
  const std::uint64_t length = buffer_offset_ + pos_ - record.offset;
  if (length <= kMaxRecordBytes) return;
  raise_error_value("record too long: more than " +
                        std::to_string(kMaxRecordBytes) + " bytes in record " +
                        std::to_string(records_ + 1) + " at line " +
                        std::to_string(record.line) + ", byte offset " +
                        std::to_string(record.offset),
                    where(record) + ": a record longer than " +
                        std::to_string(kMaxRecordBytes) + " bytes");
}

// Returns false only when nothing but empty lines is left; bad input and read errors are thrown.
bool CsvReader::next(CsvRecord& record) {
  record.clear();
  if (!started_) {
    // The byte-order mark counts only as the file's first three bytes.
    started_ = true;
    // One read may bring fewer than three bytes, as from a pipe. Reading at len_ appends to them,
    // where fill() would discard them.
    while (len_ < 3 && !eof_) {
      const std::size_t n = read(len_);
      if (n == 0) eof_ = true;
      len_ += n;
    }
    if (len_ >= 3 && std::memcmp(buffer_.get(), "\xEF\xBB\xBF", 3) == 0) {
      pos_ = 3;
    }
  }

  // Empty lines before the record.
  for (;;) {
    if (pos_ == len_ && !fill()) return false;
    const char c = buffer_[pos_];
    if (c != '\n' && c != '\r') break;
    // CR, LF and CRLF each count as one line break. after_cr_ outlives the call and the buffer, so
    // when a record ended at the CR of a CRLF, the LF is skipped here without being counted again.
    if (c == '\r' || !after_cr_) ++line_;
    after_cr_ = c == '\r';
    ++pos_;
  }
  after_cr_ = false;
  // Taken before parsing, so a quoted record spanning several lines is reported at its first line.
  record.offset = buffer_offset_ + pos_;
  record.line = line_;
  // When this fails it has moved neither pos_ nor line_, so the state machine starts again at the
  // record's first byte.
  if (options_.in_place && next_in_place(record)) return true;

  State state = State::kStartField;
  for (;;) {
    if (pos_ == len_) {
      // Checking at each buffer end stops an overlong record, such as one with an unclosed quote,
      // before the rest of the file is copied into memory.
      check_record_length(record);
      if (!fill()) break;
    }
    const char* buf = buffer_.get();
    switch (state) {
      case State::kStartField:
        if (buf[pos_] == '"') {
          ++pos_;
          state = State::kInQuoted;
          continue;
        }
        state = State::kInField;
        [[fallthrough]];
      case State::kInField: {
        const std::size_t start = pos_;
        while (pos_ < len_ && !kFieldEnd[static_cast<unsigned char>(buf[pos_])]) {
          ++pos_;
        }
        record.bytes_.append(buf + start, pos_ - start);
        // The field may go on in the next buffer, so the state stays and the loop refills.
        if (pos_ == len_) continue;
        const char c = buf[pos_++];
        record.end_field();
        if (c == ',') {
          state = State::kStartField;
          continue;
        }
        ++line_;
        after_cr_ = c == '\r';
        return finish_copied(record);
      }
      case State::kInQuoted: {
        const std::size_t start = pos_;
        while (pos_ < len_ && buf[pos_] != '"') {
          const char c = buf[pos_++];
          // Line breaks inside quotes are data but still advance the line count, with CRLF counted
          // once even when split between two buffers.
          if (c == '\r' || (c == '\n' && !after_cr_)) ++line_;
          after_cr_ = c == '\r';
        }
        record.bytes_.append(buf + start, pos_ - start);
        if (pos_ == len_) continue;
        ++pos_;  // the quote closes the field or starts a doubled quote
        after_cr_ = false;
        state = State::kAfterQuote;
        continue;
      }
      // A second quote stands for one literal quote and reopens the field: "a""b" reads as a"b.
      case State::kAfterQuote: {
        const char c = buf[pos_];
        if (c == '"') {
          record.bytes_.push_back('"');
          ++pos_;
          state = State::kInQuoted;
          continue;
        }
        if (c == ',') {
          record.end_field();
          ++pos_;
          state = State::kStartField;
          continue;
        }
        if (c == '\r' || c == '\n') {
          record.end_field();
          ++pos_;
          ++line_;
          after_cr_ = c == '\r';
          return finish_copied(record);
        }
        // pos_ stays put so that kInField handles this byte itself: "ab"c reads as abc.
        state = State::kInField;  // trailing bytes are plain data
        continue;
      }
    }
  }
  // End of the file: the open record ends here, an unclosed quote included.
  record.end_field();
  return finish_copied(record);
}

// Builds one bit per buffered byte: bit k of word w stands for byte w * 64 + k. Whole words are
// computed even when len_ ends inside one, and the surplus bits are cleared at the end.
void CsvReader::index_buffer() noexcept {
  const std::size_t words = (len_ + 63) / 64;
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.get());
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t ends = 0, high = 0;
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (int k = 0; k < 4; ++k) {
      const __m128i block = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(bytes + w * 64 + k * 16));
      const __m128i stop = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(block, comma), _mm_cmpeq_epi8(block, cr)),
          _mm_cmpeq_epi8(block, lf));
      // The cast to 16 bits drops any sign extension before widening, so a block cannot disturb
      // the bits of its neighbours.
      ends |= static_cast<std::uint64_t>(
                  static_cast<std::uint16_t>(_mm_movemask_epi8(stop)))
              << (k * 16);
      // movemask collects the top bit of each byte, which is set exactly for non-ASCII bytes.
      high |= static_cast<std::uint64_t>(
                  static_cast<std::uint16_t>(_mm_movemask_epi8(block)))
              << (k * 16);
    }
#else
    for (std::size_t k = 0; k < 64; ++k) {
      const unsigned char c = bytes[w * 64 + k];
      ends |= static_cast<std::uint64_t>(kFieldEnd[c]) << k;
      high |= static_cast<std::uint64_t>(c >> 7) << k;
    }
#endif
    field_ends_[w] = ends;
    non_ascii_[w] = high;
  }
  // Bytes past len_ are stale: unmark them.
  if (const std::size_t tail = len_ % 64; tail != 0) {
    // With len_ 70 there are two words and a tail of 6, so the last word keeps its lowest six
    // bits.
    const std::uint64_t keep = (std::uint64_t{1} << tail) - 1;
    field_ends_[words - 1] &= keep;
    non_ascii_[words - 1] &= keep;
  }
  indexed_ = true;
}

// Returns the first separator at or after pos, or len_ when none is left. pos must be below len_,
// or the first word read could lie past those indexed. For pos 70 the search starts in word 1 with
// its lowest six bits masked off.
inline std::size_t CsvReader::next_field_end(std::size_t pos) const noexcept {
  std::size_t w = pos / 64;
  std::uint64_t bits = field_ends_[w] & (~std::uint64_t{0} << (pos % 64));
  const std::size_t words = (len_ + 63) / 64;
  while (bits == 0) {
    if (++w == words) return len_;
    bits = field_ends_[w];
  }
  return w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
}

bool CsvReader::any_non_ascii(std::size_t begin, std::size_t end) const noexcept {
  // Whole words, the first and last cut to the range.
  for (std::size_t w = begin / 64; w * 64 < end; ++w) {
    std::uint64_t bits = non_ascii_[w];
    if (w == begin / 64) bits &= ~std::uint64_t{0} << (begin % 64);
    // Applies only when end falls inside this word, so end % 64 is not 0 here. For the range 60 to
    // 70, word 0 keeps bits 60 to 63 and word 1 bits 0 to 5.
    if ((w + 1) * 64 > end) bits &= (std::uint64_t{1} << (end % 64)) - 1;
    if (bits != 0) return true;
  }
  return false;
}

// Succeeds only if the line break ending the record is already buffered and no field starts with a
// quote. A last line without a line break therefore goes to the copying path.
inline bool CsvReader::next_in_place(CsvRecord& record) {
  if (!indexed_) index_buffer();
  const char* const buf = buffer_.get();
  const std::size_t start = pos_;
  std::size_t p = start;
  for (;;) {
    if (p == len_ || buf[p] == '"') break;  // quoted, or may go on in the next read
    p = next_field_end(p);
    if (p == len_) break;
    const char c = buf[p];
    // Ends count from the record's start: "ab,c" and a line break give 2 and 4. gap_ is 1 because
    // the separators still lie between the slices; copied fields have none, hence 0 there.
    record.ends_.push_back(p - start);
    ++p;
    if (c == ',') continue;
    ++line_;
    after_cr_ = c == '\r';
    pos_ = p;
    record.base_ = buf + start;
    record.gap_ = 1;
    return finish(record, !any_non_ascii(start, p));
  }
  // Drops the ends found so far, or the copying path would add its own after them.
  record.ends_.clear();
  return false;
}

bool CsvReader::finish_copied(CsvRecord& record) {
  check_record_length(record);
  // Taken only now because appending to bytes_ can move its storage.
  record.base_ = record.bytes_.data();
  record.gap_ = 0;
  return finish(record, all_ascii(record.bytes_));
}

bool CsvReader::finish(CsvRecord& record, bool ascii) {
  record.number = ++records_;
  // 0 means that no record has been seen yet; the first one sets the count that later ones must
  // match.
  if (expected_fields_ == 0) {
    expected_fields_ = record.size();
  } else if (record.size() != expected_fields_) {
    raise_record_error(record);
  }
  // Pure ASCII is valid UTF-8, so the slower check is skipped for it.
  if (!ascii) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      const std::string_view field = record.field(i);
      if (utf8_valid_up_to(field) != field.size()) raise_record_error(record);
    }
  }
  return true;
}

std::string CsvReader::where(const CsvRecord& record) const {
  return (path_.empty() ? std::string("line ") : path_ + ':') +
         std::to_string(record.line);
}

// Repeats the tests of finish() in the same order to find out which one failed, so a check added
// there needs its message here.
void CsvReader::raise_record_error(const CsvRecord& record) {
  const std::string where = " of record " + std::to_string(record.number) +
                            " at line " + std::to_string(record.line) +
                            ", byte offset " + std::to_string(record.offset);
  if (record.size() != expected_fields_) {
    raise_error_value("unequal field counts: expected " +
                          std::to_string(expected_fields_) +
                          " fields but found " + std::to_string(record.size()) +
                          where,
                      this->where(record) + ": " +
                          std::to_string(record.size()) +
                          " fields where the first record has " +
                          std::to_string(expected_fields_));
  }
  for (std::size_t i = 0; i < record.size(); ++i) {
    const std::string_view field = record.field(i);
    const std::size_t valid = utf8_valid_up_to(field);
    if (valid != field.size()) {
      raise_error_value("invalid UTF-8 in field " + std::to_string(i + 1) +
                            " (at byte " + std::to_string(valid) +
                            " of the field)" + where,
                        this->where(record) + ": not valid UTF-8");
    }
  }
  raise_fault("record check failed without a cause");
}

CsvReader read_file(std::string_view path, const StopToken* stop) {
  std::string c_path(path);
  int err = EINVAL;  // a path with a NUL byte cannot reach the OS
  if (c_path.find('\0') == std::string::npos) {
    int fd;
    do {
      // Non-blocking: opening a FIFO would wait for a writer, uninterruptibly.
      fd = ::open(c_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      // Takes ownership at once, so the descriptor is closed if a later step throws.
      FileHandle file(fd);
      struct stat info {};
      CsvReader::Options options;
      options.stop = stop;
      // A regular file is always readable (and ignores O_NONBLOCK); anything
      // else is waited for, which also keeps a FIFO without a writer from
      // reading as empty.
      options.wait_readable = ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode);
      CsvReader reader(std::move(file), options);
      // Moved only on success; the failure message below still needs the path.
      reader.path_ = std::move(c_path);
      return reader;
    }
    // Saved before another call can overwrite errno.
    err = errno;
  }
  raise_fault("Failed to open file: " + c_path + " " + os_error_text(err));
}

}  // namespace velmora
