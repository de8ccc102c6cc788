// Date-time texts of the trading client's records, which may carry a time of day alone:
// such a time stands for that moment on the current day of the process clock.
#pragma once

#include <string_view>

#include "host/timestamp.hpp"

namespace host {

// "HH:MM" or "HH:MM:SS" on the date of host::clock().now(); any other text as
// read_datetime_text reads it. A refused text is a ValueError naming it.
Timestamp read_datetime_text_on_clock_day(std::string_view text);

}  // namespace host
