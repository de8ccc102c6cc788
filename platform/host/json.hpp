// JSON exactly as the host runtime's default writer writes it (", " and ": ", ASCII with
// \uXXXX escapes, NaN and Infinity tokens, floats as repr), and its reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/value.hpp"

namespace host {

// Spaced is the host runtime's default layout; Compact has no blanks ("," and ":"), as
// its writer gives with separators=(",", ":").
enum class JsonLayout { Spaced, Compact };

// Fails with a TypeError for bytes and date-times ("Object of type bytes is not JSON
// serializable") and a ValueError for a text that is not valid UTF-8.
std::string json_dumps(const Value& value, JsonLayout layout = JsonLayout::Spaced);
// json_dumps appended to `out`, for a writer that builds one large document; after a
// failure `out` holds part of the text.
void json_append(std::string& out, const Value& value, JsonLayout layout = JsonLayout::Spaced);

// Reads one JSON document. Numbers without a fraction or exponent become ints (a
// ValueError when they do not fit 64 bits), others floats; NaN, Infinity and -Infinity
// are read; a repeated key keeps its first place and its last value. Fails with a
// ValueError naming the position of the first fault; a document that is not valid UTF-8
// fails with a ValueError before it is read.
Value json_loads(std::string_view text);
// json_loads of a text known to be well-formed UTF-8, such as decode_text's: the check
// before reading, a pass over the whole document, is left out. Any other text may be
// read into texts that are not UTF-8.
Value json_loads_valid_utf8(std::string_view text);

// Reads documents one after another as json_loads does, such as the lines of a log: each
// object is made with room for as many items as the previous document's object at its
// depth had, so that documents of one shape allocate each object once.
class JsonLinesReader {
 public:
  Value read(std::string_view text);

 private:
  std::vector<size_t> item_counts_;
};

}  // namespace host
