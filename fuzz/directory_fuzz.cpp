// fuzz-links: corvanta_mod_tradeapi_sdk_gatewire
// The broker directory's readers on any bytes: the first byte picks the broker list (even)
// or the site configuration (odd); each either reads the rest or fails with a host error,
// and every broker it gives is filed under its own qsname.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvanta/mod/tradeapi/sdk/gatewire.hpp"
#include "host/error.hpp"

namespace gatewire = corvanta::mod::tradeapi::sdk::gatewire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (data[0] % 2 == 0) {
      for (const auto& [name, entry] : gatewire::read_broker_list(body)) {
        if (entry.at("qsname").as_str() != name) __builtin_trap();
      }
    } else {
      gatewire::read_site_list(body);
    }
  } catch (const host::Error&) {
  }
  return 0;
}
