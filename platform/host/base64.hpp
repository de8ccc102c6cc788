// Standard Base64 (RFC 4648, with padding), for the texts that carry binary data.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string base64_encode(std::string_view bytes);

}  // namespace host
