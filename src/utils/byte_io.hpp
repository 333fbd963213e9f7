// The byte layout of the states velmora writes (an index, a calibration):
// native-order values, arrays as a 64-bit count followed by the items, a
// text as an array of char.  The reader is for bytes from anywhere (a
// pickle is data a user hands in): every read is bounded by the bytes
// left, and a count is checked against them before anything is allocated.
// What it finds wrong goes to `fail`, which throws the caller's refusal.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class ByteWriter {
 public:
  template <typename T>
  void put(T value) {
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  template <typename T>
  void put_array(std::span<const T> values) {
    put<std::uint64_t>(values.size());
    if (!values.empty()) {  // an empty span may have no address
      bytes_.append(reinterpret_cast<const char*>(values.data()),
                    values.size_bytes());
    }
  }
  void put_text(std::string_view text) {
    put_array(std::span<const char>(text.data(), text.size()));
  }
  std::string take() && { return std::move(bytes_); }

 private:
  std::string bytes_;
};

class ByteReader {
 public:
  // `fail` must throw.
  using Fail = void (*)(std::string_view what);

  ByteReader(std::string_view bytes, Fail fail) : bytes_(bytes), fail_(fail) {}

  template <typename T>
  T get() {
    T value;
    std::memcpy(&value, take(sizeof value).data(), sizeof value);
    return value;
  }
  // A count of items of at least `item_size` bytes each, which the bytes
  // left must be able to hold.
  std::uint64_t get_count(std::size_t item_size) {
    const std::uint64_t count = get<std::uint64_t>();
    if (count > bytes_.size() / item_size) {
      fail("a count of " + std::to_string(count) +
           " items, more than the bytes left can hold");
    }
    return count;
  }
  template <typename T>
  std::vector<T> get_array() {
    const std::uint64_t count = get_count(sizeof(T));
    std::vector<T> values(count);
    if (count != 0) {  // no copy to the null data of an empty vector
      std::memcpy(values.data(), take(count * sizeof(T)).data(),
                  count * sizeof(T));
    }
    return values;
  }
  std::string_view get_text() { return take(get_count(1)); }
  bool at_end() const noexcept { return bytes_.empty(); }
  std::string_view rest() const noexcept { return bytes_; }

  [[noreturn]] void fail(const std::string& what) const {
    fail_(what);
    std::terminate();  // `fail` broke its contract
  }

 private:
  std::string_view take(std::uint64_t n) {
    if (n > bytes_.size()) fail("it ends early");
    const std::string_view out = bytes_.substr(0, n);
    bytes_.remove_prefix(n);
    return out;
  }

  std::string_view bytes_;
  Fail fail_;
};

}  // namespace velmora
