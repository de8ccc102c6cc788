// Standard Base64 (RFC 4648, with padding) and Base16, for the texts that carry binary data.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string base64_encode(std::string_view bytes);

// Decodes as the host runtime's lenient decoder does: bytes outside the alphabet (line
// breaks, spaces) are skipped, decoding stops at the padding that completes a group, and
// a text whose last group is left incomplete fails with a ValueError that gives only
// counts, never the text, since the text may carry a secret.
std::string base64_decode(std::string_view text);

// Base16 as the host runtime's strict decoder reads it: upper-case digits only, an even
// count of them; anything else fails with a ValueError that gives no part of the text.
std::string base16_decode(std::string_view text);

}  // namespace host
