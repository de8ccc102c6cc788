// fuzz-links: host
// The JSON reader on any bytes: it either reads a document or fails with a host error,
// and what it reads the writer writes, and reads back to the same value and text; the
// reader of a text known to be UTF-8 reads such a text as the checking one does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/error.hpp"
#include "host/json.hpp"
#include "host/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  host::Value value;
  try {
    value = host::json_loads(text);
  } catch (const host::Error&) {
    return 0;
  }
  // Neither call may fail: a read document holds only what the writer takes.
  std::string written = host::json_dumps(value);
  host::Value again = host::json_loads(written);
  // repr tells 1 from 1.0 and keeps NaN equal to itself, which == does not.
  if (again.py_repr() != value.py_repr() || host::json_dumps(again) != written) __builtin_trap();
  // A text that passed the check reads the same without it.
  if (host::json_loads_valid_utf8(text).py_repr() != value.py_repr()) __builtin_trap();
  return 0;
}
