/*
 * Checks the chart drawn from a strategy run's result, from the drawdown search and the header's
 * text cells up to the saved PNG and the canvas underneath. The chart tests build a result with
 * rising_result, pass it to plot_result and then read the outcome in two ways: the primitives
 * still held by the current figure, and the pixels of the file loaded back through Png. The two
 * use different coordinates, because the saved picture is cropped, so pixel checks first subtract
 * the figure's crop origin. The current figure and the translate and show hooks are reached
 * through free functions and shared between tests, so a test draws its own figure before it reads
 * one.
 */
#include "corvanta/mod/analyser/plot.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

#include "host/canvas.hpp"
#include "host/scoped_override.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"
#include "support/temp_folder.hpp"

namespace analyser = corvanta::mod::analyser;
namespace canvas = host::canvas;
using host::Column;
using host::Frame;
using host::Index;
using host::Timestamp;
using host::Value;
using ztquant::ResultDict;

// The font library keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// Steps by 24 hours, so the dates are calendar days with weekends included: (2023, 1, 2, 3) gives
// 2, 3 and 4 January. A count of 0 gives no dates.
std::vector<Timestamp> days_from(int year, int month, int day, size_t count) {
  std::vector<Timestamp> out;
  for (size_t i = 0; i < count; ++i) out.push_back(Timestamp::of(year, month, day) + std::chrono::hours(24 * i));
  return out;
}

// ---- drawdown search --------------------------------------------------------------------

std::vector<double> parse_values(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> out;
  // Reading stops at the end of the text or at the first token that is no number, without an
  // error, so a mistyped fixture cell shows up as a shorter series.
  for (double v; in >> v;) out.push_back(v);
  return out;
}

// A fixture row holds a case name, the values separated by blanks, and then four row numbers:
// start and end of the deepest fall, start and end of the longest stretch.
TEST(ChartDrawdowns, MatchTheWholeArraySearch) {
  auto rows = test_support::read_tsv("analyser/drawdowns.tsv");
  // Without rows the loop below would check nothing and the test would still pass.
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    analyser::Drawdowns dd = analyser::find_drawdowns(parse_values(row[1]));
    EXPECT_EQ(dd.max_dd_start, std::stoul(row[2]));
    EXPECT_EQ(dd.max_dd_end, std::stoul(row[3]));
    EXPECT_EQ(dd.longest_start, std::stoul(row[4]));
    EXPECT_EQ(dd.longest_end, std::stoul(row[5]));
  }
}

// The search divides by earlier values, so a value that is zero, negative or NaN is refused with
// its row number: {100, 0} fails on row 1, not row 0. An empty series has no row to name and gets
// a message of its own.
TEST(ChartDrawdowns, RefuseValuesWithoutADrawdown) {
  struct Case {
    const char* name;
    std::vector<double> values;
    const char* message;
  };
  const Case cases[] = {
      {"empty", {}, "attempt to get argmax of an empty sequence"},
      {"zero", {100.0, 0.0}, "total value 0.0 on row 1 is not a positive number; drawdowns are measured against one"},
      {"negative", {-5.0}, "total value -5.0 on row 0 is not a positive number; drawdowns are measured against one"},
      {"nan",
       {1.0, std::nan("")},
       "total value nan on row 1 is not a positive number; drawdowns are measured against one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::expect_error([&] { analyser::find_drawdowns(c.values); }, host::ErrorKind::ValueError, c.message);
  }
}

// In the "loss" case the peak 110 is on row 1 (6 January) and the trough 90 on row 2 (9 January),
// which makes 3 calendar days. The last value, 95, is still under the peak, so the longest stretch
// runs on to 10 January 15:00: 4 days and 15 hours, written as 4 days. A series that never falls
// still gets a MaxDDD line, from its first date to itself.
TEST(ChartDrawdowns, TextNamesDatesAndCalendarDays) {
  struct Case {
    const char* name;
    std::vector<Timestamp> dates;
    std::vector<double> values;
    const char* expected;
  };
  // Trading days with a weekend between: rows count trading days, the text calendar days.
  std::vector<Timestamp> dates{Timestamp::of(2023, 1, 5), Timestamp::of(2023, 1, 6), Timestamp::of(2023, 1, 9),
                               Timestamp::of(2023, 1, 10, 15)};
  const Case cases[] = {
      {"loss",
       dates,
       {100, 110, 90, 95},
       "MaxDD  2023-01-06 00:00:00~2023-01-09 00:00:00, 3 days\n"
       "MaxDDD 2023-01-06 00:00:00~2023-01-10 15:00:00, 4 days"},
      {"nothing lost",
       dates,
       {100, 101, 102, 103},
       "MaxDD  no drawdown\nMaxDDD 2023-01-05 00:00:00~2023-01-05 00:00:00, 0 days"},
      {"one row",
       {Timestamp::of(2023, 1, 5)},
       {7},
       "MaxDD  no drawdown\nMaxDDD 2023-01-05 00:00:00~2023-01-05 00:00:00, 0 days"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(analyser::drawdown_text(c.dates, analyser::find_drawdowns(c.values)), c.expected);
  }
}

// ---- header -----------------------------------------------------------------------------

Value full_summary() {
  // The numbers are picked for the forms they take in the header. Ratios show four significant
  // digits, so 1.23456 becomes 1.235, and 999.99 rounds up into the exponent form 1e+03; returns
  // show as percentages with three decimals, so 0.12345 becomes 12.345%. Tests change single
  // fields of a fresh copy, so a new value here also changes the expected cells below.
  return Value::dict({{"strategy_file", "demo.so"},
                      {"strategy_name", "demo"},
                      {"total_returns", 0.12345},
                      {"annualized_returns", -0.05},
                      {"benchmark_total_returns", 0.0},
                      {"benchmark_annualized_returns", 1.5},
                      {"alpha", 1.23456},
                      {"beta", 0.5},
                      {"sharpe", 2.0},
                      {"sortino", -0.98765},
                      {"information_ratio", 0.00012},
                      {"volatility", 1234.5},
                      {"max_drawdown", 0.2},
                      {"tracking_error", 999.99},
                      {"downside_risk", 0.000012}});
}

// The order is part of what is checked: other tests pick cells by position, such as 4 for Alpha
// and 10 for the drawdown, and the drawn header holds its texts in the same order.
TEST(ChartHeader, CellsInDrawingOrder) {
  std::vector<analyser::HeaderCell> cells = analyser::header_cells(full_summary(), "MaxDD  x");
  struct Expected {
    double x, y1, y2;
    const char* label;
    const char* value;
    const char* label_colour;
  };
  const Expected expected[] = {
      {0.00, 0.8, 0.6, "策略收益", "12.345%", "#aa4643"},
      {0.15, 0.8, 0.6, "策略年化收益", "-5.000%", "#aa4643"},
      {0.00, 0.35, 0.15, "基准收益", "0.000%", "#4572a7"},
      {0.15, 0.35, 0.15, "基准年化收益", "150.000%", "#4572a7"},
      {0.30, 0.8, 0.6, "Alpha", "1.235", "#000000"},
      {0.40, 0.8, 0.6, "Beta", "0.5", "#000000"},
      {0.55, 0.8, 0.6, "Sharpe", "2.0", "#000000"},
      {0.70, 0.8, 0.6, "Sortino", "-0.9877", "#000000"},
      {0.85, 0.8, 0.6, "Information Ratio", "0.00012", "#000000"},
      {0.30, 0.35, 0.15, "Volatility", "1.234e+03", "#000000"},
      {0.40, 0.35, 0.15, "最大回撤", "20.000%", "#000000"},
      {0.55, 0.35, 0.15, "Tracking Error", "1e+03", "#000000"},
      {0.70, 0.35, 0.15, "Downside Risk", "1.2e-05", "#000000"},
      {0.85, 0.35, 0.15, "最大回撤区间/最大回撤持续期", "MaxDD  x", "#000000"},
  };
  // Stops the test on a different count, because the loop indexes the expected table with the
  // position of the cell.
  ASSERT_EQ(cells.size(), std::size(expected));
  for (size_t i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(expected[i].label);
    EXPECT_EQ(cells[i].x, expected[i].x);
    EXPECT_EQ(cells[i].label_y, expected[i].y1);
    EXPECT_EQ(cells[i].value_y, expected[i].y2);
    EXPECT_EQ(cells[i].label, expected[i].label);
    EXPECT_EQ(cells[i].value, expected[i].value);
    EXPECT_EQ(cells[i].label_colour, expected[i].label_colour);
    EXPECT_EQ(cells[i].value_colour, "#000000");
    EXPECT_EQ(cells[i].label_size, 12);
    // Cell 13, the last one, holds the two-line drawdown text and is set smaller than the other
    // values.
    EXPECT_EQ(cells[i].value_size, i == 13 ? 8 : 11);
  }
}

// The member cell is a position in the header's order, so it must match the field: 5 is Beta, 0
// the total return. Integers read like floats (2 as "2.0", 1 as "100.000%"), and None and NaN both
// read "n/a" in ratios and percentages alike.
TEST(ChartHeader, ValuesOfOtherKinds) {
  struct Case {
    const char* name;
    const char* field;
    Value value;
    size_t cell;
    const char* expected;
  };
  const Case cases[] = {
      {"integer general", "beta", 2, 5, "2.0"},        {"integer percent", "total_returns", 1, 0, "100.000%"},
      {"none general", "alpha", host::None, 4, "n/a"}, {"none percent", "max_drawdown", host::None, 10, "n/a"},
      {"nan", "sharpe", std::nan(""), 6, "n/a"},       {"nan percent", "total_returns", std::nan(""), 0, "n/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value summary = full_summary();
    summary.as_dict().set(c.field, c.value);
    EXPECT_EQ(analyser::header_cells(summary, "").at(c.cell).value, c.expected);
  }
  // The two benchmark fields may be absent, as in a run without a benchmark. Their cells stay in
  // place and read zero, so the positions of the later cells do not shift.
  Value without_benchmark = full_summary();
  without_benchmark.as_dict().erase("benchmark_total_returns");
  without_benchmark.as_dict().erase("benchmark_annualized_returns");
  auto cells = analyser::header_cells(without_benchmark, "");
  EXPECT_EQ(cells[2].value, "0.000%");
  EXPECT_EQ(cells[3].value, "0.000%");
  EXPECT_EQ(cells[3].label_colour, "#4572a7");
}

// Unlike the benchmark fields, a missing ratio is an error that names the key, and a text in place
// of a number is refused with the field and the text in the message.
TEST(ChartHeader, RefusesMissingAndNonNumericFields) {
  Value missing = full_summary();
  missing.as_dict().erase("tracking_error");
  test_support::expect_error([&] { analyser::header_cells(missing, ""); }, host::ErrorKind::KeyError,
                             "'tracking_error'");
  Value text = full_summary();
  text.as_dict().set("alpha", "high");
  test_support::expect_error([&] { analyser::header_cells(text, ""); }, host::ErrorKind::TypeError,
                             "summary field alpha is not a number: 'high'");
}

std::string upper_case(std::string_view text) {
  std::string out(text);
  // std::toupper is undefined for negative values other than EOF, and bytes of non-ASCII text are
  // negative where char is signed, hence the cast to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The hook is replaced by upper_case, so a label that went through it can be told by its capitals:
// "Alpha" arrives as "ALPHA".
TEST(ChartHeader, TranslatesOnlyTheMarkedLabels) {
  host::ScopedOverride<analyser::TranslateFunction> translate(analyser::translate_hook(), upper_case);
  auto cells = analyser::header_cells(full_summary(), "");
  EXPECT_EQ(cells[4].label, "ALPHA");
  EXPECT_EQ(cells[8].label, "INFORMATION RATIO");
  EXPECT_EQ(cells[0].label, "策略收益");
}

// ---- the whole chart ----------------------------------------------------------------------

// A run that rises steadily but for a two-day dip (trough on the first day, so that the
// two kinds of marks stand apart), so that the upper left corner stays empty.
ResultDict rising_result(bool with_benchmark) {
  const size_t n = 40;
  std::vector<double> unit(n), bench(n);
  for (size_t i = 0; i < n; ++i) {
    // Around the dip the values run 1.19 on row 19, 1.15 on row 20 (1.20 - 0.05), 1.18 on row 21
    // (1.21 - 0.03) and 1.22 on row 22. The deepest fall is therefore from row 19 to row 20, while
    // row 21 is still under the old peak and lengthens the stretch beyond the trough.
    unit[i] = 1.0 + 0.01 * static_cast<double>(i) - (i == 20 ? 0.05 : i == 21 ? 0.03 : 0.0);
    bench[i] = 1.0 + 0.004 * static_cast<double>(i);
  }
  // The first day is 2 January 2023; the tests that add a starting row or user series choose their
  // dates to fit it.
  Index index(days_from(2023, 1, 2, n), "date");
  ResultDict result{
      {"summary", full_summary()},
      {"portfolio", Frame(index, {Column("unit_net_value", unit), Column("units", std::vector<int64_t>(n, 1000))})}};
  // Without a benchmark the key is left out altogether; a test that wants it present but None sets
  // it itself.
  if (with_benchmark) result["benchmark_portfolio"] = Frame(index, {Column("unit_net_value", bench)});
  return result;
}

// Owns the cairo surface of a saved picture and releases it at the end of its scope. It is handed
// on by reference, since a copy would release the same surface again. cairo returns a surface
// object even when the file cannot be read, so a failed load shows in cairo_surface_status and not
// as a null pointer.
struct Png {
  cairo_surface_t* surface;
  explicit Png(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(surface); }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  std::array<int, 3> rgb(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // A pixel is one 32-bit word in the machine's byte order with red in bits 16 to 23, so
    // shifting works on either endianness: 0xffaa4643 gives {0xaa, 0x46, 0x43}. Rows are stride
    // bytes apart, which may be more than width * 4. The coordinates are not checked here, so the
    // caller must keep them inside the picture.
    uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface) + x * 4);
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
  }
};

// The tolerance holds for each channel by itself and is inclusive: with 6, a wanted 0x45 (69)
// accepts 63 to 75.
bool near(std::array<int, 3> got, std::array<int, 3> want, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(got[i] - want[i]) > tolerance) return false;
  }
  return true;
}

// Pixels of the saved image inside a panel that have the given colour.
int count_colour(const Png& png, const canvas::Figure& figure, const canvas::Panel& panel, std::array<int, 3> colour) {
  // Panel boxes are in pixels of the whole figure, but the file starts at the crop origin. A box
  // edge at 225 with an origin of 100 is column 125 of the file.
  auto [ox, oy] = figure.crop_origin();
  int count = 0;
  const canvas::Box& b = panel.box();
  for (int y = static_cast<int>(b.top) - oy; y < static_cast<int>(b.bottom()) - oy; ++y) {
    for (int x = static_cast<int>(b.left) - ox; x < static_cast<int>(b.right()) - ox; ++x) {
      // The box may reach beyond the cropped picture, so the position is tested before rgb reads
      // memory. The tolerance of 6 lets slightly blended pixels count, but not the paler edges of
      // a line.
      if (x >= 0 && y >= 0 && x < png.width() && y < png.height() && near(png.rgb(x, y), colour, 6)) ++count;
    }
  }
  return count;
}

TEST(ChartDrawing, SavesTheFigureWithItsPrimitives) {
  test_support::TempFolder folder;
  // Given a folder, the chart is saved under the summary's strategy_name, "demo", with ".png"
  // added. The figure's own name comes from strategy_file instead.
  analyser::plot_result(rising_result(true), false, folder.path());
  std::string path = folder / "demo.png";
  ASSERT_TRUE(std::filesystem::exists(path));

  // The figure stays open after the call, which is what lets the test compare its primitives with
  // the file.
  canvas::Figure& figure = *canvas::current_figure();
  EXPECT_EQ(figure.name(), "demo.so");
  EXPECT_EQ(figure.width_px(), 1800);
  EXPECT_EQ(figure.height_px(), 600);
  // The header and the legend carry Chinese labels; a count above zero would mean that some
  // character found no glyph.
  EXPECT_EQ(figure.unknown_glyphs(), 0);
  ASSERT_EQ(figure.panels().size(), 2u);
  const canvas::Panel& header = *figure.panels()[0];
  const canvas::Panel& main = *figure.panels()[1];
  EXPECT_FALSE(header.axes_visible());
  // Fourteen cells with a label and a value each make 28 texts.
  EXPECT_EQ(header.texts().size(), 28u);
  EXPECT_LT(header.box().right(), main.box().right());
  EXPECT_LT(header.box().bottom(), main.box().top);

  // Cropped to the drawn content, and smaller than the figure.
  Png png(path);
  ASSERT_EQ(cairo_surface_status(png.surface), CAIRO_STATUS_SUCCESS);
  EXPECT_LT(png.width(), 1800);
  EXPECT_GT(png.width(), 1300);
  EXPECT_LT(png.height(), 600);
  const int ox = figure.crop_origin().first, oy = figure.crop_origin().second;
  // Turns a data point into a pixel of the file: the panel maps it to figure pixels, rounding
  // picks the nearest one, and the crop origin is taken off last.
  auto pixel_of = [&](double x, double y) {
    auto [px, py] = main.to_pixel(x, y);
    return png.rgb(static_cast<int>(std::lround(px)) - ox, static_cast<int>(std::lround(py)) - oy);
  };
  // An antialiased line has its full colour on some pixel next to its exact position.
  auto near_somewhere = [&](double x, double y, std::array<int, 3> colour) {
    auto [px, py] = main.to_pixel(x, y);
    // Searches the 5 by 5 pixels around the point and accepts the first that is within 8 of the
    // wanted colour in the three channels.
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        int ix = static_cast<int>(std::lround(px)) - ox + dx, iy = static_cast<int>(std::lround(py)) - oy + dy;
        if (near(png.rgb(ix, iy), colour, 8)) return true;
      }
    }
    return false;
  };
  // With a benchmark the lines are the strategy, the benchmark, the deepest fall and the longest
  // stretch, in that order. Without one the two marks move up to positions 1 and 2. Row 10 lies
  // well before the dip on row 20, so no mark covers the line there.
  const auto& strategy = main.lines()[0];
  EXPECT_TRUE(near_somewhere(strategy.x[10], strategy.y[10], {0xaa, 0x46, 0x43}));
  // The drawdown marks: green over the line at the trough, blue at the stretch's end.
  const auto& troughs = main.lines()[2];
  // The marks are tested by which channel leads and by how much, not by an exact colour. Green
  // must exceed both red and blue by more than 40 at the trough, and blue must exceed red by more
  // than 80 at the stretch's end.
  auto trough = pixel_of(troughs.x[0], troughs.y[0]);
  EXPECT_GT(trough[1], trough[0] + 40);
  EXPECT_GT(trough[1], trough[2] + 40);
  const auto& stretch = main.lines()[3];
  auto diamond = pixel_of(stretch.x[1], stretch.y[1]);
  EXPECT_GT(diamond[2], diamond[0] + 80);
  // This is the benchmark's colour, which the header uses for two labels as well; counting inside
  // the main panel's box keeps those labels out.
  EXPECT_GT(count_colour(png, figure, main, {0x45, 0x72, 0xa7}), 100);

  // The y ticks read as percentages of the returns.
  std::vector<std::string> expected_labels;
  // A return of 0.05 must read "5.00%". Two decimals suffice for this run's range; the test of a
  // very small loss covers the case where they do not.
  for (double tick : main.y_ticks()) expected_labels.push_back(fmt::format("{:3.2f}%", tick * 100));
  EXPECT_EQ(main.y_tick_labels(), expected_labels);
  EXPECT_EQ(main.y_tick_labels()->front().back(), '%');
}

// A run whose first day loses: the summary measures its drawdown from the starting value
// held at the close of the day before, and so does the chart, whose header showed the
// loss while its MaxDD line found no drawdown among the run's own days. The loss is too
// small for two decimals of a percent: the y labels all read "0.00%".
TEST(ChartDrawing, AFirstDaysLossIsTheDrawdownOfTheHeaderAndTheLine) {
  const size_t n = 6;
  ResultDict result = rising_result(true);
  // 0.0001 is the fall from 1.0 to 0.9999, and the header writes it as "0.010%".
  std::get<Value>(result["summary"]).as_dict().set("max_drawdown", 0.0001);
  // The run covers 3 to 8 January. Its value stays at 0.9999 throughout, so its own days hold no
  // fall.
  Index index(days_from(2023, 1, 3, n), "date");
  result["portfolio"] = Frame(
      index, {Column("unit_net_value", std::vector<double>(n, 0.9999)), Column("units", std::vector<double>(n, 1e6))});
  result["benchmark_portfolio"] = Frame(index, {Column("unit_net_value", std::vector<double>(n, 1.0))});
  // The starting row lies one day before the run. It supplies the peak of 1.0, so the deepest fall
  // is from 2 to 3 January, 1 day; the loss is not made good, so the stretch lasts until 8
  // January, 6 days.
  result["portfolio_start"] =
      Frame(Index(days_from(2023, 1, 2, 1), "date"),
            {Column("unit_net_value", std::vector<double>{1.0}), Column("units", std::vector<double>{1e6})});
  test_support::TempFolder folder;
  analyser::plot_result(result, false, folder / "chart.png");
  const canvas::Panel& header = *canvas::current_figure()->panels()[0];
  const canvas::Panel& main = *canvas::current_figure()->panels()[1];
  std::vector<std::string> texts;
  for (const auto& text : header.texts()) texts.push_back(text.content);
  // Texts come in pairs of label and value, so the value of cell 10 is text 2 * 10 + 1 = 21, and
  // the drawdown text of cell 13 is text 27.
  EXPECT_EQ(texts[21], "0.010%");
  EXPECT_EQ(texts[27],
            "MaxDD  2023-01-02 00:00:00~2023-01-03 00:00:00, 1 days\n"
            "MaxDDD 2023-01-02 00:00:00~2023-01-08 00:00:00, 6 days");
  // The strategy's curve starts from the starting value.
  EXPECT_EQ(main.lines()[0].y.front(), 0.0);
  // Six days and the starting row make seven points, the first with a return of 0.
  EXPECT_EQ(main.lines()[0].y.size(), n + 1);

  const std::vector<double> ticks = main.y_ticks();
  const std::vector<std::string>& labels = *main.y_tick_labels();
  ASSERT_EQ(labels.size(), ticks.size());
  ASSERT_GE(labels.size(), 3u);
  // Neighbouring labels must differ, and a label must give back its tick. std::stod stops at the
  // percent sign, so a tick of -0.00005 has to read as -0.005, which two decimals could not show.
  for (size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    if (i > 0) {
      EXPECT_NE(labels[i], labels[i - 1]);
    }
    EXPECT_NEAR(std::stod(labels[i]), ticks[i] * 100, 1e-9);
  }
}

// Row by row, no point of a line may lie under the legend. The points and the legend box are both
// in figure pixels, so the crop origin plays no part here.
TEST(ChartDrawing, TheLegendTakesAnEmptyCorner) {
  test_support::TempFolder folder;
  analyser::plot_result(rising_result(true), false, folder / "chart.png");
  const canvas::Panel& main = *canvas::current_figure()->panels()[1];
  // The box is optional, and the loop dereferences it, so the test stops here if there is none.
  ASSERT_TRUE(main.legend_box());
  EXPECT_EQ(main.legend_place(), canvas::LegendPlace::UpperLeft);
  for (const auto& line : main.lines()) {
    for (size_t i = 0; i < line.x.size(); ++i) {
      auto [x, y] = main.to_pixel(line.x[i], line.y[i]);
      EXPECT_FALSE(main.legend_box()->contains(x, y)) << line.style.label << " row " << i;
    }
  }
}

// A missing key and a key holding None must give the same chart: three lines, and no pixel of the
// benchmark's colour in the main panel.
TEST(ChartDrawing, NoBenchmarkLineWhenAbsentOrNone) {
  ResultDict absent = rising_result(false);
  ResultDict none = rising_result(false);
  none["benchmark_portfolio"] = Value(host::None);
  for (const ResultDict* result : {&absent, &none}) {
    test_support::TempFolder folder;
    analyser::plot_result(*result, false, folder / "chart.png");
    const canvas::Figure& figure = *canvas::current_figure();
    const canvas::Panel& main = *figure.panels()[1];
    ASSERT_EQ(main.lines().size(), 3u);
    EXPECT_EQ(main.lines()[0].style.label, "strategy");
    EXPECT_EQ(main.lines()[1].style.label, "最大回撤区间");
    EXPECT_EQ(main.lines()[2].style.label, "最大回撤持续期");
    Png png(folder / "chart.png");
    EXPECT_EQ(count_colour(png, figure, main, {0x45, 0x72, 0xa7}), 0);
  }
}

// The "plots" table adds a third panel under the main one and 400 pixels to the height, 600 to
// 1000. Its columns become lines in column order, whether they hold floats or integers, and are
// labelled with the column names.
TEST(ChartDrawing, TheUserPanelFollowsThePlotsKey) {
  ResultDict result = rising_result(true);
  result["plots"] = Frame(Index(days_from(2023, 1, 2, 3)),
                          {Column("短线", std::vector<double>{1, 2, 3}), Column("b", std::vector<int64_t>{3, 1, 2})});
  test_support::TempFolder folder;
  analyser::plot_result(result, false, folder / "chart.png");
  const canvas::Figure& figure = *canvas::current_figure();
  EXPECT_EQ(figure.height_px(), 1000);
  EXPECT_EQ(figure.unknown_glyphs(), 0);
  ASSERT_EQ(figure.panels().size(), 3u);
  const canvas::Panel& user = *figure.panels()[2];
  EXPECT_GT(user.box().top, figure.panels()[1]->box().bottom());
  ASSERT_EQ(user.lines().size(), 2u);
  EXPECT_EQ(user.lines()[0].style.label, "短线");
  EXPECT_EQ(user.lines()[1].style.label, "b");
  EXPECT_NE(user.lines()[0].colour.r, user.lines()[1].colour.r);
  EXPECT_TRUE(user.legend_box());
  // The temporary Png lives until the height has been read and is released at the end of the
  // statement. The file is cropped, so its height may be below the figure's 1000.
  int height = Png(folder / "chart.png").height();
  EXPECT_GT(height, 700);
  EXPECT_LE(height, 1000);
}

// U+F0000 is a private-use character, for which ordinary fonts have no glyph. This gives meaning
// to the checks elsewhere that expect a count of 0.
TEST(ChartDrawing, UnknownGlyphsAreCounted) {
  canvas::Figure& figure = canvas::open_figure("glyphs", 2, 1);
  figure.add_panel(canvas::Grid{1, 1}, 0, 0, 0, 0).text(0.1, 0.5, "\U000F0000", canvas::Rgba::parse("#000000"), 12);
  test_support::TempFolder folder;
  figure.save_png_tight(folder / "g.png");
  EXPECT_GT(figure.unknown_glyphs(), 0);
}

// ---- output steps -------------------------------------------------------------------------

struct ShowRecord {
  static inline int calls = 0;
  static inline std::string watched;
  static inline bool file_existed = false;
  static void record(const canvas::Figure&) {
    ++calls;
    file_existed = std::filesystem::exists(watched);
  }
};

// The hook looks for the file at the moment it is called. Finding none, although the file exists
// after the call, proves that showing comes before writing.
TEST(ChartOutput, ShowsFirstThenWrites) {
  host::ScopedOverride<analyser::ShowFunction> show(analyser::show_hook(), ShowRecord::record);
  test_support::TempFolder folder;
  ShowRecord::calls = 0;
  ShowRecord::watched = folder / "demo.png";
  analyser::plot_result(rising_result(true), true, folder.path());
  EXPECT_EQ(ShowRecord::calls, 1);
  EXPECT_FALSE(ShowRecord::file_existed);
  EXPECT_TRUE(std::filesystem::exists(folder / "demo.png"));

  // With showing off and an empty path the chart is neither shown nor saved, so the call count and
  // the number of files stay at 1.
  analyser::plot_result(rising_result(true), false, "");
  EXPECT_EQ(ShowRecord::calls, 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// The hook is left as it is here; a default that waited for a window to be closed would hang the
// test run.
TEST(ChartOutput, TheDefaultShowReturnsAtOnce) {
  test_support::TempFolder folder;
  analyser::plot_result(rising_result(true), true);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 0);
}

// The strategy name becomes a file name only when the target is a folder. There "../x" and ".."
// would lead out of it and are refused, as is a missing name.
TEST(ChartOutput, TheStrategyNameIsCheckedOnlyForAFolder) {
  test_support::TempFolder folder;
  struct Case {
    const char* name;
    Value strategy_name;
    host::ErrorKind kind;
  };
  const Case cases[] = {{"missing", host::None, host::ErrorKind::KeyError},
                        {"slash", "../x", host::ErrorKind::ValueError},
                        {"parent", "..", host::ErrorKind::ValueError}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResultDict result = rising_result(false);
    Value& summary = std::get<Value>(result["summary"]);
    // None in the table of cases means that the field is removed, not that it is set to None.
    if (c.strategy_name.is_none())
      summary.as_dict().erase("strategy_name");
    else
      summary.as_dict().set("strategy_name", c.strategy_name);
    test_support::expect_error([&] { analyser::plot_result(result, false, folder.path()); }, c.kind);
    // A file path needs no strategy name.
    analyser::plot_result(result, false, folder / "named.png");
  }
  // Three rounds wrote the same named.png and the refused calls wrote nothing, so one file is
  // left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// Each case breaks one part of an otherwise usable result. A figure opened beforehand must still
// be the current one afterwards, which shows that the input was checked before any drawing state
// changed.
TEST(ChartOutput, RefusalsComeBeforeTheFigureIsOpened) {
  auto without_summary_field = [](const char* field) {
    ResultDict r = rising_result(false);
    std::get<Value>(r["summary"]).as_dict().erase(field);
    return r;
  };
  auto with_portfolio = [](Frame portfolio) {
    ResultDict r = rising_result(false);
    r["portfolio"] = std::move(portfolio);
    return r;
  };
  Index two_days(days_from(2023, 1, 2, 2));
  struct Case {
    const char* name;
    ResultDict result;
    host::ErrorKind kind;
  };
  const Case cases[] = {
      {"no summary", ResultDict{{"portfolio", Frame()}}, host::ErrorKind::KeyError},
      {"no portfolio", ResultDict{{"summary", full_summary()}}, host::ErrorKind::KeyError},
      {"no strategy file", without_summary_field("strategy_file"), host::ErrorKind::KeyError},
      {"no header field", without_summary_field("downside_risk"), host::ErrorKind::KeyError},
      {"no units", with_portfolio(Frame(two_days, {Column("unit_net_value", std::vector<double>{1, 1})})),
       host::ErrorKind::KeyError},
      {"empty portfolio",
       with_portfolio(Frame(Index(std::vector<Timestamp>{}), {Column("unit_net_value", std::vector<double>{}),
                                                             Column("units", std::vector<double>{})})),
       host::ErrorKind::ValueError},
      {"worthless account",
       with_portfolio(Frame(two_days, {Column("unit_net_value", std::vector<double>{1, 0}),
                                       Column("units", std::vector<double>{5, 5})})),
       host::ErrorKind::ValueError},
      {"rows not dated",
       with_portfolio(Frame(Index::range(1), {Column("unit_net_value", std::vector<double>{1}),
                                              Column("units", std::vector<double>{5})})),
       host::ErrorKind::TypeError},
      {"benchmark rows not dated",
       [] {
         ResultDict r = rising_result(false);
         r["benchmark_portfolio"] = Frame(Index::range(1), {Column("unit_net_value", std::vector<double>{1})});
         return r;
       }(),
       host::ErrorKind::TypeError},
      {"starting rows not before the first",
       [] {
         ResultDict r = rising_result(false);
         // The run's first day is 2 January too. A starting row must lie before it, so an equal
         // date is refused.
         r["portfolio_start"] = Frame(Index(days_from(2023, 1, 2, 1), "date"),
                                      {Column("unit_net_value", std::vector<double>{1}),
                                       Column("units", std::vector<double>{1000})});
         return r;
       }(),
       host::ErrorKind::ValueError},
      {"user series of texts",
       [] {
         ResultDict r = rising_result(false);
         r["plots"] = Frame(Index::range(1), {Column("note", std::vector<host::TextCell>{"x"})});
         return r;
       }(),
       host::ErrorKind::TypeError},
  };
  canvas::Figure& before = canvas::open_figure("before", 1, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::expect_error([&] { analyser::plot_result(c.result, false); }, c.kind);
    EXPECT_EQ(canvas::current_figure(), &before);
  }
}

}  // namespace

namespace {

// The span picks the step: 0 to 0.4 gets steps of 0.05 and nine ticks. A flat series has no span,
// so 2.0 is widened to 1.9 to 2.1 with steps of 0.025.
TEST(ChartCanvas, YTicksAreRoundStepsWithAPositiveZero) {
  struct Case {
    const char* name;
    std::vector<double> y;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"returns", {0.0, 0.4}, {0.0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4}},
      {"losses", {-0.3, 0.0}, {-0.3, -0.25, -0.2, -0.15, -0.1, -0.05, 0.0}},
      {"one value", {2.0, 2.0}, {1.9, 1.925, 1.95, 1.975, 2.0, 2.025, 2.05, 2.075, 2.1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    canvas::Figure figure("ticks", 4, 4);
    canvas::Panel& panel = figure.add_panel(canvas::Grid{1, 1}, 0, 0, 0, 0);
    panel.plot({0.0, 1.0}, c.y, canvas::LineStyle{});
    std::vector<double> ticks = panel.y_ticks();
    ASSERT_EQ(ticks.size(), c.expected.size());
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.expected[i], 1e-12);
    for (double tick : ticks) {
      // -0.0 compares equal to 0.0 but would print with a minus sign, so the sign bit is tested.
      // The "losses" case, which climbs from -0.3 to zero, is where it could turn up.
      if (tick == 0.0) {
        EXPECT_FALSE(std::signbit(tick));
      }
    }
  }
}

// Values a rounding step or two apart draw as one value: their ticks would be too close
// for the values' precision to tell apart, and there would be no end of them.
TEST(ChartCanvas, ASpanWithinTheLevelsRoundingDrawsAsAFlatOne) {
  // The ticks are returned by value, since the figure and its panel end with the call.
  auto ticks_of = [](std::vector<double> y) {
    canvas::Figure figure("ticks", 4, 4);
    canvas::Panel& panel = figure.add_panel(canvas::Grid{1, 1}, 0, 0, 0, 0);
    panel.plot({0.0, 1.0, 2.0}, std::move(y), canvas::LineStyle{});
    return panel.y_ticks();
  };
  // The next double above 2.5. In the same way 0.1 + 0.2 is one step above 0.3, so both series
  // must give exactly the ticks of their flat counterparts.
  const double above = std::nextafter(2.5, 3.0);
  EXPECT_EQ(ticks_of({2.5, above, 2.5}), ticks_of({2.5, 2.5, 2.5}));
  EXPECT_EQ(ticks_of({0.3, 0.1 + 0.2, 0.3}), ticks_of({0.3, 0.3, 0.3}));
}

// Rows and columns are given as first and last, both included, so 0, 9, 0, 7 covers a grid of 10
// by 8. On 1800 by 600 pixels it spans 0.125 to 0.9 of the width (225 to 1620) and 0.12 to 0.89 of
// the height (72 to 534).
TEST(ChartCanvas, PanelsFollowTheGrid) {
  canvas::Figure figure("grid", 18, 6);
  EXPECT_EQ(figure.width_px(), 1800);
  const canvas::Box whole = figure.add_panel(canvas::Grid{10, 8}, 0, 9, 0, 7).box();
  const canvas::Box top_left = figure.add_panel(canvas::Grid{10, 8}, 0, 0, 0, 0).box();
  const canvas::Box bottom_right = figure.add_panel(canvas::Grid{10, 8}, 9, 9, 7, 7).box();
  EXPECT_NEAR(whole.left, 225, 1e-9);
  EXPECT_NEAR(whole.right(), 1620, 1e-9);
  EXPECT_NEAR(whole.top, 72, 1e-9);
  EXPECT_NEAR(whole.bottom(), 534, 1e-9);
  EXPECT_NEAR(top_left.left, whole.left, 1e-9);
  EXPECT_NEAR(top_left.top, whole.top, 1e-9);
  EXPECT_NEAR(bottom_right.right(), whole.right(), 1e-9);
  EXPECT_NEAR(bottom_right.bottom(), whole.bottom(), 1e-9);
  // Eight single columns are narrower than the whole, because the grid leaves gaps between its
  // cells.
  EXPECT_LT(top_left.width * 8, whole.width);
  // Row 10 is one past the last row, 9.
  test_support::expect_error([&] { figure.add_panel(canvas::Grid{10, 8}, 0, 10, 0, 0); }, host::ErrorKind::IndexError);
}

}  // namespace
