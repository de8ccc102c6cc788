#include "host/nearest_name.hpp"

#include <algorithm>
#include <utility>

namespace host {

// Rows run along `known`, a name of a table, however long the given name is.
size_t edit_distance(std::string_view given, std::string_view known) {
  std::vector<size_t> before(known.size() + 1);
  std::vector<size_t> last(known.size() + 1);
  std::vector<size_t> row(known.size() + 1);
  for (size_t j = 0; j <= known.size(); ++j) last[j] = j;
  for (size_t i = 1; i <= given.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= known.size(); ++j) {
      const size_t changed = given[i - 1] == known[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + changed});
      if (i > 1 && j > 1 && given[i - 1] == known[j - 2] && given[i - 2] == known[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[known.size()];
}

const std::string* nearest_name(std::string_view given, const std::vector<std::string>& known) {
  // A name cut short is taken for the one name it begins: "--strat" is --strategy rather
  // than --start with two letters swapped.
  if (given.size() >= 3) {
    const std::string* begun = nullptr;
    size_t begin_it = 0;
    for (const std::string& name : known) {
      if (name.size() > given.size() && name.starts_with(given)) {
        begun = &name;
        ++begin_it;
      }
    }
    if (begin_it == 1) return begun;
  }
  const std::string* nearest = nullptr;
  size_t least = 0;
  for (const std::string& name : known) {
    const size_t distance = edit_distance(given, name);
    if (distance > std::max<size_t>(1, name.size() / 3)) continue;
    if (nearest == nullptr || distance < least) {
      nearest = &name;
      least = distance;
    }
  }
  return nearest;
}

}  // namespace host
