// Names that become one component of a file path (a strategy name as a folder or file
// name) are checked before any file is touched, so that no name can climb out of the
// folder it is meant for.
#pragma once

#include <string_view>

#include "host/error.hpp"
#include "host/value.hpp"

namespace host {

// One plain component: not empty, not "." or "..", no "/" and no control character.
// Anything else fails with a ValueError that names `what`.
inline void check_plain_name(std::string_view what, std::string_view name) {
  bool plain = !name.empty() && name != "." && name != "..";
  for (unsigned char c : name) {
    if (c == '/' || c < 0x20 || c == 0x7f) plain = false;
  }
  if (!plain) {
    throw ValueError("{} {} is not one plain file name (no \"/\", not \".\" or \"..\", no control characters)", what,
                     Value(name).py_repr());
  }
}

}  // namespace host
