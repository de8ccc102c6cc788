/*
 * Gives the error kinds their names and their hierarchy, which is held in a switch and not in C++
 * classes, since one Error type carries them all. Error::is climbs that switch from an error's own
 * kind to the root, so a handler asking for LookupError also accepts a KeyError.
 */
#include "host/error.hpp"

namespace host {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Exception: return "Exception";
    case ErrorKind::LookupError: return "LookupError";
    case ErrorKind::KeyError: return "KeyError";
    case ErrorKind::IndexError: return "IndexError";
    case ErrorKind::ValueError: return "ValueError";
    case ErrorKind::TypeError: return "TypeError";
    case ErrorKind::ZeroDivisionError: return "ZeroDivisionError";
    case ErrorKind::OverflowError: return "OverflowError";
    case ErrorKind::AttributeError: return "AttributeError";
    case ErrorKind::NotImplementedError: return "NotImplementedError";
    case ErrorKind::RuntimeError: return "RuntimeError";
    case ErrorKind::OSError: return "OSError";
    case ErrorKind::FileNotFoundError: return "FileNotFoundError";
    case ErrorKind::APIException: return "APIException";
    case ErrorKind::TradeException: return "TradeException";
    case ErrorKind::OrderException: return "OrderException";
    case ErrorKind::ZTInvalidArgument: return "ZTInvalidArgument";
  }
  return "Exception";
}

ErrorKind parent_kind(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::KeyError:
    case ErrorKind::IndexError: return ErrorKind::LookupError;
    case ErrorKind::NotImplementedError: return ErrorKind::RuntimeError;
    case ErrorKind::FileNotFoundError: return ErrorKind::OSError;
    // Exception comes out as its own parent, so a loop over parents has to stop there by itself.
    default: return ErrorKind::Exception;
  }
}

Error::Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

bool Error::is(ErrorKind kind) const noexcept {
  for (ErrorKind k = kind_;; k = parent_kind(k)) {
    // Compared before the root test, so that asking for Exception is true of every error.
    if (k == kind) return true;
    if (k == ErrorKind::Exception) return false;
  }
}

Error no_attribute(std::string_view type_name, std::string_view attribute) {
  return AttributeError("'{}' object has no attribute '{}'", type_name, attribute);
}

Error float_to_int_error(double value) {
  // NaN is the one value unequal to itself; negative infinity is worded as plain infinity.
  return ValueError("cannot convert float {} to integer", value != value ? "NaN" : "infinity");
}

}  // namespace host
