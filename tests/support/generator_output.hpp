// What a committed fixture generator under scripts/fixtures prints when it is run with
// Debian's python3: the tests' independent reading of a file the code under test wrote.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "support/fixtures.hpp"

namespace test_support {

// The standard output of scripts/fixtures/`script` run with `arguments` (a shell's words);
// none when the script cannot be started.
inline std::optional<std::string> generator_output(const std::string& script, const std::string& arguments) {
  const std::string command = "/usr/bin/python3 " + fixture_path("../../scripts/fixtures/" + script) + " " + arguments;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
  return output;
}

}  // namespace test_support
