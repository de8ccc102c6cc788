// A table-driven reader of the double-byte Chinese encodings, for the text codec's hot
// path: the local trading client and the quote service send megabytes of GBK and GB2312.
// The table is iconv's own mapping of every two-byte code, computed once at first use, so
// the reader gives what iconv gives code for code; ASCII runs are copied without a lookup.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

enum class DoubleByteFamily { Gbk, Gb2312 };

// The family that decodes exactly as iconv's converter of `encoding`, for the names read
// through a table ("gbk" and "gb2312" in any case); none for every other name.
std::optional<DoubleByteFamily> double_byte_family(std::string_view encoding);

// The UTF-8 text of `bytes`, or none when a byte is not part of a character the table
// holds: the caller then asks iconv, which names the fault.
std::optional<std::string> decode_double_byte(std::string_view bytes, DoubleByteFamily family);

}  // namespace host
