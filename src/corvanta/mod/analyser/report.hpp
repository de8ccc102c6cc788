// The report files of one finished run: "summary.csv", one CSV file per result table
// and the workbook "report.xlsx", written into a folder named after the strategy.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "host/frame.hpp"
#include "host/value.hpp"
#include "ztquant/result_dict.hpp"

namespace corvanta::mod::analyser {

// The result tables the report writes, each as "<key>.csv" and a sheet, in this order.
inline constexpr std::array<std::string_view, 6> kReportTables{"portfolio",  "stock_account", "future_account",
                                                               "sharebooks", "hedgeledgers",  "trades"};

// Writes the report folder `target_report_csv_path`/<strategy_name>. A missing
// "summary" or "strategy_name" fails before anything is written, as does a strategy
// name that is not one plain file name; the workbook is saved last, after every CSV
// file, so a failed call never leaves a complete "report.xlsx" of its own. Each number
// cell of the workbook holds the shortest text that reads back as its number; a None of
// the summary and a NaN of any sheet are the text "n/a", as in summary.csv.
void generate_report(const ztquant::ResultDict& result_dict, const std::string& target_report_csv_path);

// The text of "summary.csv": one "key,value" line per entry in default text form, "n/a"
// for None and NaN (a figure the run could not give), unquoted, sorted by the whole line,
// joined by line feeds with none after the last.
std::string summary_csv_text(const host::Value& summary);

// A copy whose index named exactly "date" holds "%Y-%m-%d" texts; any other table is
// returned as it is.
host::Frame with_date_index_text(const host::Frame& frame);

}  // namespace corvanta::mod::analyser
