// UTF-8 decoding and validity, for the text forms, the JSON writer and the readers of
// files and keys that the host runtime would decode as text and reject when invalid.
#pragma once

#include <cstdint>
#include <string_view>

namespace host {

// Decodes the code point at `pos` and moves `pos` past it. An ill-formed sequence
// (overlong form, surrogate, above U+10FFFF, cut short) gives -1 and moves one byte.
int32_t next_code_point(std::string_view text, size_t& pos);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace host
