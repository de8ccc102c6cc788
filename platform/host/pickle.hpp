// The host runtime's pickle format: a protocol-4 writer for plain data that writes the
// very bytes the runtime's own `pickle.dumps` writes, and a reader restricted to plain
// data and the data frames that service replies carry.
//
// What the reader admits:
// - opcodes of protocols 0-4 that build plain data: none, booleans, integers (up to 64
//   bits), floats, text (valid UTF-8), bytes, tuples and lists (both read as lists), maps
//   with text keys, marks, memo puts and gets, frames, pop and dup; of protocols 0 and 1
//   their text forms too (the decimal INT and LONG lines, the float's repr, the
//   raw-unicode-escape text, the decimal memo keys), and their bytes, which the runtime
//   writes as a call of `_codecs.encode(text, "latin1")` or of `__builtin__.bytes()`: read
//   as bytes, never called (the STRING opcodes, which the runtime writes for no value,
//   are not read);
// - globals only from a fixed table, and of those only the ones a data frame of the
//   host's data-frame library (1.5, over its array library 1.24) is written with: the
//   frame, its block manager and blocks, the base, range, integer and date-time indexes,
//   the array library's arrays and element types, and `slice`;
// - data frames as the whole stream only, with columns of float64, int64, bool, object
//   (texts, with None or NaN as a missing cell) and datetime64[ns] (no time zone),
//   column labels that are texts, and an index of range, int64, text or datetime64[ns]
//   labels without a frequency.
// Anything else fails with a ValueError that names what was refused; lengths, the memo,
// the stack and the nesting depth are bounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "host/frame.hpp"
#include "host/value.hpp"

namespace host {

// Protocol 4 as the host runtime writes it (framing, memo puts, batching). Lists are
// written as lists; date-times are refused with a TypeError, being no plain data. Equal
// texts are written each time, as the runtime does for distinct text objects, except
// those the runtime keeps one object for: the empty text and each text of one character
// below U+0100 are written once and then as memo gets, and so are the empty bytes and
// each single byte.
std::string pickle_dumps(const Value& value);
// The same for a tuple of `items` (the runtime's `pickle.dumps((a, b))`).
std::string pickle_dumps_tuple(const List& items);

struct PickleLimits {
  size_t max_memo = size_t{1} << 20;
  size_t max_stack = size_t{1} << 20;
  size_t max_depth = 256;
  // The host's values share nothing, so a value the stream refers to again is copied
  // out again: a few hundred bytes that refer to a list that refers twice to the one
  // before would grow without end. The plain data, in the bytes of its values and texts,
  // may be this many times the stream's size, or `min_room` where that is more.
  size_t max_growth = 64;
  size_t min_room = size_t{64} << 20;
};

using Unpickled = std::variant<Value, Frame>;

// Reads one pickle stream that must end with its STOP opcode; bytes after it are
// ignored, as the host runtime's reader ignores them.
Unpickled pickle_loads(std::string_view data, const PickleLimits& limits = {});

}  // namespace host
