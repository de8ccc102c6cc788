// Error kinds of the host runtime, so that callers can tell a missing key from a bad
// value the way strategy code expects, and messages reach users unchanged.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace host {

enum class ErrorKind {
  Exception,
  LookupError,
  KeyError,
  IndexError,
  ValueError,
  TypeError,
  ZeroDivisionError,
  OverflowError,
  AttributeError,
  NotImplementedError,
  RuntimeError,
  OSError,
  FileNotFoundError,
  APIException,
  TradeException,
  OrderException,
  ZTInvalidArgument,
};

// The host runtime's class name of a kind: "KeyError", "ZTInvalidArgument".
std::string_view kind_name(ErrorKind kind);

// The kind a kind derives from (KeyError -> LookupError); Exception is the root.
ErrorKind parent_kind(ErrorKind kind);

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message);

  ErrorKind kind() const noexcept { return kind_; }
  // True when this error is of `kind` or of a kind derived from it.
  bool is(ErrorKind kind) const noexcept;

 private:
  ErrorKind kind_;
};

}  // namespace host
