// MD5 digests (RFC 1321) as lower-case hexadecimal text, for keys made from texts.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string md5_hex(std::string_view bytes);

}  // namespace host
