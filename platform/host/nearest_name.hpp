// The known name nearest a mistyped one, for errors that name what was meant: a
// configuration key, a command-line option.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The edit distance of `given` and `known` in letters put in, left out or changed, and in
// two neighbours swapped: "univers" is 1 from "universe", "frequnecy" 1 from "frequency".
size_t edit_distance(std::string_view given, std::string_view known);

// The known name nearest `given`: the one known name it begins, of three letters or more;
// else the first of those nearest in edit distance; none when every known name differs
// from it in more than a third of its letters (in one letter at least).
const std::string* nearest_name(std::string_view given, const std::vector<std::string>& known);

}  // namespace host
