/*
 * Hands the name to the C++ ABI's demangler, whose malloc'ed result is copied out and then
 * released with free.
 */
#include "host/demangle.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace host {

std::optional<std::string> demangled(const char* mangled) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  if (status != 0 || !name) return std::nullopt;
  return std::string(name.get());
}

}  // namespace host
