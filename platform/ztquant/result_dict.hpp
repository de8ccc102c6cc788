// The result dictionary of one finished run as the engine hands it to its analysers:
// plain values (the "summary" mapping) and tables, each under its text key.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <variant>

#include "host/frame.hpp"
#include "host/value.hpp"

namespace ztquant {

using ResultEntry = std::variant<host::Value, host::Frame>;
using ResultDict = std::map<std::string, ResultEntry, std::less<>>;

}  // namespace ztquant
