// The report's workbook file: sheets of number, text, boolean and date-time cells written
// as an Office Open XML spreadsheet in a zip container. A run's trades make hundreds of
// thousands of cells: the sheets' rows are laid out and deflated in slices on worker
// threads, and each number is written as the shortest text that reads back as it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/timestamp.hpp"

namespace corvanta::mod::analyser::workbook {

// The most rows and columns a sheet holds, and the longest text a cell holds, in
// characters, as spreadsheet programs read them.
inline constexpr size_t kMostRows = 1'048'576;
inline constexpr size_t kMostColumns = 16'384;
inline constexpr size_t kLongestText = 32'767;

class Workbook;

// A sheet's cells, all empty until set; rows and columns count from 0.
class Sheet {
 public:
  // A finite number.
  void number(size_t row, size_t column, double value);
  // Fails with a ValueError naming the cell for a text that is no UTF-8, holds U+FFFE or
  // U+FFFF, or is longer than a cell holds. An empty text leaves the cell empty.
  void text(size_t row, size_t column, std::string_view value);
  void boolean(size_t row, size_t column, bool value);
  // Shown as "yyyy-mm-dd hh:mm:ss".
  void datetime(size_t row, size_t column, host::Timestamp value);

 private:
  friend class Workbook;
  enum class Kind : uint8_t { Empty, Number, Text, Boolean, DateTime };
  struct Cell {
    double value = 0;   // a number, 0 or 1, or a date-time's serial day number
    uint32_t text = 0;  // the shared text's place
    Kind kind = Kind::Empty;
  };
  Sheet(Workbook& book, std::string name, size_t rows, size_t columns);
  Cell& at(size_t row, size_t column);

  Workbook& book_;
  std::string name_;
  size_t rows_;
  size_t columns_;
  std::vector<Cell> cells_;  // row by row
};

class Workbook {
 public:
  Workbook() = default;
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // A sheet of `rows` x `columns` cells; a ValueError when it is larger than a sheet holds.
  Sheet& add_sheet(std::string name, size_t rows, size_t columns);
  // The whole file, the sheets in the order they were added.
  std::string bytes() const;

 private:
  friend class Sheet;
  uint32_t share(std::string_view text);
  std::string sheet_head(const Sheet& sheet, bool first) const;
  void append_rows(std::string& out, const Sheet& sheet, size_t begin, size_t end) const;

  std::vector<std::unique_ptr<Sheet>> sheets_;
  // The texts of all sheets once each, in the order first met.
  std::vector<std::unique_ptr<std::string>> texts_;
  std::unordered_map<std::string_view, uint32_t> text_places_;
  size_t text_cells_ = 0;
};

}  // namespace corvanta::mod::analyser::workbook
