// The entry points of the program's drawing library, over the analyser's report and plot
// and the profit statistics' chart.
#include <string>
#include <type_traits>

#include "apps/corvanta/drawing.hpp"
#include "corvanta/mod/analyser/plot.hpp"
#include "corvanta/mod/analyser/report.hpp"
#include "corvanta/mod/realtime/statistics.hpp"
#include "host/canvas.hpp"
#include "host/scoped_override.hpp"

namespace {

// Where the profit chart's show step writes the figure it is handed.
std::string& profit_chart_path() {
  // The show hook's function receives only the figure, so the file name reaches it through this
  // variable, which holds the path of the latest call.
  static std::string path;
  return path;
}

void write_profit_chart(const host::canvas::Figure& figure) { figure.save_png_tight(profit_chart_path()); }

}  // namespace

// C linkage keeps the plain name by which the program looks the entry up; a C++ name would carry
// its parameter types.
extern "C" void corvanta_write_report(const ztquant::ResultDict& tables, const std::string& folder) {
  corvanta::mod::analyser::generate_report(tables, folder);
}

extern "C" void corvanta_draw_chart(const ztquant::ResultDict& tables, const std::string& folder) {
  corvanta::mod::analyser::plot_result(tables, /*show_windows=*/false, folder);
}

extern "C" void corvanta_prepare_drawing() { corvanta::mod::analyser::prepare_chart_fonts(); }

extern "C" void corvanta_draw_profit_chart(const corvanta::mod::realtime::ProfitProxy& profits,
                                           const std::optional<std::string>& code, const std::string& png) {
  // The path is set before plotting, because the writer reads it when the figure is shown.
  profit_chart_path() = png;
  // Held in a named variable so that the override lasts until plot has returned; an unnamed
  // temporary would end on this line.
  const host::ScopedOverride<host::canvas::ShowFunction> writer(host::canvas::show_hook(), write_profit_chart);
  profits.plot(code);
}

// These stop the build when a signature and the type the program casts to drift apart; the names
// are matched only at run time.
static_assert(std::is_same_v<decltype(corvanta_write_report), corvanta::app::DrawingEntry>);
static_assert(std::is_same_v<decltype(corvanta_draw_chart), corvanta::app::DrawingEntry>);
static_assert(std::is_same_v<decltype(corvanta_prepare_drawing), corvanta::app::PrepareEntry>);
static_assert(std::is_same_v<decltype(corvanta_draw_profit_chart), corvanta::app::ProfitChartEntry>);
