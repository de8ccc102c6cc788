// Texts (held as UTF-8) turned into the bytes of a named character encoding and back,
// through iconv, with the host runtime's refusals: "utf-8", "gbk" and the other names
// iconv knows, in any case. "gbk" and "gb2312" are decoded through a table of iconv's own
// mapping (host/double_byte_table.hpp), which leaves only a fault for iconv to name.
#pragma once

#include <string>
#include <string_view>

namespace host {

// True for the names of UTF-8 ("utf-8", "UTF8", "utf_8").
bool is_utf8_name(std::string_view encoding);

// The bytes of the UTF-8 `text` in `encoding`. A character the encoding cannot express,
// or text that is not UTF-8, fails with a ValueError naming the position; a name no
// encoding carries fails with a LookupError "unknown encoding: NAME".
std::string encode_text(std::string_view text, std::string_view encoding);

// The UTF-8 text that `bytes` hold in `encoding`; bytes that are not valid there fail
// with a ValueError naming the position, an unknown name as for encode_text. The text
// is always well-formed UTF-8.
std::string decode_text(std::string_view bytes, std::string_view encoding);

}  // namespace host
