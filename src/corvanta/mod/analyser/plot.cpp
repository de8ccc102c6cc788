/*
 * Draws a backtest's result as one chart: a header of key figures, the strategy's and benchmark's
 * return curves, and a lower panel for the strategy's own recorded series when the result has
 * them. plot_result drives it: it pulls the tables out of the result, joins the starting rows to
 * the run's rows, has find_drawdowns pick rows from the joined values, and turns the summary into
 * header cells. The rows found there index the joined dates and the strategy curve alike, so the
 * three must stay aligned. Tables and header fields are checked before the figure is opened, and
 * the finished figure is then shown, saved or both. Showing and label translation go through
 * replaceable hooks.
 */
#include "corvanta/mod/analyser/plot.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "host/canvas.hpp"
#include "host/error.hpp"
#include "host/path_name.hpp"
#include "host/pyformat.hpp"

namespace corvanta::mod::analyser {

namespace canvas = host::canvas;

namespace {

constexpr const char* kRed = "#aa4643";
constexpr const char* kBlue = "#4572a7";
constexpr const char* kBlack = "#000000";
constexpr double kFontSize = 12;
constexpr double kValueFontSize = 11;
constexpr double kDrawdownFontSize = 8;
// A label sits above its value in each of the header's two rows: 0.8 over 0.6 in the upper one,
// 0.35 over 0.15 in the lower.
constexpr double kLabelHeight = 0.8, kValueHeight = 0.6;
constexpr double kLabelHeight2 = 0.35, kValueHeight2 = 0.15;
// A double, so that dividing by it keeps the part of a day: noon on 2 January 1970 becomes 1.5.
constexpr double kNanosPerDay = 86'400e9;
// A figure the run could not give, as the report files spell it too.
constexpr const char* kMissing = "n/a";
// The fewest decimals of a percent tick label, and the most a step can ask for.
constexpr int kPercentDecimals = 2;
// Bounds the search in percent_decimals, which would not end for a step such as a third of a
// percent.
constexpr int kMostPercentDecimals = 12;

std::string same_text(std::string_view text) { return std::string(text); }

// Reads the hook on each call, so a translator set between two charts applies to the next one. The
// hook must point to a function whenever header cells are built.
std::string translated(std::string_view text) { return translate_hook()(text); }

// ---- reading the result ---------------------------------------------------------------

const host::Value& summary_of(const ztquant::ResultDict& result) {
  // The reference returned points into `result`, which must outlive its use.
  auto found = result.find("summary");
  if (found == result.end()) throw host::KeyError("'summary'");
  const auto* summary = std::get_if<host::Value>(&found->second);
  if (summary == nullptr || !summary->is_dict()) throw host::TypeError("the result's \"summary\" is not a mapping");
  return *summary;
}

// A table under `key`; none when the key is absent or holds None and `optional` allows it.
const host::Frame* table_of(const ztquant::ResultDict& result, std::string_view key, bool optional) {
  auto found = result.find(key);
  if (found == result.end()) {
    if (optional) return nullptr;
    throw host::KeyError("'{}'", key);
  }
  if (const auto* frame = std::get_if<host::Frame>(&found->second)) return frame;
  // None counts as absent only for an optional table; for a required one it falls through to the
  // TypeError. With `optional` false the result is therefore never null, which plot_result relies
  // on when it dereferences it at once.
  if (optional && std::get<host::Value>(found->second).is_none()) return nullptr;
  throw host::TypeError("the result's \"{}\" is not a table", key);
}

std::vector<double> numbers_of(const host::Column& column) {
  if (column.type() == host::ColumnType::Float64) return column.floats();
  if (column.type() == host::ColumnType::Int64) {
    return std::vector<double>(column.ints().begin(), column.ints().end());
  }
  // Text, dates and other kinds are refused instead of converted, with the column named in the
  // error.
  throw host::TypeError("column \"{}\" holds {} values, not numbers", column.name(),
                        host::column_type_name(column.type()));
}

// Returns the frame's own labels, not a copy; `key` serves only the error message.
const std::vector<host::Timestamp>& dates_of(const host::Frame& frame, std::string_view key) {
  const auto* dates = std::get_if<std::vector<host::Timestamp>>(&frame.index().labels());
  if (dates == nullptr) throw host::TypeError("the rows of the result's \"{}\" must be labelled by dates", key);
  return *dates;
}

// Days since 1970 as the chart's x values.
std::vector<double> day_numbers(const std::vector<host::Timestamp>& dates) {
  std::vector<double> out;
  out.reserve(dates.size());
  for (host::Timestamp t : dates) out.push_back(static_cast<double>(t.ns()) / kNanosPerDay);
  return out;
}

// Turns unit net values into returns: 1.05 becomes 0.05, which the axis labels as 5.00%.
std::vector<double> minus_one(std::vector<double> values) {
  for (double& v : values) v -= 1.0;
  return values;
}

// ---- header -----------------------------------------------------------------------------

std::string header_value(const host::Value& summary, std::string_view field, std::string_view spec,
                         std::optional<double> fallback = std::nullopt) {
  // Absent and empty are different cases: an absent field takes the fallback or, without one, is a
  // KeyError, while a field that is present but None or NaN shows as missing even where a fallback
  // exists.
  const host::Value* value = summary.as_dict().find(field);
  if (value == nullptr) {
    if (!fallback) throw host::KeyError("'{}'", field);
    return host::format_value(host::Value(*fallback), spec);
  }
  if (value->is_none()) return kMissing;
  if (!value->is_number()) {
    throw host::TypeError("summary field {} is not a number: {}", field, value->py_repr());
  }
  if (std::isnan(value->to_double())) return kMissing;
  // Converted to double first, so that a whole number is formatted by the same float spec as a
  // fraction.
  return host::format_value(host::Value(value->to_double()), spec);
}

// ---- drawing ------------------------------------------------------------------------------

void draw_header(canvas::Panel& panel, const std::vector<HeaderCell>& cells) {
  panel.hide_axes();
  for (const HeaderCell& cell : cells) {
    panel.text(cell.x, cell.label_y, cell.label, canvas::Rgba::parse(cell.label_colour), cell.label_size);
    panel.text(cell.x, cell.value_y, cell.value, canvas::Rgba::parse(cell.value_colour), cell.value_size);
  }
}

canvas::LineStyle curve(std::string label, const char* colour) {
  canvas::LineStyle style;
  style.label = std::move(label);
  style.colour = canvas::Rgba::parse(colour);
  style.width_pt = 2;
  return style;
}

canvas::LineStyle marks(std::string label, canvas::Marker marker, const char* colour) {
  canvas::LineStyle style;
  style.label = std::move(label);
  style.colour = canvas::Rgba::parse(colour);
  style.marker = marker;
  style.marker_size_pt = 8;
  style.alpha = 0.7;
  // The two marked rows are separate points; a line between them would read as another curve.
  style.connected = false;
  return style;
}

struct Series {
  std::vector<double> x;
  std::vector<double> y;
};

// Everything the panels draw, read and checked before the figure is opened.
struct MainCurves {
  Series strategy;
  std::optional<Series> benchmark;
};

// names[i] belongs to series[i]; `dated` tells draw_user_series whether x holds day numbers and
// needs a date axis.
struct UserSeries {
  bool dated = false;
  std::vector<std::string> names;
  std::vector<Series> series;
};

// The kind of row label decides x: dates become day numbers, integers are taken as they are, and a
// range is computed, so start 10 with step 5 gives 10, 15, 20. Every column gets its own copy of
// that x, and a column that is not numeric throws here, before a figure exists.
UserSeries user_series_of(const host::Frame& plots) {
  UserSeries user;
  std::vector<double> x;
  if (const auto* dates = std::get_if<std::vector<host::Timestamp>>(&plots.index().labels())) {
    x = day_numbers(*dates);
    user.dated = true;
  } else if (const auto* numbers = std::get_if<std::vector<int64_t>>(&plots.index().labels())) {
    x.assign(numbers->begin(), numbers->end());
  } else if (const auto* range = std::get_if<host::Index::Range>(&plots.index().labels())) {
    for (size_t i = 0; i < plots.rows(); ++i)
      x.push_back(static_cast<double>(range->start + static_cast<int64_t>(i) * range->step));
  } else {
    // Text labels are categories, drawn at their positions.
    for (size_t i = 0; i < plots.rows(); ++i) x.push_back(static_cast<double>(i));
  }
  for (const host::Column& column : plots.columns()) {
    user.names.push_back(column.name());
    user.series.push_back({x, numbers_of(column)});
  }
  return user;
}

// The decimals of the y ticks' percent labels: two, or as many more as the ticks' step
// needs to be written exactly, so that neighbouring labels differ however narrow the
// axis; an axis of one tick keeps two.
int percent_decimals(const std::vector<double>& ticks) {
  int decimals = kPercentDecimals;
  if (ticks.size() < 2) return decimals;
  // The first two ticks stand for the whole axis, so the ticks are taken to be evenly spaced.
  const double step = std::abs(ticks[1] - ticks[0]) * 100;
  for (; decimals < kMostPercentDecimals; ++decimals) {
    const double scaled = step * std::pow(10.0, decimals);
    // Ticks 0.00025 apart have a step of 0.025 percent: two decimals scale it to 2.5, which is not
    // whole, three scale it to 25, so three are kept. The tolerance grows with the scaled step,
    // since binary fractions seldom give an exact whole number.
    if (std::abs(scaled - std::round(scaled)) <= 1e-6 * std::max(1.0, scaled)) break;
  }
  return decimals;
}

void draw_main(canvas::Panel& panel, const MainCurves& curves, const Drawdowns& dd) {
  panel.use_date_x_axis();
  panel.minor_ticks_on();
  panel.grid(true, 0.2);
  panel.grid(false, 1);
  panel.plot(curves.strategy.x, curves.strategy.y, curve(translated("strategy"), kRed));
  if (curves.benchmark) panel.plot(curves.benchmark->x, curves.benchmark->y, curve(translated("benchmark"), kBlue));
  // `row` counts from the first starting row, as in find_drawdowns, so the strategy series must
  // hold exactly the rows the drawdowns were measured on.
  auto point = [&](size_t row) { return std::pair{curves.strategy.x[row], curves.strategy.y[row]}; };
  auto [end_x, end_y] = point(dd.max_dd_end);
  auto [start_x, start_y] = point(dd.max_dd_start);
  panel.plot({end_x, start_x}, {end_y, start_y}, marks("最大回撤区间", canvas::Marker::TriangleDown, "Green"));
  auto [first_x, first_y] = point(dd.longest_start);
  auto [last_x, last_y] = point(dd.longest_end);
  panel.plot({first_x, last_x}, {first_y, last_y}, marks("最大回撤持续期", canvas::Marker::Diamond, "Blue"));
  panel.legend(0.5);
  // Read after all curves and marks are plotted, because the axis range follows the data. Anything
  // plotted later could move the ticks away from the fixed labels.
  const std::vector<double> ticks = panel.y_ticks();
  const int decimals = percent_decimals(ticks);
  std::vector<std::string> labels;
  // Adding 0.0 turns a negative zero into a positive one, which would otherwise be labelled
  // "-0.00%".
  for (double tick : ticks) labels.push_back(fmt::format("{:3.{}f}%", tick * 100 + 0.0, decimals));
  panel.set_y_tick_labels(std::move(labels));
}

void draw_user_series(canvas::Panel& panel, const UserSeries& user) {
  if (user.dated) panel.use_date_x_axis();
  for (size_t i = 0; i < user.series.size(); ++i) {
    canvas::LineStyle style;
    style.label = user.names[i];
    panel.plot(user.series[i].x, user.series[i].y, style);
  }
  panel.legend(0.5);
}

std::string chart_path(const std::string& savefile, const host::Value& summary) {
  std::error_code not_a_folder;
  // With the error code, a path that does not exist yet gives false instead of throwing, and is
  // then used as the file's own name.
  if (!std::filesystem::is_directory(savefile, not_a_folder)) return savefile;
  const host::Value& name = summary.at("strategy_name");
  if (!name.is_str()) throw host::TypeError("strategy_name must be a text, not {}", host::type_name(name.type()));
  // Checked before joining, because joining an absolute path to a folder drops the folder. A
  // folder "out" and the name "v1.2" give out/v1.2.png, the suffix being appended and not swapped
  // for ".2".
  host::check_plain_name("strategy_name", name.as_str());
  return (std::filesystem::path(savefile) / (name.as_str() + ".png")).string();
}

}  // namespace

// Hands out the canvas's own slot by reference, so an assignment here changes what the canvas
// holds too.
ShowFunction*& show_hook() { return canvas::show_hook(); }

TranslateFunction*& translate_hook() {
  // One slot for the whole process, changed by assigning through the returned reference; until
  // then labels pass unchanged.
  static TranslateFunction* hook = same_text;
  return hook;
}

void prepare_chart_fonts() { canvas::prepare_fonts(); }

// Traced on 100, 120, 90, 130, 125: the running maximum is 100, 120, 120, 130, 130, and the
// largest ratio to the value is 120/90 on row 2, so the deepest drawdown runs from row 1 to row 2.
// The peaks 120 and 130 both hold for two rows; the lower wins, so the longest stretch is rows 1
// to 2 as well.
Drawdowns find_drawdowns(const std::vector<double>& xs) {
  if (xs.empty()) throw host::ValueError("attempt to get argmax of an empty sequence");
  // Written as !(v > 0) so that NaN is caught along with zero and negatives. Such values would
  // spoil the ratios below, and NaN would break the ordering of the map's keys.
  auto bad = std::find_if(xs.begin(), xs.end(), [](double v) { return !(v > 0) || std::isinf(v); });
  if (bad != xs.end()) {
    throw host::ValueError("total value {} on row {} is not a positive number; drawdowns are measured against one",
                           host::py_repr(*bad), bad - xs.begin());
  }
  std::vector<double> running_max(xs.size());
  std::partial_sum(xs.begin(), xs.end(), running_max.begin(), [](double a, double b) { return std::max(a, b); });

  Drawdowns dd;
  double deepest = 1.0;
  for (size_t i = 0; i < xs.size(); ++i) {
    double ratio = running_max[i] / xs[i];
    // Strictly greater, so the first of equally deep rows is kept. The ratio ranks falls by
    // percentage, not by amount: 120/90 is a fall of 25%.
    if (ratio > deepest) {
      deepest = ratio;
      dd.max_dd_end = i;
    }
  }
  dd.lost = deepest > 1.0;
  // Row 0 is its own maximum and can never be the end of a loss, so 0 here means that none was
  // found; the last row is taken instead. `lost` is set before this because the end row no longer
  // tells the two cases apart.
  if (dd.max_dd_end == 0) dd.max_dd_end = xs.size() - 1;
  if (dd.max_dd_end > 0) {
    // The search stops before the end row, and the first of equal peaks is taken. A single row
    // skips it, as there is nothing before the end.
    dd.max_dd_start = static_cast<size_t>(
        std::max_element(xs.begin(), xs.begin() + static_cast<ptrdiff_t>(dd.max_dd_end)) - xs.begin());
  }

  // Rows per running maximum; the longest stretch, the lower maximum among equals.
  std::map<double, size_t> rows_per_peak;
  // The running maximum never falls, so equal values are adjacent and a count per value is the
  // length of one stretch, its peak row included.
  for (double peak : running_max) ++rows_per_peak[peak];
  auto longest = std::max_element(rows_per_peak.begin(), rows_per_peak.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
  auto first = std::find(running_max.begin(), running_max.end(), longest->first);
  auto last = std::find(running_max.rbegin(), running_max.rend(), longest->first);
  dd.longest_start = static_cast<size_t>(first - running_max.begin());
  // The distance from a reverse iterator to rend is one more than its forward row: a match on the
  // last of 5 rows gives 5, hence row 4.
  dd.longest_end = static_cast<size_t>(running_max.rend() - last) - 1;
  return dd;
}

std::string drawdown_text(const std::vector<host::Timestamp>& dates, const Drawdowns& dd) {
  auto days_between = [&](size_t a, size_t b) {
    // Whole days only, the rest dropped: 36 hours count as 1 day.
    return static_cast<int64_t>(std::floor(static_cast<double>((dates[b] - dates[a]).count()) / kNanosPerDay));
  };
  std::string text = dd.lost ? host::py_format("MaxDD  {}~{}, {} days", {dates[dd.max_dd_start], dates[dd.max_dd_end],
                                                                         days_between(dd.max_dd_start, dd.max_dd_end)})
                             : "MaxDD  no drawdown";
  return text + host::py_format("\nMaxDDD {}~{}, {} days", {dates[dd.longest_start], dates[dd.longest_end],
                                                            days_between(dd.longest_start, dd.longest_end)});
}

std::vector<HeaderCell> header_cells(const host::Value& summary, const std::string& max_dd_info) {
  struct Field {
    double x;
    bool upper;
    const char* label;
    bool translate;
    const char* field;
    const char* spec;
    const char* colour;
    // Set for the benchmark's figures, which read 0.000% when the summary has no such field, as in
    // a run without a benchmark.
    bool defaults_to_zero;
  };
  // The specs are Python's: ".3%" shows 0.1234 as 12.340%, and ".4" keeps four significant digits,
  // so 1.23456 shows as 1.235. Only labels flagged for translation go through the hook; the others
  // are drawn as written.
  static constexpr Field kFields[] = {
      {0.00, true, "策略收益", false, "total_returns", ".3%", kRed, false},
      {0.15, true, "策略年化收益", false, "annualized_returns", ".3%", kRed, false},
      {0.00, false, "基准收益", false, "benchmark_total_returns", ".3%", kBlue, true},
      {0.15, false, "基准年化收益", false, "benchmark_annualized_returns", ".3%", kBlue, true},
      {0.30, true, "Alpha", true, "alpha", ".4", kBlack, false},
      {0.40, true, "Beta", true, "beta", ".4", kBlack, false},
      {0.55, true, "Sharpe", true, "sharpe", ".4", kBlack, false},
      {0.70, true, "Sortino", true, "sortino", ".4", kBlack, false},
      {0.85, true, "Information Ratio", true, "information_ratio", ".4", kBlack, false},
      {0.30, false, "Volatility", true, "volatility", ".4", kBlack, false},
      {0.40, false, "最大回撤", false, "max_drawdown", ".3%", kBlack, false},
      {0.55, false, "Tracking Error", true, "tracking_error", ".4", kBlack, false},
      {0.70, false, "Downside Risk", true, "downside_risk", ".4", kBlack, false},
  };
  std::vector<HeaderCell> cells;
  for (const Field& f : kFields) {
    std::optional<double> fallback = f.defaults_to_zero ? std::optional<double>(0.0) : std::nullopt;
    cells.push_back({f.x, f.upper ? kLabelHeight : kLabelHeight2, f.upper ? kValueHeight : kValueHeight2,
                     f.translate ? translated(f.label) : f.label, header_value(summary, f.field, f.spec, fallback),
                     f.colour, kBlack, kFontSize, kValueFontSize});
  }
  // Fills the lower slot under the information ratio, in a smaller font because its value is two
  // lines of dates.
  cells.push_back({0.85, kLabelHeight2, kValueHeight2, "最大回撤区间/最大回撤持续期", max_dd_info, kBlack, kBlack,
                   kFontSize, kDrawdownFontSize});
  return cells;
}

void plot_result(const ztquant::ResultDict& result_dict, bool show_windows, const std::string& savefile) {
  const host::Value& summary = summary_of(result_dict);
  std::string figure_name = summary.at("strategy_file").py_str();
  const host::Frame& portfolio = *table_of(result_dict, "portfolio", false);
  const host::Frame* start = table_of(result_dict, "portfolio_start", true);
  const host::Frame* benchmark = table_of(result_dict, "benchmark_portfolio", true);
  // Unlike the optional tables, an entry "plots" that is present must be a table; None is refused.
  const host::Frame* plots = result_dict.contains("plots") ? table_of(result_dict, "plots", false) : nullptr;

  // The starting rows, then the run's: the account's values from the start on.
  std::vector<host::Timestamp> dates;
  // `rt` holds unit net values for the curve and `xs` the account's total values for the
  // drawdowns; both gain one entry per row of `dates`.
  std::vector<double> rt;
  std::vector<double> xs;
  for (const auto& [frame, key] : {std::pair{start, "portfolio_start"}, std::pair{&portfolio, "portfolio"}}) {
    if (frame == nullptr) continue;
    const std::vector<host::Timestamp>& own = dates_of(*frame, key);
    // The dates must be strictly earlier, so a starting row on the run's first date is refused
    // too. This keeps the join in order and leaves no date on both sides of it.
    if (!dates.empty() && !own.empty() && !(dates.back() < own.front())) {
      throw host::ValueError("the result's \"portfolio_start\" must come before its first portfolio row");
    }
    dates.insert(dates.end(), own.begin(), own.end());
    std::vector<double> units = numbers_of(frame->column("units"));
    std::vector<double> unit_values = numbers_of(frame->column("unit_net_value"));
    // 1000 units at 1.05 make 1050. A change in the number of units therefore moves the drawdowns,
    // though not the curve.
    for (size_t i = 0; i < units.size(); ++i) xs.push_back(units[i] * unit_values[i]);
    rt.insert(rt.end(), unit_values.begin(), unit_values.end());
  }
  Drawdowns dd = find_drawdowns(xs);
  std::vector<HeaderCell> cells = header_cells(summary, drawdown_text(dates, dd));
  MainCurves curves{{day_numbers(dates), minus_one(rt)}, std::nullopt};
  if (benchmark) {
    // The benchmark keeps its own dates, so its rows need not match the strategy's.
    curves.benchmark = Series{day_numbers(dates_of(*benchmark, "benchmark_portfolio")),
                              minus_one(numbers_of(benchmark->column("unit_net_value")))};
  }
  std::optional<UserSeries> user;
  if (plots) user = user_series_of(*plots);

  canvas::use_style("ggplot");
  // With user series the figure is 6 + 4 = 10 high, 4.5 being cut to 4, and the grid has 15 rows;
  // without them it is 6 high with 10 rows. The header and main panel keep the same rows in both
  // cases.
  int plots_area_size = plots ? 5 : 0;
  canvas::Figure& figure = canvas::open_figure(figure_name, 18, 6 + static_cast<int>(plots_area_size * 0.9));
  canvas::Grid grid{10 + plots_area_size, 8};
  draw_header(figure.add_panel(grid, 0, 2, 0, 6), cells);
  draw_main(figure.add_panel(grid, 4, 9, 0, 7), curves, dd);
  if (user) draw_user_series(figure.add_panel(grid, 11, grid.rows - 1, 0, 7), *user);

  if (show_windows) show_hook()(figure);
  // An empty `savefile` means no file is written. The summary's strategy_name is needed only when
  // `savefile` is a folder.
  if (!savefile.empty()) figure.save_png_tight(chart_path(savefile, summary));
}

}  // namespace corvanta::mod::analyser
