/*
 * Makes bar-name times and writes times as text, which never shows the bar name.
 */
#include "ztquant/bar.hpp"

namespace ztquant {

BarTime BarTime::named(host::Timestamp time, std::optional<std::string> bar_name) {
  BarTime named(time);
  // Kept apart from the name, so a bar-name time named none still differs from a plain one.
  named.has_bar_name_ = true;
  named.bar_name_ = std::move(bar_name);
  return named;
}

std::string BarTime::py_str() const { return time_.py_str(); }

std::string BarTime::py_repr() const {
  std::string text = time_.py_repr();
  constexpr std::string_view kBaseName = "datetime.datetime";
  return has_bar_name_ ? "DateTime" + text.substr(kBaseName.size()) : text;
}

}  // namespace ztquant
