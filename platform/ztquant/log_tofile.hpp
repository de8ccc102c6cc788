// The engine's redirection of a logger's output into a file, which the run log
// recorders offer to their callers.
#pragma once

#include <string>

#include "ztquant/logger.hpp"

namespace ztquant {

// Points `logger` at a sink that appends "[logger] LEVEL message" lines to `filename`.
// Returns false, leaving the logger as it was, when the file cannot be opened.
bool log_tofile(Logger& logger, const std::string& filename);

}  // namespace ztquant
