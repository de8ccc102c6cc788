/*
 * Draws charts with cairo and pango and saves them as PNG files. Panel::plot and Panel::text only
 * collect data; nothing is painted until Figure::render goes through the panels, turning their
 * limits into ticks and mapping data to pixels with to_pixel. Layers go down in a fixed order:
 * axes face and grid, data lines, tick labels, legend, title and x label, free texts.
 * save_png_tight renders, crops to the painted pixels and has the rows deflated in slices on
 * worker threads, which are then joined into one zlib stream. The current style and current figure
 * are kept in process-wide slots, and painting reads the style in force at that moment.
 */
#include "host/canvas.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "host/deflate.hpp"
#include "host/error.hpp"
#include "host/file.hpp"
#include "host/timestamp.hpp"
#include "host/workers.hpp"

namespace host::canvas {
namespace {

// A point is 1/72 inch, so a size in points times this factor is its size in pixels.
constexpr double kPixelsPerPoint = kDotsPerInch / 72.0;
// The product, 86.4 million million, does not fit 32 bits, hence the 64-bit literals.
constexpr int64_t kNanosPerDay = 86'400LL * 1'000'000'000LL;

// The outer margins and gaps of a grid, as fractions of the figure and of a cell.
constexpr double kGridLeft = 0.125, kGridRight = 0.9, kGridBottom = 0.11, kGridTop = 0.88;
constexpr double kGridColumnGap = 0.2, kGridRowGap = 0.2;
// Data limits reach this fraction of their span past the data on each side.
constexpr double kDataMargin = 0.05;
// In points and the same for all styles, whereas tick and legend text take their sizes from the
// Style.
constexpr double kTitleFontSize = 12;
constexpr double kAxisLabelFontSize = 11;

double px(double points) { return points * kPixelsPerPoint; }

// Takes 0xRRGGBB and gives opaque channels from 0 to 1: 0x1f77b4 becomes 31/255, 119/255 and
// 180/255.
Rgba hex(unsigned rgb) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
}

// The style in force until use_style replaces it. The values are positional, so they must follow
// the order of Style's fields.
Style plain_style() {
  return Style{hex(0xffffff),
               hex(0xffffff),
               hex(0xb0b0b0),
               hex(0x000000),
               {hex(0x1f77b4), hex(0xff7f0e), hex(0x2ca02c), hex(0xd62728), hex(0x9467bd)},
               "WenQuanYi Micro Hei",
               10,
               10};
}

// The style that use_style installs for "ggplot". Its cycle has seven colours, so the eighth line
// without a colour of its own repeats the first.
Style grey_style() {
  return Style{
      hex(0xffffff),
      hex(0xe5e5e5),
      hex(0xffffff),
      hex(0x555555),
      {hex(0xe24a33), hex(0x348abd), hex(0x988ed5), hex(0x777777), hex(0xfbc15e), hex(0x8eba42), hex(0xffb5b8)},
      "WenQuanYi Micro Hei",
      10,
      10};
}

// Built on the first call and handed out by reference: use_style overwrites it in place, so
// references from current_style see the new values.
Style& style_slot() {
  static Style style = plain_style();
  return style;
}

// Owns the one current figure; empty until the first open_figure.
std::unique_ptr<Figure>& figure_slot() {
  static std::unique_ptr<Figure> figure;
  return figure;
}

// ---- ticks --------------------------------------------------------------------------

struct Ticks {
  // Tick positions are in data coordinates; the painters map them to pixels.
  std::vector<double> major;
  std::vector<double> minor;
  // Runs parallel to major, one label at the same index, and paint_tick_labels relies on that.
  // Minor ticks have no labels.
  std::vector<std::string> labels;
};

// The most ticks an axis takes, a bound that only a span too narrow for its level's
// precision could reach.
constexpr size_t kMostTicks = 1000;
// The narrowest span, relative to its level, that an axis draws as it is.
constexpr double kFlatSpan = 1e-12;

// Round steps (1, 2, 2.5, 5 times a power of ten) giving at most `bins` intervals.
double nice_step(double lo, double hi, int bins) {
  // hi must be above lo, since this quotient goes into a logarithm; compute_limits widens a flat
  // span for that reason. For 0 to 10 in 4 bins raw is 2.5 and the magnitude 1.
  double raw = (hi - lo) / bins;
  double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    double step = m * magnitude;
    // Counts the whole steps between the outermost multiples inside the span. For 0 to 10 and 4
    // bins, step 1 gives 10 and step 2 gives 5, both too many; 2.5 gives 4 and is taken.
    if (std::floor(hi / step) - std::ceil(lo / step) <= bins) return step;
  }
  // The candidate of 10 is already no smaller than raw and so fits in exact arithmetic; this
  // return covers what rounding might still refuse.
  return 10 * magnitude;
}

// Each value is k times the step rather than a running sum, so rounding errors do not build up
// along the axis. The slack of 1e-9 steps keeps a multiple that lies on a bound: a quotient a hair
// above 3 still starts at 3, not at 4.
std::vector<double> multiples_within(double lo, double hi, double step) {
  std::vector<double> out;
  for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + 1e-9 * step && out.size() < kMostTicks; k += 1) {
    // Adding 0.0 turns a negative zero, which ceil gives for a quotient between -1 and 0, into a
    // plain zero.
    out.push_back(k * step + 0.0);
  }
  return out;
}

// Minor ticks split a major step of 1 or 5 (times a power of ten) in five, others in four.
int minor_divisions(double step) {
  // Brings the step to its leading factor: 0.5 gives 5 and is split in five, 250 gives 2.5 and is
  // split in four.
  double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
  // The test against 10 catches a power of ten whose logarithm came out just under a whole number,
  // which makes the floor one too low.
  return (std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 5) < 1e-9 || std::abs(mantissa - 10) < 1e-9) ? 5 : 4;
}

// The spacing is a fraction of the first gap between majors, so fewer than two majors give no
// minors.
std::vector<double> minors_between(const std::vector<double>& majors, double lo, double hi, int divisions) {
  std::vector<double> out;
  if (majors.size() < 2) return out;
  double step = (majors[1] - majors[0]) / divisions;
  // Steps back from the first major to the lowest minor not below lo. With majors 2 and 4, lo 1.2
  // and four divisions the step is 0.5, and the walk starts at 1.5.
  for (double v = majors[0] - std::floor((majors[0] - lo) / step) * step; v <= hi && out.size() < kMostTicks;
       v += step) {
    // v is a running sum and may miss a major by a rounding error, so the comparison allows a
    // millionth of a step.
    bool on_major = std::any_of(majors.begin(), majors.end(), [&](double m) { return std::abs(m - v) < step * 1e-6; });
    if (!on_major) out.push_back(v);
  }
  return out;
}

std::string number_label(double v, double step) {
  // The decimals come from the step, not the value, so that the labels of an axis agree: a step of
  // 0.5 gives one, a step of 20 none. The 1e-9 keeps a power of ten whose logarithm falls a hair
  // short from getting one decimal too many.
  int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  // A step such as 2.5 or 0.25 needs one digit more than its magnitude shows: 0.25 gets one
  // decimal above, but 2.5 is not whole, so it ends with two.
  if (std::abs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6) ++decimals;
  std::string text(64, '\0');
  text.resize(static_cast<size_t>(std::snprintf(text.data(), text.size(), "%.*f", decimals, v + 0.0)));
  return text;
}

// One step decides the majors, the decimals of their labels and the division into minors, so the
// three always fit together.
Ticks number_ticks(double lo, double hi, int bins, bool minor) {
  double step = nice_step(lo, hi, bins);
  Ticks ticks;
  ticks.major = multiples_within(lo, hi, step);
  for (double v : ticks.major) ticks.labels.push_back(number_label(v, step));
  if (minor) ticks.minor = minors_between(ticks.major, lo, hi, minor_divisions(step));
  return ticks;
}

// Days count from the epoch and may have a fraction. floor rather than a bare cast keeps times
// before the epoch on their own day: -0.5 belongs to day -1, not to day 0.
host::CivilTime civil_of_day(double day) {
  return host::Timestamp::from_ns(static_cast<int64_t>(std::floor(day)) * kNanosPerDay).civil();
}

// Date ticks on whole days, first days of months or first days of years, whichever
// gives the finest spacing with at most `bins` + 1 ticks.
Ticks date_ticks(double lo, double hi, int bins, bool minor) {
  struct Spacing {
    enum Unit { Day, Month, Year } unit;
    int count;
  };
  // Ordered from fine to coarse, since the loop below takes the first entry that fits.
  const Spacing spacings[] = {{Spacing::Day, 1},   {Spacing::Day, 2},   {Spacing::Day, 7},    {Spacing::Day, 14},
                              {Spacing::Month, 1}, {Spacing::Month, 2}, {Spacing::Month, 3},  {Spacing::Month, 6},
                              {Spacing::Year, 1},  {Spacing::Year, 2},  {Spacing::Year, 5},   {Spacing::Year, 10},
                              {Spacing::Year, 20}, {Spacing::Year, 50}, {Spacing::Year, 100}, {Spacing::Year, 1000}};
  Ticks ticks;
  for (const Spacing& spacing : spacings) {
    std::vector<double> days;
    host::CivilTime first = civil_of_day(lo);
    if (spacing.unit == Spacing::Day) {
      // Ticks are multiples of the count from day 0, not from lo, so weekly ticks keep to one
      // weekday however the limits move. With lo at 100.3 and a count of 7 the first is day 105.
      for (double d = std::ceil(lo / spacing.count) * spacing.count; d <= hi; d += spacing.count) days.push_back(d);
    } else {
      int months_step = spacing.unit == Spacing::Month ? spacing.count : 12 * spacing.count;
      // Months are numbered from year 0 and rounded down to a multiple of the step, so quarters
      // start in January, April, July and October. May 2023 is month 24280; a step of 3 gives
      // 24279, April 2023. A step in years lands on January of a year divisible by the count.
      int64_t month = (first.year * 12 + first.month - 1) / months_step * months_step;
      for (;; month += months_step) {
        auto d = static_cast<double>(
            host::days_since_epoch(static_cast<int>(month / 12), static_cast<int>(month % 12) + 1, 1));
        if (d > hi) break;
        // Rounding down can start the walk before lo, so those first days are passed over.
        if (d >= lo) days.push_back(d);
      }
    }
    // bins intervals have bins + 1 ends. An empty list passes too, so a span without a whole day
    // in it gets no ticks.
    if (static_cast<int>(days.size()) > bins + 1) continue;
    const char* format = spacing.unit == Spacing::Day ? "%Y-%m-%d" : spacing.unit == Spacing::Month ? "%Y-%m" : "%Y";
    ticks.major = days;
    for (double d : days) {
      ticks.labels.push_back(host::Timestamp::from_ns(static_cast<int64_t>(d) * kNanosPerDay).strftime(format));
    }
    if (minor) ticks.minor = minors_between(days, lo, hi, 4);
    return ticks;
  }
  // Reached only when even steps of 1000 years give too many ticks; the axis then has none.
  return ticks;
}

// ---- text ---------------------------------------------------------------------------

// Owns one pango layout; moved, never copied.
struct TextLayout {
  // Null only after the layout has been moved away; the other methods must not be called then.
  PangoLayout* layout;
  // Takes over the caller's reference, which the destructor gives back.
  explicit TextLayout(PangoLayout* owned) : layout(owned) {}
  // Leaves the source null so that one reference is not dropped twice. paint_legend needs the
  // move, because its vector of layouts relocates them as it grows.
  TextLayout(TextLayout&& other) noexcept : layout(std::exchange(other.layout, nullptr)) {}
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;
  TextLayout& operator=(TextLayout&&) = delete;
  ~TextLayout() {
    if (layout != nullptr) g_object_unref(layout);
  }
  // Pango measures in whole units of 1/PANGO_SCALE, so dividing gives pixels, fractions included.
  double width() const {
    int w = 0, h = 0;
    pango_layout_get_size(layout, &w, &h);
    return static_cast<double>(w) / PANGO_SCALE;
  }
  double height() const {
    int w = 0, h = 0;
    pango_layout_get_size(layout, &w, &h);
    return static_cast<double>(h) / PANGO_SCALE;
  }
  // The distance from the layout's top to the baseline of its first line; render subtracts it to
  // set a text on its baseline.
  double baseline() const { return static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE; }
};

// Lays the text out in the current style's font. Glyphs the font lacks are added to
// unknown_glyphs, not assigned, so one counter gathers them over a whole render.
TextLayout make_layout(cairo_t* cr, const std::string& content, double size_pt, int& unknown_glyphs) {
  TextLayout text(pango_cairo_create_layout(cr));
  PangoFontDescription* font = pango_font_description_from_string(current_style().font_family.c_str());
  // An absolute size is taken in device units, so pango applies no resolution of its own on top of
  // the conversion px has made.
  pango_font_description_set_absolute_size(font, px(size_pt) * PANGO_SCALE);
  pango_layout_set_font_description(text.layout, font);
  // The layout keeps its own copy of the description, so this one can be freed at once.
  pango_font_description_free(font);
  pango_layout_set_text(text.layout, content.c_str(), static_cast<int>(content.size()));
  unknown_glyphs += pango_layout_get_unknown_glyphs_count(text.layout);
  return text;
}

void set_colour(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// left and top give the upper left corner of the layout, not its baseline.
void show_layout(cairo_t* cr, const TextLayout& text, double left, double top, Rgba colour) {
  set_colour(cr, colour);
  cairo_move_to(cr, left, top);
  pango_cairo_show_layout(cr, text.layout);
}

// ---- lines and markers ----------------------------------------------------------------

void marker_path(cairo_t* cr, Marker marker, double x, double y, double size_px) {
  // y grows downwards in cairo, so y + r is the lower tip. Each marker other than TriangleDown
  // becomes a diamond, 0.7 times as wide as it is high; callers leave out Marker::None beforehand.
  double r = size_px / 2;
  if (marker == Marker::TriangleDown) {
    cairo_move_to(cr, x - r, y - r * 0.75);
    cairo_line_to(cr, x + r, y - r * 0.75);
    cairo_line_to(cr, x, y + r);
  } else {
    cairo_move_to(cr, x, y - r);
    cairo_line_to(cr, x + r * 0.7, y);
    cairo_line_to(cr, x, y + r);
    cairo_line_to(cr, x - r * 0.7, y);
  }
  cairo_close_path(cr);
}

void draw_marker(cairo_t* cr, Marker marker, double x, double y, double size_px, Rgba colour) {
  marker_path(cr, marker, x, y, size_px);
  set_colour(cr, colour);
  // Filling also clears the path, so the next marker starts from an empty one.
  cairo_fill(cr);
}

void stroke_segment(cairo_t* cr, double x0, double y0, double x1, double y1, double width_px, Rgba colour) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_set_line_width(cr, width_px);
  set_colour(cr, colour);
  cairo_stroke(cr);
}

// Whether the segment crosses the box (Liang-Barsky clipping).
bool segment_hits(const Box& b, double x0, double y0, double x1, double y1) {
  // t0 to t1 is the part of the segment not yet cut away, as fractions of its length. For a box
  // from 0 to 10 both ways and a segment from (-5, 5) to (5, 5), the left side raises t0 to 0.5
  // and the right side leaves t1 at 1, so it hits.
  double t0 = 0, t1 = 1, dx = x1 - x0, dy = y1 - y0;
  const double p[] = {-dx, dx, -dy, dy};
  const double q[] = {x0 - b.left, b.right() - x0, y0 - b.top, b.bottom() - y0};
  for (int i = 0; i < 4; ++i) {
    // The segment runs parallel to this side: dividing would fail, and only which side of the edge
    // it lies on matters.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    double t = q[i] / p[i];
    // A negative p means the segment comes in across this side, a positive one that it goes out.
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}

}  // namespace

// ---- colours and style ------------------------------------------------------------------

Rgba Rgba::parse(std::string_view text) {
  // Only these two names are known, spelt exactly so; other colours are written as # and six hex
  // digits of either case.
  if (text == "Green") return hex(0x008000);
  if (text == "Blue") return hex(0x0000ff);
  // The digits are checked here because stoul alone would also take a sign, a 0x prefix or
  // trailing text. The cast is needed as isxdigit is undefined for negative values.
  bool hex_text = text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c));
                  });
  if (hex_text) return hex(static_cast<unsigned>(std::stoul(std::string(text.substr(1)), nullptr, 16)));
  throw host::ValueError("{} is not a colour", std::string(text));
}

void use_style(std::string_view name) {
  if (name != "ggplot") throw host::ValueError("{} is not a known style", std::string(name));
  // Colours that plot has already given to lines stay as they were; faces, grid and fonts are read
  // when painting and change with the style.
  style_slot() = grey_style();
}

const Style& current_style() { return style_slot(); }

// ---- panels ---------------------------------------------------------------------------

void Panel::text(double x, double y, std::string content, Rgba colour, double size_pt) {
  // x and y are fractions of the panel's box from its lower left corner, as render places them,
  // not data values. The limits therefore need no reset.
  texts_.push_back({x, y, std::move(content), colour, size_pt});
}

Rgba Panel::next_cycle_colour() {
  const auto& cycle = current_style().colour_cycle;
  // Wraps round, so with five colours the sixth line gets the first again. The cycle must not be
  // empty.
  return cycle[cycle_position_++ % cycle.size()];
}

void Panel::plot(std::vector<double> x, std::vector<double> y, LineStyle style) {
  // The painters and compute_limits index y by the length of x, so the two must match.
  if (x.size() != y.size()) throw host::ValueError("x and y must have the same length: {} and {}", x.size(), y.size());
  // The colour is settled now, before style is moved from, and a line that brings its own does not
  // use up a place in the cycle.
  Rgba colour = style.colour ? *style.colour : next_cycle_colour();
  lines_.push_back({std::move(x), std::move(y), std::move(style), colour});
  // The cached limits no longer cover the new line; limits computes them again when next asked.
  limits_.reset();
}

Panel::Limits Panel::limits() const {
  // Cached because to_pixel asks for the limits at each point it maps.
  if (!limits_) limits_ = compute_limits();
  return *limits_;
}

Panel::Limits Panel::compute_limits() const {
  // The bounds start inverted so that the first finite point sets both ends; x0 stays above x1
  // only if there was none.
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  double x0 = kInfinity, x1 = -kInfinity, y0 = kInfinity, y1 = -kInfinity;
  for (const Line& line : lines_) {
    for (size_t i = 0; i < line.x.size(); ++i) {
      // A point counts with both its coordinates or not at all: a NaN in y also keeps its x out of
      // the range.
      if (!std::isfinite(line.x[i]) || !std::isfinite(line.y[i])) continue;
      x0 = std::min(x0, line.x[i]);
      x1 = std::max(x1, line.x[i]);
      y0 = std::min(y0, line.y[i]);
      y1 = std::max(y1, line.y[i]);
    }
  }
  if (x0 > x1) return {};
  // A single value still gets a span: a day on a date axis, a twentieth of it otherwise.
  // So does a span of a few rounding steps of its level, whose ticks the level's
  // precision cannot tell apart.
  auto widen = [](double& lo, double& hi, double fallback) {
    // Strictly greater, so that a lone zero, where both sides are 0, is widened too. A single y of
    // 5 becomes 4.75 to 5.25, and the margin below makes it 4.725 to 5.275.
    if (hi - lo > std::max(std::abs(lo), std::abs(hi)) * kFlatSpan) return;
    double d = fallback > 0 ? fallback : (lo != 0 ? std::abs(lo) * 0.05 : 0.05);
    lo -= d;
    hi += d;
  };
  // A fallback of 0 asks for the relative widening.
  widen(x0, x1, date_x_ ? 1.0 : 0.0);
  widen(y0, y1, 0.0);
  double dx = (x1 - x0) * kDataMargin, dy = (y1 - y0) * kDataMargin;
  return {x0 - dx, x1 + dx, y0 - dy, y1 + dy};
}

namespace {
int bins_for(double length_px, double font_pt, double per_label) {
  // per_label is the room for a label in font sizes: with a font of 20 pixels and 3 per label, 300
  // pixels give 5 bins. At least 1 is needed because nice_step divides by it.
  return std::clamp(static_cast<int>(length_px / (px(font_pt) * per_label)), 1, 9);
}
}  // namespace

// Uses the same room per label as render, so these are the majors it draws as long as the lines
// and the style stay the same.
std::vector<double> Panel::y_ticks() const {
  Limits l = limits();
  return number_ticks(l.y0, l.y1, bins_for(box_.height, current_style().tick_font_size, 2.0), false).major;
}

// Linear from the limits to the box, with y turned over because pixels count downwards. With
// limits 0 to 10 on a box 500 wide that starts at 100, x = 4 lands at 300. Values outside the
// limits land outside the box.
std::pair<double, double> Panel::to_pixel(double x, double y) const {
  Limits l = limits();
  return {box_.left + (x - l.x0) / (l.x1 - l.x0) * box_.width,
          box_.bottom() - (y - l.y0) / (l.y1 - l.y0) * box_.height};
}

// ---- figures --------------------------------------------------------------------------

struct Figure::Surface {
  // The pixels read through cairo_image_surface_get_data live only as long as this object, so it
  // must outlast pointers into them.
  cairo_surface_t* surface;
  cairo_t* cr;
  ~Surface() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

Figure::Figure(std::string name, double width_in, double height_in)
    : name_(std::move(name)),
      width_px_(static_cast<int>(std::lround(width_in * kDotsPerInch))),
      height_px_(static_cast<int>(std::lround(height_in * kDotsPerInch))) {
  // Checked after rounding to pixels, so a positive size that rounds to nothing is refused as
  // well.
  if (width_px_ <= 0 || height_px_ <= 0)
    throw host::ValueError("figure size {} x {} is not positive", width_in, height_in);
}

Figure::~Figure() = default;

Panel& Figure::add_panel(Grid grid, int row_first, int row_last, int column_first, int column_last) {
  // Rows and columns count from 0 with row 0 at the top, and the last ones are included. A grid
  // without rows or columns fails here too, before the divisions below.
  if (row_first < 0 || row_last < row_first || row_last >= grid.rows || column_first < 0 ||
      column_last < column_first || column_last >= grid.columns) {
    throw host::IndexError("grid cells {}:{} x {}:{} lie outside the {} x {} grid", row_first, row_last, column_first,
                           column_last, grid.rows, grid.columns);
  }
  double total_w = (kGridRight - kGridLeft) * width_px_, total_h = (kGridTop - kGridBottom) * height_px_;
  // n cells and n - 1 gaps of a fifth of a cell fill the width. For three columns that is 3.4
  // cells, so 340 pixels give cells of 100 and gaps of 20.
  double cell_w = total_w / (grid.columns + kGridColumnGap * (grid.columns - 1));
  double cell_h = total_h / (grid.rows + kGridRowGap * (grid.rows - 1));
  double gap_w = cell_w * kGridColumnGap, gap_h = cell_h * kGridRowGap;
  Box box;
  box.left = kGridLeft * width_px_ + column_first * (cell_w + gap_w);
  // The grid's fractions count from the bottom but pixels from the top, hence 1 - kGridTop.
  box.top = (1 - kGridTop) * height_px_ + row_first * (cell_h + gap_h);
  // A panel over several cells also covers the gaps between them: two cells of 100 with a gap of
  // 20 make 220.
  box.width = (column_last - column_first + 1) * cell_w + (column_last - column_first) * gap_w;
  box.height = (row_last - row_first + 1) * cell_h + (row_last - row_first) * gap_h;
  // Each panel has its own allocation, so references returned earlier stay valid while the list
  // grows.
  panels_.push_back(std::make_unique<Panel>(box));
  return *panels_.back();
}

namespace {

struct PanelPainter {
  cairo_t* cr;
  Panel& panel;
  const Style& style;
  // Refers to the figure's counter, so all text painted in a render is counted in one place.
  int& unknown_glyphs;

  void paint_axes(const Ticks& xt, const Ticks& yt, const std::optional<double>& minor_w,
                  const std::optional<double>& major_w,
                  const std::function<std::pair<double, double>(double, double)>& at) {
    const Box& b = panel.box();
    set_colour(cr, style.axes_face);
    cairo_rectangle(cr, b.left, b.top, b.width, b.height);
    cairo_fill(cr);
    // x and y map independently of each other, so the 0 passed for the other coordinate has no
    // effect.
    auto grid_lines = [&](const std::vector<double>& xs, const std::vector<double>& ys, double width_pt) {
      for (double x : xs)
        stroke_segment(cr, at(x, 0).first, b.top, at(x, 0).first, b.bottom(), px(width_pt), style.grid);
      for (double y : ys)
        stroke_segment(cr, b.left, at(0, y).second, b.right(), at(0, y).second, px(width_pt), style.grid);
    };
    // Minor lines go first so that major ones lie over them.
    if (minor_w) grid_lines(xt.minor, yt.minor, *minor_w);
    if (major_w) grid_lines(xt.major, yt.major, *major_w);
  }

  void paint_tick_labels(const Ticks& xt, const Ticks& yt,
                         const std::function<std::pair<double, double>(double, double)>& at) {
    const Box& b = panel.box();
    // Marks point outwards from the box. paint_panel_labels counts on the same major length and
    // gap to place the x label, so change them together.
    double major_len = px(3.5), minor_len = px(2), gap = px(3.5);
    for (double x : xt.minor)
      stroke_segment(cr, at(x, 0).first, b.bottom(), at(x, 0).first, b.bottom() + minor_len, 1, style.tick_label);
    for (double y : yt.minor)
      stroke_segment(cr, b.left - minor_len, at(0, y).second, b.left, at(0, y).second, 1, style.tick_label);
    for (size_t i = 0; i < xt.major.size(); ++i) {
      double x = at(xt.major[i], 0).first;
      stroke_segment(cr, x, b.bottom(), x, b.bottom() + major_len, 1, style.tick_label);
      TextLayout label = make_layout(cr, xt.labels[i], style.tick_font_size, unknown_glyphs);
      // Centred under its mark; the y labels below end at a fixed gap from theirs and are centred
      // on its height.
      show_layout(cr, label, x - label.width() / 2, b.bottom() + major_len + gap, style.tick_label);
    }
    for (size_t i = 0; i < yt.major.size(); ++i) {
      double y = at(0, yt.major[i]).second;
      stroke_segment(cr, b.left - major_len, y, b.left, y, 1, style.tick_label);
      TextLayout label = make_layout(cr, yt.labels[i], style.tick_font_size, unknown_glyphs);
      show_layout(cr, label, b.left - major_len - gap - label.width(), y - label.height() / 2, style.tick_label);
    }
  }

  void paint_lines(const std::function<std::pair<double, double>(double, double)>& at) {
    const Box& b = panel.box();
    // A clip can only shrink until the state is restored; without the pair of save and restore,
    // tick labels and later panels outside this box would not show.
    cairo_save(cr);
    cairo_rectangle(cr, b.left, b.top, b.width, b.height);
    cairo_clip(cr);
    for (const Panel::Line& line : panel.lines()) {
      Rgba colour = line.colour.with_alpha(line.style.alpha);
      if (line.style.connected && line.x.size() > 1) {
        bool pen_down = false;
        for (size_t i = 0; i < line.x.size(); ++i) {
          // A missing y lifts the pen, so the line breaks there instead of bridging the gap. A
          // lone value between two gaps draws no line.
          if (!std::isfinite(line.y[i])) {
            pen_down = false;
            continue;
          }
          auto [x, y] = at(line.x[i], line.y[i]);
          pen_down ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
          pen_down = true;
        }
        cairo_set_line_width(cr, px(line.style.width_pt));
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        set_colour(cr, colour);
        // The whole line is one path and one stroke, so a translucent line does not darken where
        // it crosses itself.
        cairo_stroke(cr);
      }
      if (line.style.marker != Marker::None) {
        for (size_t i = 0; i < line.x.size(); ++i) {
          auto [x, y] = at(line.x[i], line.y[i]);
          draw_marker(cr, line.style.marker, x, y, px(line.style.marker_size_pt), colour);
        }
      }
    }
    cairo_restore(cr);
  }

  // "best": the first placement, in LegendPlace order, that covers the fewest data points
  // and line pieces.
  Box best_place(double w, double h, const std::function<std::pair<double, double>(double, double)>& at,
                 LegendPlace& chosen) {
    const Box& b = panel.box();
    double pad = px(style.legend_font_size) * 0.5;
    double lx = b.left + pad, cx = b.left + (b.width - w) / 2, rx = b.right() - pad - w;
    double ty = b.top + pad, cy = b.top + (b.height - h) / 2, by = b.bottom() - pad - h;
    // The index becomes a LegendPlace below, so the order must match that enum. The right centre
    // stands at 4 and again at 6; as a tie keeps the earlier, 6 is never chosen.
    const std::pair<double, double> corners[] = {{rx, ty}, {lx, ty}, {lx, by}, {rx, by}, {rx, cy},
                                                 {lx, cy}, {rx, cy}, {cx, by}, {cx, ty}, {cx, cy}};
    size_t best = 0, best_badness = std::numeric_limits<size_t>::max();
    for (size_t i = 0; i < std::size(corners); ++i) {
      Box candidate{corners[i].first, corners[i].second, w, h};
      size_t badness = 0;
      for (const Panel::Line& line : panel.lines()) {
        for (size_t k = 0; k < line.x.size(); ++k) {
          auto [x, y] = at(line.x[k], line.y[k]);
          // A point inside counts once and each connected piece that touches the box once more, so
          // a point in the middle of a line can add up to three.
          if (candidate.contains(x, y)) ++badness;
          if (line.style.connected && k > 0) {
            auto [px0, py0] = at(line.x[k - 1], line.y[k - 1]);
            if (segment_hits(candidate, px0, py0, x, y)) ++badness;
          }
        }
      }
      // Only a strictly lower count replaces the best, which gives earlier places the preference.
      if (badness < best_badness) {
        best_badness = badness;
        best = i;
      }
    }
    chosen = static_cast<LegendPlace>(best);
    return Box{corners[best].first, corners[best].second, w, h};
  }
};

// Call it only when the panel has a legend alpha, since that is dereferenced without a check.
// Lines without a label or kept out of the legend get no row.
void paint_legend(cairo_t* cr, Panel& panel, const Style& style, int& unknown_glyphs,
                  const std::function<std::pair<double, double>(double, double)>& at) {
  std::vector<const Panel::Line*> entries;
  for (const auto& line : panel.lines()) {
    if (!line.style.label.empty() && line.style.in_legend) entries.push_back(&line);
  }
  // Leaves before place_legend, and also keeps size() - 1 below from wrapping round.
  if (entries.empty()) return;
  double fs = px(style.legend_font_size);
  std::vector<TextLayout> labels;
  double text_w = 0, row_h = fs;
  for (const auto* e : entries) {
    // Labels are laid out before anything is drawn, because the size of the box, and with it the
    // place, depends on the widest and the highest.
    labels.push_back(make_layout(cr, e->style.label, style.legend_font_size, unknown_glyphs));
    text_w = std::max(text_w, labels.back().width());
    row_h = std::max(row_h, labels.back().height());
  }
  double pad = 0.4 * fs, handle = 2.0 * fs, handle_gap = 0.8 * fs, spacing = 0.5 * fs;
  double w = 2 * pad + handle + handle_gap + text_w;
  // With a font of 10 pixels and three rows of 12, this is 8 of padding, 36 of rows and 10 of
  // spacing: 54.
  double h = 2 * pad + static_cast<double>(entries.size()) * row_h + static_cast<double>(entries.size() - 1) * spacing;
  PanelPainter painter{cr, panel, style, unknown_glyphs};
  LegendPlace place{};
  Box box = painter.best_place(w, h, at, place);
  panel.place_legend(place, box);
  cairo_rectangle(cr, box.left, box.top, box.width, box.height);
  set_colour(cr, style.figure_face.with_alpha(*panel.legend_alpha()));
  // Keeps the path, which the stroke below uses again for the border.
  cairo_fill_preserve(cr);
  set_colour(cr, hex(0xcccccc).with_alpha(*panel.legend_alpha()));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Panel::Line& e = *entries[i];
    double top = box.top + pad + static_cast<double>(i) * (row_h + spacing), mid = top + row_h / 2;
    double hx = box.left + pad;
    Rgba colour = e.colour.with_alpha(e.style.alpha);
    if (e.style.connected) stroke_segment(cr, hx, mid, hx + handle, mid, px(e.style.width_pt), colour);
    if (e.style.marker != Marker::None)
      draw_marker(cr, e.style.marker, hx + handle / 2, mid, px(e.style.marker_size_pt), colour);
    show_layout(cr, labels[i], hx + handle + handle_gap, top, hex(0x000000));
  }
}

// The title over the panel and the x label under its tick labels, each centred on it.
void paint_panel_labels(cairo_t* cr, const Panel& panel, const Style& style, int& unknown_glyphs) {
  const Box& b = panel.box();
  if (panel.title()) {
    TextLayout title = make_layout(cr, *panel.title(), kTitleFontSize, unknown_glyphs);
    show_layout(cr, title, b.left + (b.width - title.width()) / 2, b.top - px(6) - title.height(), hex(0x000000));
  }
  if (panel.x_label()) {
    TextLayout label = make_layout(cr, *panel.x_label(), kAxisLabelFontSize, unknown_glyphs);
    // Tick mark, gap, an allowance of 1.4 font sizes for the tick labels, and another gap: 24.5
    // points with a tick font of 10. The labels are not measured, so the label stays here even
    // when the axes are hidden.
    const double below_ticks = px(3.5) + px(3.5) + px(style.tick_font_size) * 1.4 + px(3.5);
    show_layout(cr, label, b.left + (b.width - label.width()) / 2, b.bottom() + below_ticks, style.tick_label);
  }
}

// ---- PNG ----------------------------------------------------------------------------

// Rows deflated as one slice of the image, on worker threads.
constexpr int kSliceRows = 64;
constexpr size_t kMostWorkers = 8;

// PNG stores its integers with the highest byte first: 300 becomes 00 00 01 2c.
void append_be(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xff);
}

void append_chunk(std::string& out, const char* type, std::string_view data) {
  // The length counts the data alone, while the checksum covers type and data but not the length.
  append_be(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  // Taken only after the appends, which may move the string's bytes.
  const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
  append_be(out, static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

// Rows [begin, end) of the figure's pixels as the PNG's rows of RGB, each after its
// filter byte: none, with which the chart's even areas deflate smaller than after the
// "sub" or "up" filter. The figure is painted on its opaque face first, so that every
// pixel is opaque and holds its colours as they are.
std::string pixel_rows(const unsigned char* data, int width, int stride, int begin, int end) {
  const size_t row_size = static_cast<size_t>(width) * 3;
  // One extra byte a row holds its filter type.
  std::string out((row_size + 1) * static_cast<size_t>(end - begin), '\0');
  auto* at = reinterpret_cast<unsigned char*>(out.data());
  for (int y = begin; y < end; ++y) {
    // stride is in bytes and can exceed the width drawn, as it does for a cropped image. Pixels
    // are read as whole 32-bit words, so red is at bit 16 whatever the machine's byte order.
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    *at++ = 0;  // no filter
    for (int x = 0; x < width; ++x) {
      for (int shift = 16; shift >= 0; shift -= 8) *at++ = static_cast<unsigned char>(row[x] >> shift & 0xff);
    }
  }
  return out;
}

struct DeflatedRows {
  std::string data;
  // 1 is the Adler-32 sum of no bytes.
  uint32_t adler = 1;
  // The size before deflating, which adler32_combine needs.
  size_t size = 0;
};

// The fastest level: the chart's rows of even areas pack nearly as small as at the
// default level, in a third of the time.
DeflatedRows deflate_rows(const std::string& rows, bool last) {
  // Only the slice marked last ends the deflate stream; the others must leave it open so that
  // their bytes can be joined.
  std::optional<std::string> deflated = host::deflate_slice(rows, last);
  if (!deflated) throw host::RuntimeError("cannot encode the chart as PNG: its rows do not deflate");
  DeflatedRows out;
  out.data = std::move(*deflated);
  out.adler =
      static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(rows.data()), static_cast<uInt>(rows.size())));
  out.size = rows.size();
  return out;
}

// A PNG of 8-bit RGB of the figure's pixels at `data`.
std::string png_of(const unsigned char* data, int width, int height, int stride) {
  // Rounded up: 130 rows make slices of 64, 64 and 2.
  const size_t slices = static_cast<size_t>((height + kSliceRows - 1) / kSliceRows);
  // Each task writes only the entries of its own index, so the vectors must have their full size
  // beforehand and need no lock.
  std::vector<DeflatedRows> parts(slices);
  std::vector<std::exception_ptr> errors(slices);
  host::for_each_on_workers(slices, host::usable_workers(kMostWorkers), [&](size_t i) {
    try {
      const int begin = static_cast<int>(i) * kSliceRows;
      parts[i] =
          deflate_rows(pixel_rows(data, width, stride, begin, std::min(height, begin + kSliceRows)), i + 1 == slices);
    } catch (...) {
      // Failures are kept per slice and rethrown below on the calling thread, the lowest slice
      // first.
      errors[i] = std::current_exception();
    }
  });
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  std::string header;
  append_be(header, static_cast<uint32_t>(width));
  append_be(header, static_cast<uint32_t>(height));
  header += std::string{8, 2, 0, 0, 0};  // 8 bits, RGB, deflated, filtered by rows, not interlaced
  // The zlib stream: its header (deflate with a 32 KiB window, the fastest level), the
  // slices, and the Adler-32 sum of all the rows.
  std::string image{0x78, 0x01};
  uLong adler = 1;
  for (const DeflatedRows& part : parts) {
    image += part.data;
    // Joins the sums without reading the rows again. The slices must come in image order, for the
    // data and for the sum alike.
    adler = adler32_combine(adler, part.adler, static_cast<z_off_t>(part.size));
  }
  append_be(image, static_cast<uint32_t>(adler));
  std::string png = "\x89PNG\r\n\x1a\n";
  append_chunk(png, "IHDR", header);
  append_chunk(png, "IDAT", image);
  append_chunk(png, "IEND", {});
  return png;
}

}  // namespace

std::unique_ptr<Figure::Surface> Figure::render() const {
  auto s = std::make_unique<Surface>();
  s->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_px_, height_px_);
  s->cr = cairo_create(s->surface);
  cairo_t* cr = s->cr;
  const Style& style = current_style();
  set_colour(cr, style.figure_face);
  // Covers the surface with the face first; save_png_tight later takes pixels of just this colour
  // as empty.
  cairo_paint(cr);
  // Counts afresh, so the number belongs to the latest render alone.
  unknown_glyphs_ = 0;

  for (auto& panel_ptr : panels_) {
    Panel& panel = *panel_ptr;
    PanelPainter painter{cr, panel, style, unknown_glyphs_};
    auto at = [&](double x, double y) { return panel.to_pixel(x, y); };
    if (panel.axes_visible()) {
      Panel::Limits l = panel.limits();
      // Dates are wider than numbers, so each gets 6 font sizes of room instead of 3.
      int x_bins = bins_for(panel.box().width, style.tick_font_size, panel.date_x_ ? 6.0 : 3.0);
      Ticks xt = panel.date_x_ ? date_ticks(l.x0, l.x1, x_bins, panel.minor_ticks_)
                               : number_ticks(l.x0, l.x1, x_bins, panel.minor_ticks_);
      Ticks yt = number_ticks(l.y0, l.y1, bins_for(panel.box().height, style.tick_font_size, 2.0), panel.minor_ticks_);
      if (panel.y_tick_labels_) {
        // Replaces labels by position; ticks beyond the given list keep their numbers, and surplus
        // labels are ignored.
        for (size_t i = 0; i < yt.labels.size() && i < panel.y_tick_labels_->size(); ++i)
          yt.labels[i] = (*panel.y_tick_labels_)[i];
      }
      // Without minor ticks there are no positions for minor grid lines, so their width is
      // dropped.
      std::optional<double> minor_w = panel.minor_ticks_ ? panel.minor_grid_width_ : std::nullopt;
      painter.paint_axes(xt, yt, minor_w,
                         panel.major_grid_width_ ? panel.major_grid_width_ : std::optional<double>(0.8), at);
      painter.paint_lines(at);
      painter.paint_tick_labels(xt, yt, at);
    }
    if (panel.legend_alpha_) paint_legend(cr, panel, style, unknown_glyphs_, at);
    paint_panel_labels(cr, panel, style, unknown_glyphs_);
    for (const Panel::Text& t : panel.texts()) {
      TextLayout layout = make_layout(cr, t.content, t.size_pt, unknown_glyphs_);
      double x = panel.box().left + t.x * panel.box().width;
      // A fraction up from the bottom of the box, and the text's baseline, not its top, is put
      // there.
      double y = panel.box().bottom() - t.y * panel.box().height;
      show_layout(cr, layout, x, y - layout.baseline(), t.colour);
    }
  }
  // Finishes pending drawing, which cairo requires before the pixels are read directly.
  cairo_surface_flush(s->surface);
  return s;
}

void Figure::save_png_tight(const std::string& path) const {
  std::unique_ptr<Surface> full = render();
  const unsigned char* data = cairo_image_surface_get_data(full->surface);
  int stride = cairo_image_surface_get_stride(full->surface);
  Rgba face = current_style().figure_face;
  // The face as cairo stores an opaque pixel, alpha in the top byte, so that untouched pixels
  // compare equal as one word.
  uint32_t background = 0xff000000u | (static_cast<uint32_t>(std::lround(face.r * 255)) << 16) |
                        (static_cast<uint32_t>(std::lround(face.g * 255)) << 8) |
                        static_cast<uint32_t>(std::lround(face.b * 255));
  // Starts as an inverted box, so x1 stays at -1 if no pixel differs from the background.
  int x0 = width_px_, y0 = height_px_, x1 = -1, y1 = -1;
  for (int y = 0; y < height_px_; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width_px_; ++x) {
      if (row[x] == background) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  // An empty chart shrinks to the corner pixel, which the margin then enlarges, so the image is
  // never of size zero.
  if (x1 < 0) x0 = y0 = x1 = y1 = 0;
  int margin = static_cast<int>(kDotsPerInch / 10);
  x0 = std::max(0, x0 - margin);
  y0 = std::max(0, y0 - margin);
  x1 = std::min(width_px_ - 1, x1 + margin);
  y1 = std::min(height_px_ - 1, y1 + margin);
  // The pixel of the whole figure that becomes the upper left one of the saved image.
  crop_origin_ = {x0, y0};

  host::ReplaceOptions written_back;
  written_back.durable = false;  // as the run's other result files: a chart can be drawn again
  // Passes a pointer to the first kept pixel, 4 bytes each, with the full stride so that each row
  // skips what was cropped. The bounds are inclusive, hence the + 1.
  host::replace_file(path,
                     png_of(data + static_cast<ptrdiff_t>(y0) * stride + static_cast<ptrdiff_t>(x0) * 4, x1 - x0 + 1,
                            y1 - y0 + 1, stride),
                     written_back);
}

Figure& open_figure(std::string name, double width_in, double height_in) {
  // Destroys the previous figure, so references to it or its panels end here. If the new size is
  // refused, the exception comes before the assignment and the old figure stays.
  figure_slot() = std::make_unique<Figure>(std::move(name), width_in, height_in);
  return *figure_slot();
}

// Null before the first open_figure; the slot keeps ownership.
Figure* current_figure() { return figure_slot().get(); }

namespace {
void show_nothing(const Figure& /*figure*/) {}
}  // namespace

// Returns the pointer itself by reference, so a caller can assign its own function. It starts with
// one that does nothing and so can be called without a check.
ShowFunction*& show_hook() {
  static ShowFunction* hook = show_nothing;
  return hook;
}

// The first call creates pango's default font map, which the layouts made later on the same thread
// share, so that cost can be paid ahead of the first chart.
void prepare_fonts() { pango_cairo_font_map_get_default(); }

}  // namespace host::canvas
