// Tables as CSV text, as the host's data-frame writer renders them: the form the report
// files and the command line's research answers share.
#pragma once

#include <string>

#include "host/frame.hpp"

namespace host {

// A table as the host's data-frame CSV writer renders it: index name and column names,
// then one line per row; minimal quoting; every line ends with a line feed.
std::string frame_csv_text(const Frame& frame);

}  // namespace host
