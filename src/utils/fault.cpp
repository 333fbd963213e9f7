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

void raise_error_value(std::string_view rendering, std::source_location where) {
  std::string message(kErrorValueMessage);
  message += ": ";
  message += rendering;
  throw Fault(std::move(message), where);
}

}  // namespace velmora
