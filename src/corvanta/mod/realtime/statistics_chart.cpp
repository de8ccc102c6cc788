// The profit table's chart: the statistics' one source that needs the drawer.
#include <string>
#include <vector>

#include "corvanta/mod/realtime/statistics.hpp"
#include "host/canvas.hpp"
#include "host/error.hpp"

namespace corvanta::mod::realtime {
namespace {

namespace canvas = host::canvas;

constexpr double kNanosPerDay = 86'400e9;
constexpr double kWidthInches = 12;
constexpr double kHeightInches = 6;

// The series' x values: days since 1970 for times, positions for anything else.
struct Points {
  std::vector<double> x;
  bool dated = false;
};

Points x_of(const host::Column& times) {
  Points points;
  if (times.type() == host::ColumnType::DateTime) {
    points.dated = true;
    for (host::Timestamp t : times.datetimes()) points.x.push_back(static_cast<double>(t.ns()) / kNanosPerDay);
    return points;
  }
  for (size_t i = 0; i < times.size(); ++i) points.x.push_back(static_cast<double>(i));
  return points;
}

std::vector<double> profits_of(const host::Column& column) {
  if (column.type() == host::ColumnType::Float64) return column.floats();
  if (column.type() == host::ColumnType::Int64) return {column.ints().begin(), column.ints().end()};
  throw host::TypeError("the profit table's 总盈亏 holds {} values, not numbers",
                        host::column_type_name(column.type()));
}

canvas::LineStyle interval_marks() {
  canvas::LineStyle style;
  style.label = "最大回撤区间";
  // The legend was made with the profit line alone, before the marks were drawn.
  style.in_legend = false;
  style.colour = canvas::Rgba::parse("Green");
  style.marker = canvas::Marker::TriangleDown;
  style.marker_size_pt = 8;
  style.alpha = 0.7;
  style.connected = false;
  return style;
}

}  // namespace

void ProfitProxy::plot(const std::optional<std::string>& name) const {
  canvas::use_style("ggplot");
  const host::Frame table = df(name);
  const std::vector<double> xs = profits_of(table.column("总盈亏"));
  // The marks bound the fall the x label measures: that of the capital plus the running
  // profit. On the running profit alone, which starts at 0 and may cross it, the ratio of
  // peak to value means nothing and the marks land on any fall.
  std::vector<double> values = xs;
  for (double& value : values) value += capital_asset_;
  const DrawdownInterval interval = drawdown_interval(values);
  const Points points = x_of(table.column("时间"));
  const std::string label = drawdown_label(calcu_max_drawdown(xs));

  canvas::Figure& figure = canvas::open_figure("盈亏曲线", kWidthInches, kHeightInches);
  canvas::Panel& panel = figure.add_panel(canvas::Grid{1, 1}, 0, 0, 0, 0);
  if (points.dated) panel.use_date_x_axis();
  canvas::LineStyle line;
  line.label = "总盈亏";
  panel.plot(points.x, xs, line);
  panel.legend(0.8);
  panel.set_title("盈亏曲线");
  panel.set_x_label(label);
  panel.plot({points.x[interval.end], points.x[interval.start]}, {xs[interval.end], xs[interval.start]},
             interval_marks());
  canvas::show_hook()(figure);
}

}  // namespace corvanta::mod::realtime
