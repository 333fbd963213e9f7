// The one failure type of the native core.  Computations throw a Fault; the
// boundary of every Python entry point turns it into FaultException.
#pragma once

#include <source_location>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

// Fixed texts for the two runtime roles; every fault of that kind uses them.
inline constexpr std::string_view kMissingValueMessage =
    "a required value was missing";
inline constexpr std::string_view kErrorValueMessage =
    "a required result was an error";
// Used when something that is not a Fault (and carries no text) escapes.
inline constexpr std::string_view kGenericFaultMessage =
    "an internal fault occurred in native code";

class Fault : public std::exception {
 public:
  Fault(std::string message, std::source_location where)
      : message_(std::move(message)), where_(where) {}
  // `note` names the culprit (a missing term, the file it was looked up in);
  // it reaches Python as a PEP 678 note, so the fixed message stays as is.
  Fault(std::string message, std::string note, std::source_location where)
      : message_(std::move(message)), note_(std::move(note)), where_(where) {}

  // The whole text, embedded NUL bytes included (what() stops at the first).
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  // Empty when the fault names no culprit.
  const std::string& note() const noexcept { return note_; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::string message_;
  std::string note_;
  std::source_location where_;
};

// Data handed in by a caller and refused (bytes that are not a state the
// core can rebuild from): not a fault of the core, so the Python APIs beyond
// the eight functions raise ValueError for it.
class InvalidInput : public std::exception {
 public:
  explicit InvalidInput(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

[[noreturn]] void raise_fault(
    std::string message,
    std::source_location where = std::source_location::current());

// A required value (a map key, a first element) was absent.
[[noreturn]] void raise_missing_value(
    std::source_location where = std::source_location::current());
// The same, with a note naming what was missing (see Fault::note).
[[noreturn]] void raise_missing_value(
    std::string note,
    std::source_location where = std::source_location::current());

// An operation that must succeed reported an error; `rendering` describes it.
[[noreturn]] void raise_error_value(
    std::string_view rendering,
    std::source_location where = std::source_location::current());
// The same, with a note naming the culprit (see Fault::note).
[[noreturn]] void raise_error_value(
    std::string_view rendering, std::string note,
    std::source_location where = std::source_location::current());

}  // namespace velmora
