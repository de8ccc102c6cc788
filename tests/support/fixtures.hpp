// Access to the committed test fixtures under tests/fixtures.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

// Reads test inputs by a name relative to the fixture folder that the build defines, as a path, as
// the file's bytes or as table rows. Each reader goes through the one before it, so a file that
// cannot be opened ends in a runtime_error naming it, from read_tsv too.
inline std::string fixture_path(const std::string& relative) {
  return std::string(CORVANTA_FIXTURE_DIR) + "/" + relative;
}

inline std::string read_fixture(const std::string& relative) {
  std::ifstream in(fixture_path(relative), std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + relative);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The rows of a tab-separated fixture, without its header line.
inline std::vector<std::vector<std::string>> read_tsv(const std::string& relative) {
  std::istringstream in(read_fixture(relative));
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> cells;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      cells.push_back(line.substr(start, tab - start));
    }
    // The rest after the last tab is a cell too, so "a\t\tb" gives "a", "" and "b".
    cells.push_back(line.substr(start));
    rows.push_back(std::move(cells));
  }
  return rows;
}

}  // namespace test_support
