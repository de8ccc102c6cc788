// Small text helpers of the host runtime's str type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// str.split with a separator: "a.b" gives ["a", "b"], "" gives [""], "a." gives ["a", ""].
std::vector<std::string> split(std::string_view text, char separator);

}  // namespace host
