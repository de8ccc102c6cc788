// UTF-8 decoding and validity, for the text forms, the JSON writer and the readers of
// files and keys that the host runtime would decode as text and reject when invalid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// Decodes the code point at `pos` and moves `pos` past it. An ill-formed sequence
// (overlong form, surrogate, above U+10FFFF, cut short) gives -1 and moves one byte.
int32_t next_code_point(std::string_view text, size_t& pos);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Characters as the host runtime counts them; a stray byte counts as one.
size_t code_point_count(std::string_view text);

// The bytes where the first `count` characters of `text` end (all of it when shorter).
size_t code_point_prefix(std::string_view text, size_t count);

// Appends the UTF-8 form of a code point up to U+10FFFF.
void append_utf8(uint32_t code_point, std::string& out);

}  // namespace host
