// The charts' drawing layer over cairo and pango: a figure in inches at 100 dpi divided
// into a grid of panels, with texts, titles, axis labels, lines, markers, ticks, grid
// lines and legends, written as a PNG cropped to what was drawn, and a replaceable show
// step. It draws what the system's charts need and no more.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::canvas {

constexpr double kDotsPerInch = 100.0;

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
  // "#aa4643", or one of the colour names the chart uses ("Green", "Blue").
  static Rgba parse(std::string_view text);
  Rgba with_alpha(double alpha) const { return {r, g, b, a * alpha}; }
};

// The process-wide look of every figure drawn after it is applied.
struct Style {
  Rgba figure_face;
  Rgba axes_face;
  Rgba grid;
  Rgba tick_label;
  std::vector<Rgba> colour_cycle;
  std::string font_family;
  double tick_font_size = 10;
  double legend_font_size = 10;
};
// Only "ggplot", a grey panel with white grid lines, is known; any other name fails with
// a ValueError. Until one is applied, figures are drawn plainly on white.
void use_style(std::string_view name);
const Style& current_style();

// A rectangle in pixels, y growing downwards.
struct Box {
  double left = 0, top = 0, width = 0, height = 0;
  double right() const { return left + width; }
  double bottom() const { return top + height; }
  bool contains(double x, double y) const { return x >= left && x <= right() && y >= top && y <= bottom(); }
};

enum class Marker { None, TriangleDown, Diamond };

struct LineStyle {
  std::string label;           // empty: not in the legend
  std::optional<Rgba> colour;  // none: the next colour of the style's cycle
  double width_pt = 1.5;
  double alpha = 1.0;
  Marker marker = Marker::None;
  double marker_size_pt = 6;
  bool connected = true;
  // False for a labelled line drawn after its panel's legend was made, which the legend
  // does not name.
  bool in_legend = true;
};

// The legend placements in the order "best" tries them when two are equally empty.
enum class LegendPlace {
  UpperRight,
  UpperLeft,
  LowerLeft,
  LowerRight,
  Right,
  CenterLeft,
  CenterRight,
  LowerCenter,
  UpperCenter,
  Center
};

class Panel {
 public:
  explicit Panel(Box box) : box_(box) {}

  const Box& box() const { return box_; }
  void hide_axes() { axes_visible_ = false; }
  bool axes_visible() const { return axes_visible_; }
  // Text whose left end sits on the baseline at (x, y), in the panel's 0-1 coordinates.
  void text(double x, double y, std::string content, Rgba colour, double size_pt);
  void plot(std::vector<double> x, std::vector<double> y, LineStyle style);
  // The x values are days since 1970-01-01 and their ticks are labelled as dates.
  void use_date_x_axis() {
    date_x_ = true;
    limits_.reset();
  }
  void minor_ticks_on() { minor_ticks_ = true; }
  void grid(bool minor, double width_pt) { (minor ? minor_grid_width_ : major_grid_width_) = width_pt; }
  void legend(double frame_alpha) { legend_alpha_ = frame_alpha; }
  // A title centred above the panel, and a label centred below its x tick labels.
  void set_title(std::string title) { title_ = std::move(title); }
  void set_x_label(std::string label) { x_label_ = std::move(label); }
  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& x_label() const { return x_label_; }
  // The y tick values the panel chose for its data, and labels to show instead of the
  // plain numbers.
  std::vector<double> y_ticks() const;
  void set_y_tick_labels(std::vector<std::string> labels) { y_tick_labels_ = std::move(labels); }
  const std::optional<std::vector<std::string>>& y_tick_labels() const { return y_tick_labels_; }

  // Where the data point (x, y) lands in the figure's pixels.
  std::pair<double, double> to_pixel(double x, double y) const;
  // After drawing: where "best" put the legend, none without a legend.
  std::optional<LegendPlace> legend_place() const { return legend_place_; }
  std::optional<Box> legend_box() const { return legend_box_; }
  std::optional<double> legend_alpha() const { return legend_alpha_; }
  void place_legend(LegendPlace place, Box box) {
    legend_place_ = place;
    legend_box_ = box;
  }

  struct Text {
    double x, y;
    std::string content;
    Rgba colour;
    double size_pt;
  };
  struct Line {
    std::vector<double> x, y;
    LineStyle style;
    Rgba colour;
  };
  const std::vector<Text>& texts() const { return texts_; }
  const std::vector<Line>& lines() const { return lines_; }

 private:
  friend class Figure;
  struct Limits {
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  };
  // The data limits, worked out once for the lines drawn so far: every point drawn asks.
  Limits limits() const;
  Limits compute_limits() const;
  Rgba next_cycle_colour();

  Box box_;
  bool axes_visible_ = true;
  bool date_x_ = false;
  bool minor_ticks_ = false;
  std::optional<double> minor_grid_width_;
  std::optional<double> major_grid_width_;
  std::optional<double> legend_alpha_;
  std::optional<std::vector<std::string>> y_tick_labels_;
  std::optional<std::string> title_;
  std::optional<std::string> x_label_;
  std::vector<Text> texts_;
  std::vector<Line> lines_;
  mutable std::optional<Limits> limits_;
  size_t cycle_position_ = 0;
  std::optional<LegendPlace> legend_place_;
  std::optional<Box> legend_box_;
};

// A grid of rows and columns laid over a figure with the usual outer margins and gaps.
struct Grid {
  int rows = 1;
  int columns = 1;
};

class Figure {
 public:
  Figure(std::string name, double width_in, double height_in);
  ~Figure();
  Figure(const Figure&) = delete;
  Figure& operator=(const Figure&) = delete;

  // The window title; never drawn.
  const std::string& name() const { return name_; }
  int width_px() const { return width_px_; }
  int height_px() const { return height_px_; }
  // A panel over grid rows [row_first, row_last] and columns [column_first, column_last].
  Panel& add_panel(Grid grid, int row_first, int row_last, int column_first, int column_last);
  const std::vector<std::unique_ptr<Panel>>& panels() const { return panels_; }

  // Draws everything and writes a PNG cropped to the drawn content with a margin of a
  // tenth of an inch. A failed write fails with an OSError. Saving leaves what is drawn
  // as it was, so that a show step handed the figure may save it.
  void save_png_tight(const std::string& path) const;
  // After a save: the figure pixel at the crop's top left corner, and the glyphs that no
  // font could show.
  std::pair<int, int> crop_origin() const { return crop_origin_; }
  int unknown_glyphs() const { return unknown_glyphs_; }

 private:
  struct Surface;
  std::unique_ptr<Surface> render() const;

  std::string name_;
  int width_px_;
  int height_px_;
  std::vector<std::unique_ptr<Panel>> panels_;
  // What the last save found.
  mutable std::pair<int, int> crop_origin_{0, 0};
  mutable int unknown_glyphs_ = 0;
};

// The drawer's current figure: opening a figure makes it current and keeps it open (the
// one before it is let go); nothing else closes it.
Figure& open_figure(std::string name, double width_in, double height_in);
Figure* current_figure();

// The show step of every chart: there is no window system here, so by default it does
// nothing and returns at once; a caller with a display, or one that wants the figure
// written, installs its own.
using ShowFunction = void(const Figure&);
ShowFunction*& show_hook();

// Makes the calling thread's font map, whose fonts the figures it draws lay their texts
// out with: the font configuration is then read on a thread of the text layout's own,
// which takes longer than a chart's drawing. Returns without waiting for it.
void prepare_fonts();

}  // namespace host::canvas
