// Names that become one component of a file path (a strategy name as a folder or file
// name) are checked before any file is touched, so that no name can climb out of the
// folder it is meant for.
#pragma once

#include <string_view>

#include "host/error.hpp"
#include "host/value.hpp"

namespace host {

// One path component that stays where it is put: not empty, not "." or "..", no "/" and
// no NUL (which would cut the path short).
inline bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A plain component that a user names (a strategy name), with no control character
// either. Anything else fails with a ValueError that names `what`.
inline void check_plain_name(std::string_view what, std::string_view name) {
  bool plain = is_plain_name(name);
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) plain = false;
  }
  if (!plain) {
    throw ValueError("{} {} is not one plain file name (no \"/\", not \".\" or \"..\", no control characters)", what,
                     Value(name).py_repr());
  }
}

}  // namespace host
