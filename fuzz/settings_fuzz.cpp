// fuzz-links: host
// The settings reader over any text: it never crashes, hangs or runs away with memory,
// and whatever it loads is written as text that loads back to the same value, so that
// a `set` never turns a file that loaded into one that does not. Written text is the
// witness of sameness: the writer gives every value one text, NaN aside.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/error.hpp"
#include "host/value.hpp"
#include "host/yaml.hpp"

namespace {

// Every key a mapping loads with stands for a key the writer can write.
void check_keys(const host::Value& value) {
  if (value.is_list()) {
    for (const host::Value& item : value.as_list()) check_keys(item);
  } else if (value.is_dict()) {
    for (const auto& [key, item] : value.as_dict()) {
      if (host::yaml_key(host::yaml_key_value(key)) != key) __builtin_trap();
      check_keys(item);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Value loaded;
  try {
    loaded = host::yaml_load(std::string_view(reinterpret_cast<const char*>(data), size), "input");
  } catch (const host::Error&) {
    return 0;
  }
  try {
    check_keys(loaded);
    std::string written = host::yaml_dump(loaded);
    if (host::yaml_dump(host::yaml_load(written, "written")) != written) __builtin_trap();
  } catch (const host::Error&) {
    __builtin_trap();
  }
  return 0;
}
