// Streaming reader of comma-separated text files.
//
// Format: comma separator; a field that starts with a double quote is quoted
// (commas and line breaks inside are data, "" is one quote, bytes after the
// closing quote are appended as plain data, an unclosed quote runs to the end
// of the file); records end at CR, LF or CR LF; empty lines are skipped;
// nothing is trimmed; there is no header and no comment syntax; a UTF-8
// byte-order mark is skipped at the very start of the file only.  Every
// record must be valid UTF-8 and have as many fields as the first record.
//
// The file is read through an 8 KiB buffer and closed when the reader goes.
//
// Endless input is bounded both ways.  A record longer than kMaxRecordBytes
// (a runaway line, an unclosed quote, /dev/zero) is a fault, so memory stays
// small whatever the file holds.  And a reader made with a StopToken checks
// it before every read and, while a pipe, FIFO or device has nothing to
// read, every 100 ms: such files are opened non-blocking and waited for
// with poll(), so even a FIFO that no writer ever opens, or a writer that
// stalls, cannot keep a stopped reader from ending.  A stopped reader
// throws Cancelled.
#pragma once

#include "utils/stop_token.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// Owns an open file descriptor.
class FileHandle {
 public:
  FileHandle() noexcept = default;
  explicit FileHandle(int fd) noexcept : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }

  int get() const noexcept { return fd_; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close() noexcept;

 private:
  int fd_ = -1;
};

// One record: its fields, either back to back in the record's own storage or,
// when the record lies unquoted within one read of the file, in place in the
// reader's buffer, one separator byte apart.  Valid until the next read.
class CsvRecord {
 public:
  std::size_t size() const noexcept { return ends_.size(); }
  std::string_view field(std::size_t i) const noexcept {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1] + gap_;
    return std::string_view(base_ + begin, ends_[i] - begin);
  }

  // Where the record starts: byte offset in the file (from 0), line and
  // record number (both from 1).
  std::uint64_t offset = 0;
  std::uint64_t line = 0;
  std::uint64_t number = 0;

 private:
  friend class CsvReader;
  void clear() {
    bytes_.clear();
    ends_.clear();
  }
  void end_field() { ends_.push_back(bytes_.size()); }

  const char* base_ = nullptr;
  std::size_t gap_ = 0;  // bytes between one field's end and the next's start
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

class CsvReader {
 public:
  static constexpr std::size_t kBufferSize = 8 * 1024;
  // The longest record read, line break included: 16 MiB, some 100,000
  // times the longest row of real association or closure files.
  static constexpr std::size_t kMaxRecordBytes = std::size_t{16} << 20;

  // How the reader goes about its work; the defaults are what files get.
  // Tests and fuzzing switch the in-place path off, or read in small pieces,
  // to compare the paths on the same input (fuzz/reader_fuzzer.cpp).
  struct Options {
    bool in_place = true;                // unquoted records read in place
    std::size_t read_size = kBufferSize;  // bytes asked of each read, 1..8 KiB
    const StopToken* stop = nullptr;      // checked before every read
    // Wait with poll() until the file is readable before each read: files
    // opened non-blocking (pipes, FIFOs, devices) need it.
    bool wait_readable = false;
  };

  explicit CsvReader(FileHandle file) : CsvReader(std::move(file), Options{}) {}
  CsvReader(FileHandle file, Options options);
  CsvReader(CsvReader&&) noexcept = default;
  CsvReader& operator=(CsvReader&&) noexcept = default;

  // Reads the next record; false at the end of the file.  A read error, a
  // record that is not valid UTF-8, one longer than kMaxRecordBytes or one
  // with a field count unlike the first record's is a fault with the
  // error-value message.
  bool next(CsvRecord& record);

  // The file's path as given to read_file (empty for a reader made from a
  // handle), and "PATH:LINE" for a record's line, to locate faults in
  // their notes.
  const std::string& path() const noexcept { return path_; }
  std::string where(const CsvRecord& record) const;

 private:
  enum class State { kStartField, kInField, kInQuoted, kAfterQuote };

  bool fill();  // false at the end of the file
  // Marks the bytes of buffer_[0, len_) that end an unquoted field, and
  // those that are not ASCII.
  void index_buffer() noexcept;
  // The first marked field end at or after `pos`, or len_.
  std::size_t next_field_end(std::size_t pos) const noexcept;
  // Whether a byte of buffer_[begin, end) is not ASCII.
  bool any_non_ascii(std::size_t begin, std::size_t end) const noexcept;
  // Reads a record that starts at pos_ if it is unquoted and ends (line break
  // included) before len_; otherwise consumes nothing and returns false.
  bool next_in_place(CsvRecord& record);
  // Numbers and checks a complete record; `ascii` when its bytes are known
  // to be ASCII.
  bool finish(CsvRecord& record, bool ascii);
  bool finish_copied(CsvRecord& record);  // a record built in its own storage
  [[noreturn]] void raise_record_error(const CsvRecord& record);
  // Faults when the record begun at `record.offset` has outgrown
  // kMaxRecordBytes by pos_.
  void check_record_length(const CsvRecord& record) const;
  void wait_readable() const;  // until a read will not block

  std::size_t read(std::size_t at);  // appends one read at buffer_[at]

  friend CsvReader read_file(std::string_view path, const StopToken* stop);

  FileHandle file_;
  std::string path_;
  Options options_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
  // Bit per buffer byte (valid while indexed_): field ends, non-ASCII bytes.
  std::unique_ptr<std::uint64_t[]> field_ends_;
  std::unique_ptr<std::uint64_t[]> non_ascii_;
  bool indexed_ = false;
  std::uint64_t line_ = 1;
  std::uint64_t records_ = 0;
  std::size_t expected_fields_ = 0;  // 0 until the first record
  bool started_ = false;             // the byte-order mark check is done
  bool after_cr_ = false;            // the last byte consumed was a CR
  bool eof_ = false;
};

// Opens `path` for reading, a file that is not a regular file non-blocking
// (so that opening a FIFO does not wait for its writer: the reads do).
// Failure (including a path with a NUL byte) is a fault "Failed to open
// file: <path> <OS error text> (os error N)".  Faults of the records read
// name the file and line in their note.  With `stop`, the reader stops with
// Cancelled soon after a stop is requested, even while it waits.
CsvReader read_file(std::string_view path, const StopToken* stop = nullptr);

// The first byte of `text` that is not part of valid UTF-8, or text.size().
std::size_t utf8_valid_up_to(std::string_view text) noexcept;

}  // namespace velmora
