// The report folder and the chart of a run, made by the program's drawing library, which
// lies beside the program and is loaded the first time either is asked for.
#pragma once

#include <optional>
#include <string>

#include "corvanta/mod/realtime/statistics.hpp"
#include "ztquant/result_dict.hpp"

namespace corvanta::app {

// The drawing library's file name and its entry points, by these names and of these
// types. The libraries it calls for text layout and drawing are some forty, longer to
// load than a run's summary takes to make: a run that makes neither never loads them.
inline constexpr const char* kDrawingLibrary = "libcorvanta_drawing.so";
inline constexpr const char* kReportEntry = "corvanta_write_report";
inline constexpr const char* kChartEntry = "corvanta_draw_chart";
inline constexpr const char* kPrepareEntry = "corvanta_prepare_drawing";
inline constexpr const char* kProfitChartEntry = "corvanta_draw_profit_chart";
using DrawingEntry = void(const ztquant::ResultDict& tables, const std::string& folder);
using PrepareEntry = void();
using ProfitChartEntry = void(const mod::realtime::ProfitProxy& profits, const std::optional<std::string>& code,
                              const std::string& png);

// Loads the library now: a run that will make a report or a chart fails before it starts,
// not after, when the library does not load. A RuntimeError naming the library then.
// The chart's fonts are then set up beside the run, on the text layout's own thread, for
// a chart this thread draws.
void load_drawing();
// The analyser's report folder and chart (without showing it) of `tables` in `folder`,
// failing as they fail; a RuntimeError naming the library when it does not load.
void write_report(const ztquant::ResultDict& tables, const std::string& folder);
void draw_chart(const ztquant::ResultDict& tables, const std::string& folder);
// The profit statistics' chart of `code` (of every code when none), which its show step
// writes to `png`; failing as the chart fails, or with a RuntimeError naming the library.
void draw_profit_chart(const mod::realtime::ProfitProxy& profits, const std::optional<std::string>& code,
                       const std::string& png);

}  // namespace corvanta::app
