// The engine's checks of strategy API arguments: `verify_that(name)` names the argument,
// and each check raises a ZTInvalidArgument naming the calling function.
#pragma once

#include <string>
#include <string_view>

#include "host/value.hpp"

namespace ztquant {

class ArgumentChecker {
 public:
  explicit ArgumentChecker(std::string arg_name) : arg_name_(std::move(arg_name)) {}

  // `_is_valid_instrument`: a code (text) that the run's data proxy knows.
  void is_valid_instrument(std::string_view func_name, const host::Value& value) const;

 private:
  std::string arg_name_;
};

inline ArgumentChecker verify_that(std::string arg_name) { return ArgumentChecker(std::move(arg_name)); }

}  // namespace ztquant
