// GBK text to UTF-8, for the local trading client, which may send Chinese text in GBK
// without escaping it.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Decodes as the host runtime's "gbk" codec does: glibc's GBK table, except that the byte
// 0x80 on its own is refused as it is there. Fails with a ValueError naming the first byte
// that is not GBK and its position.
std::string gbk_to_utf8(std::string_view bytes);

}  // namespace host
