// The result chart of one finished run: a header of its summary measures, the strategy's
// cumulative return against the benchmark's with the drawdown marks, and the run's own
// series when it recorded any; shown through a replaceable hook and saved as PNG.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/result_dict.hpp"

namespace host::canvas {
class Figure;
}

namespace corvanta::mod::analyser {

// Draws the chart of `result_dict` as the drawer's new current figure; shows it when
// `show_windows` is true and writes it when `savefile` is not empty: into
// `savefile`/<strategy_name>.png when that names a folder, else to `savefile` itself.
// The account's values are those of "portfolio", after those of "portfolio_start" when
// the result has it: the rows of the days before the first, the value the run started
// from, which the drawdowns and the strategy's curve then start from too.
// Everything that can be refused (missing keys, columns or fields, values that are not
// numbers, total values at or below zero, starting rows not before the first) is refused
// before the figure is opened. The y ticks read as percentages with as many decimals as
// their step needs, two at least.
void plot_result(const ztquant::ResultDict& result_dict, bool show_windows = true, const std::string& savefile = "");

// Starts setting up the fonts of the charts this thread draws, which reading the font
// configuration makes longer than the drawing itself: a caller that draws a chart later
// calls it early, and the set-up goes on beside what it does meanwhile. Returns at once.
void prepare_chart_fonts();

// Row positions of the largest drawdown (its peak and trough) and of the longest one
// (first and last row under one running maximum), found on the account's total values.
struct Drawdowns {
  size_t max_dd_start = 0;
  size_t max_dd_end = 0;
  size_t longest_start = 0;  // max_ddd_start_day
  size_t longest_end = 0;    // max_ddd_end_day
  bool lost = false;         // some row lies below an earlier peak
};
// Fails with a ValueError for no values, and for a value that is not a positive number,
// against which no drawdown can be measured.
Drawdowns find_drawdowns(const std::vector<double>& total_values);

// max_dd_info: "MaxDD  <peak>~<trough>, <n> days\nMaxDDD <first>~<last>, <n> days", the
// days counted between the calendar dates; "MaxDD  no drawdown" when nothing was lost.
std::string drawdown_text(const std::vector<host::Timestamp>& dates, const Drawdowns& drawdowns);

// One header cell: a label over a value, at x with the label at y1 and the value at y2
// in the header panel's 0-1 coordinates.
struct HeaderCell {
  double x;
  double label_y;
  double value_y;
  std::string label;
  std::string value;
  std::string label_colour;
  std::string value_colour;
  double label_size;
  double value_size;
};
// fig_data's 13 cells and, last, the drawdown cell. Any real number is formatted, a None
// or NaN value (a measure the run could not compute) shows "n/a", the two benchmark fields
// default to 0; a missing field fails with a KeyError and any other value with a
// TypeError.
std::vector<HeaderCell> header_cells(const host::Value& summary, const std::string& max_dd_info);

// The show step: the drawer's (host::canvas::show_hook), which by default does nothing
// and returns at once, as there is no window system here; a caller with a display may
// install its own.
using ShowFunction = void(const host::canvas::Figure&);
ShowFunction*& show_hook();

// The engine's translation of the labels marked translated; by default the text itself.
using TranslateFunction = std::string(std::string_view);
TranslateFunction*& translate_hook();

}  // namespace corvanta::mod::analyser
