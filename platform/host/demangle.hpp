// The names the compiler gives functions and types in the program's symbols, read back as
// the source writes them.
#pragma once

#include <optional>
#include <string>

namespace host {

// `mangled` (a symbol's or a type's name as the ABI encodes it) as the source names it;
// none when it is no such name.
std::optional<std::string> demangled(const char* mangled);

}  // namespace host
