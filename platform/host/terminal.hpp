// Reading a secret from standard input: typed without echo at a terminal, else the first
// line, so that a script or a test can pipe it in.
#pragma once

#include <string>

namespace host {

// Writes `prompt` to standard error and turns echo off while a terminal is read; the line
// comes back without its line end (an empty text when none was given). The caller keeps
// it no longer than it needs it.
std::string read_hidden_line(const std::string& prompt);

}  // namespace host
