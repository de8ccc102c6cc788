// Small text helpers of the host runtime's str type, written once for every reader of
// names, headers and numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// str.split with a separator: "a.b" gives ["a", "b"], "" gives [""], "a." gives ["a", ""].
std::vector<std::string> split(std::string_view text, char separator);

// The ASCII blanks the runtime's number readers strip: space, \t, \n, \v, \f, \r.
bool is_ascii_space(char c);
std::string_view strip_ascii_space(std::string_view text);

// str.isspace of one code point: the ASCII blanks, \x1c-\x1f and the Unicode spaces
// (U+0085, U+00A0, U+3000, ...).
bool is_space(int32_t code_point);
// str.strip(): drops every leading and trailing code point that is_space accepts. A
// byte that is not well-formed UTF-8 is kept.
std::string_view strip(std::string_view text);

// ASCII case mapping; other bytes are kept as they are.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The value 0-9 of a Unicode decimal digit (category Nd: '7', '７', '٧', ...), else -1.
int decimal_value(int32_t code_point);

}  // namespace host
