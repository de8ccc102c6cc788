// fuzz-links: host
// The restricted pickle reader on any bytes: it either reads plain data or a data frame,
// or fails with a host error; plain data it reads the writer writes, and reads back to
// the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/error.hpp"
#include "host/pickle.hpp"
#include "host/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  host::Unpickled read;
  try {
    read = host::pickle_loads(bytes);
  } catch (const host::Error&) {
    return 0;
  }
  const auto* value = std::get_if<host::Value>(&read);
  if (!value) return 0;
  // Neither call may fail: what the reader gives is plain data the writer takes.
  std::string written = host::pickle_dumps(*value);
  host::Unpickled again = host::pickle_loads(written);
  const auto* value_again = std::get_if<host::Value>(&again);
  // repr tells 1 from 1.0 and keeps NaN equal to itself, which == does not.
  if (!value_again || value_again->py_repr() != value->py_repr() || host::pickle_dumps(*value_again) != written) {
    __builtin_trap();
  }
  return 0;
}
