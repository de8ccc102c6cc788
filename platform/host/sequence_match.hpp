// The gestalt similarity of two texts, character by character (code points): twice the
// characters of their matching blocks over their total length, with the automatic junk
// rule for a second text of 200 characters or more, so that a typed name is scored the
// way the host runtime's sequence matcher scores it.
#pragma once

#include <string_view>

namespace host {

// 1.0 when both are empty. Bytes that are no UTF-8 count as one character each.
double similarity_ratio(std::string_view a, std::string_view b);

}  // namespace host
