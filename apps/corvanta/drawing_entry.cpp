// The entry points of the program's drawing library, over the analyser's report and plot.
#include <type_traits>

#include "apps/corvanta/drawing.hpp"
#include "corvanta/mod/analyser/plot.hpp"
#include "corvanta/mod/analyser/report.hpp"

extern "C" void corvanta_write_report(const ztquant::ResultDict& tables, const std::string& folder) {
  corvanta::mod::analyser::generate_report(tables, folder);
}

extern "C" void corvanta_draw_chart(const ztquant::ResultDict& tables, const std::string& folder) {
  corvanta::mod::analyser::plot_result(tables, /*show_windows=*/false, folder);
}

extern "C" void corvanta_prepare_drawing() { corvanta::mod::analyser::prepare_chart_fonts(); }

static_assert(std::is_same_v<decltype(corvanta_write_report), corvanta::app::DrawingEntry>);
static_assert(std::is_same_v<decltype(corvanta_draw_chart), corvanta::app::DrawingEntry>);
static_assert(std::is_same_v<decltype(corvanta_prepare_drawing), corvanta::app::PrepareEntry>);
