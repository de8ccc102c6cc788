// YAML text to host values and back, read as the host runtime's safe loader reads it:
// plain data only, scalars resolved by the YAML 1.1 rules. Files edited by hand are
// outside input, so every limit below holds whatever the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/value.hpp"

namespace host {

// Collection levels a document may nest, aliases expanded. The host's own loader gives
// up near 500 levels, so no document it reads is refused for depth.
inline constexpr size_t kYamlMaxDepth = 512;
// What aliases may copy into one document, in nodes plus text bytes: a shared block used
// a few times costs little, while a few hundred bytes of nested aliases could otherwise
// ask for gigabytes.
inline constexpr size_t kYamlAliasBudget = size_t{1} << 20;

// The one document of `text` (None for a stream without one), as the host's safe loader
// reads it, with these forms where host::Value has no type of its own:
// - a date is midnight of that day; a zone is folded into the naive UTC wall time;
// - `!!binary` gives Bytes; `!!set` a Dict of its members to None; `!!omap` and
//   `!!pairs` a List of [key, value] Lists;
// - a key that is not text (`2024:`, `on:`, `~:`, a `!!binary` key) keeps its type as a
//   *stand-in* key: the byte 0xFF followed by the key's YAML text as yaml_dump writes it
//   (0xFF "2024", 0xFF "true", 0xFF "null"). Texts are valid UTF-8 and 0xFF never is,
//   so a stand-in never meets a text key. Keys the host takes as equal are one key (1,
//   1.0 and true; every NaN), keeping the first one's form and the last value;
// - a scalar the host reads that no Value holds (an integer beyond 64 bits, a date-time
//   outside the years 1677 to 2262) is a stand-in text of the same shape, 0xFF
//   "18446744073709551616"; check_no_stand_in refuses it where a value is used.
// Fails with a ValueError "<source>, line L, column C: <problem>" on a syntax error, a
// second document, text that is not UTF-8, a tag asking for anything but plain data, an
// alias inside its own anchor, more than kYamlMaxDepth levels or kYamlAliasBudget.
Value yaml_load(std::string_view text, std::string_view source);

// Block YAML text that yaml_load and the host's safe loader both read back as `value`;
// stand-ins are written as the scalars they stand for, date-times to the microsecond
// (the host's precision). Fails, before writing anything, with a ValueError for text
// that is not UTF-8, a malformed stand-in, or more than kYamlMaxDepth levels.
std::string yaml_dump(const Value& value);

// The Dict key that stands for a mapping key of any scalar type (a text stands for
// itself); a List or Dict fails with a TypeError, as the host refuses unhashable keys.
std::string yaml_key(const Value& key);
// The key a Dict key stands for: a text, or the typed value of a stand-in key. Fails
// with a ValueError for a stand-in that yaml_key would not have made.
Value yaml_key_value(std::string_view key);

// True for a stand-in text.
bool is_stand_in(const Value& value);
// Fails with a ValueError "<where> holds the integer ..., beyond 64 bits" when `value`
// is or holds a stand-in (keys aside, which stand in legitimately).
void check_no_stand_in(const Value& value, std::string_view where);

}  // namespace host
