// MessagePack decoding into the host runtime's values, as strict as the service client
// needs: the value must span the whole payload and every text must be valid UTF-8.
#pragma once

#include <string_view>

#include "host/value.hpp"

namespace host {

// Strings become texts, byte strings bytes, arrays lists and maps maps (text keys
// only). Integers beyond 64 signed bits, extension types, non-text map keys, bytes
// left over and anything malformed fail with a ValueError; sizes and nesting are bounded.
Value msgpack_loads(std::string_view payload);

}  // namespace host
