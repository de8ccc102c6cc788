// Error kinds of the host runtime, so that callers can tell a missing key from a bad
// value the way strategy code expects, and messages reach users unchanged.
#pragma once

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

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

// Formatting constructors, one per kind: `throw host::ValueError("year {} is out of
// range", year);`. A single argument is the message as it stands (no braces read).
#define HOST_ERROR_MAKER(KIND)                                                    \
  inline Error KIND(std::string message) {                                        \
    return Error(ErrorKind::KIND, std::move(message));                            \
  }                                                                               \
  template <class... Args>                                                        \
    requires(sizeof...(Args) > 0)                                                 \
  Error KIND(fmt::format_string<Args...> pattern, Args&&... args) {               \
    return Error(ErrorKind::KIND, fmt::format(pattern, std::forward<Args>(args)...)); \
  }
HOST_ERROR_MAKER(Exception)
HOST_ERROR_MAKER(LookupError)
HOST_ERROR_MAKER(KeyError)
HOST_ERROR_MAKER(IndexError)
HOST_ERROR_MAKER(ValueError)
HOST_ERROR_MAKER(TypeError)
HOST_ERROR_MAKER(ZeroDivisionError)
HOST_ERROR_MAKER(OverflowError)
HOST_ERROR_MAKER(AttributeError)
HOST_ERROR_MAKER(NotImplementedError)
HOST_ERROR_MAKER(RuntimeError)
HOST_ERROR_MAKER(OSError)
HOST_ERROR_MAKER(FileNotFoundError)
HOST_ERROR_MAKER(APIException)
HOST_ERROR_MAKER(TradeException)
HOST_ERROR_MAKER(OrderException)
HOST_ERROR_MAKER(ZTInvalidArgument)
#undef HOST_ERROR_MAKER

// The host runtime's standard phrasings, written once.
// "'TickObject' object has no attribute 'foo'"
Error no_attribute(std::string_view type_name, std::string_view attribute);
// "cannot convert float NaN to integer" / "cannot convert float infinity to integer"
Error float_to_int_error(double value);

}  // namespace host
