// The engine's translation of a message text. This engine carries no catalogue of its
// own: a text reads as it is written.
#pragma once

#include <string>
#include <string_view>

namespace ztquant {

inline std::string gettext(std::string_view text) { return std::string(text); }

}  // namespace ztquant
