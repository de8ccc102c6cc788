// The one reader of date-time texts for every caller that takes "whatever the timestamp
// parser accepts": the forms researchers type, and nothing that would be read as a guess.
#pragma once

#include <string_view>

#include "host/timestamp.hpp"

namespace host {

// Reads "YYYYMMDD", "YYYY-MM-DD" or "YYYY/MM/DD", each optionally followed by " " or "T"
// and "HH:MM", "HH:MM:SS" or "HH:MM:SS.f" (one to nine fraction digits), or the digits
// alone "YYYYMMDDHHMM" and "YYYYMMDDHHMMSS"; blanks around the text are allowed. A text
// of any other form, or with a field out of range, is a ValueError naming the text.
Timestamp read_datetime_text(std::string_view text);

}  // namespace host
