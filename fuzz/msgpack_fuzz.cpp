// fuzz-links: host
// The MessagePack reader on any bytes: it either reads one value spanning the input or
// fails with a host error; what it reads is plain data that the pickle writer takes and
// the pickle reader gives back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/error.hpp"
#include "host/msgpack.hpp"
#include "host/pickle.hpp"
#include "host/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  host::Value value;
  try {
    value = host::msgpack_loads(bytes);
  } catch (const host::Error&) {
    return 0;
  }
  host::Unpickled again = host::pickle_loads(host::pickle_dumps(value));
  const auto* value_again = std::get_if<host::Value>(&again);
  if (!value_again || value_again->py_repr() != value.py_repr()) __builtin_trap();
  return 0;
}
