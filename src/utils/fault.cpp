/*
 * Throws every fault through a few helpers that fix the message wording. A note travels as a
 * separate argument, leaving the message itself unchanged, and `where` is handed on rather than
 * taken here.
 */
#include "utils/fault.hpp"

namespace velmora {

void raise_fault(std::string message, std::source_location where) {
  throw Fault(std::move(message), where);
}

void raise_missing_value(std::source_location where) {
  throw Fault(std::string(kMissingValueMessage), where);
}

void raise_missing_value(std::string note, std::source_location where) {
  throw Fault(std::string(kMissingValueMessage), std::move(note), where);
}

namespace {

// Puts the rendering after the fixed text: "x" gives kErrorValueMessage followed by ": x".
std::string error_value_message(std::string_view rendering) {
  std::string message(kErrorValueMessage);
  message += ": ";
  message += rendering;
  return message;
}

}  // namespace

void raise_error_value(std::string_view rendering, std::source_location where) {
  throw Fault(error_value_message(rendering), where);
}

void raise_error_value(std::string_view rendering, std::string note,
                       std::source_location where) {
  throw Fault(error_value_message(rendering), std::move(note), where);
}

}  // namespace velmora
