#include "run/report.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "host/file.hpp"
#include "host/json.hpp"
#include "host/pyformat.hpp"
#include "host/text.hpp"
#include "host/timestamp.hpp"
#include "host/workers.hpp"
#include "run/measures.hpp"
#include "run/parted_text.hpp"

namespace corvanta::run {
namespace {

// How the summary's text and the report files a person reads spell a figure the run
// cannot give; result.json holds it as null.
constexpr const char* kMissing = "n/a";

std::optional<double> four_decimals(std::optional<double> value) {
  return value ? std::optional<double>(host::py_round(*value, 4)) : std::nullopt;
}

std::string percent(std::optional<double> value) { return value ? fmt::format("{:.2f}%", *value * 100) : kMissing; }

host::Value number_or_none(const std::optional<double>& value) { return value ? host::Value(*value) : host::Value(); }

// Records to a part of a result file: enough that handing a part to a worker costs
// little beside making it, few enough that a run's fills make parts for every worker.
constexpr size_t kPartRecords = 2048;
// The workers that make the parts, the calling thread among them: up to eight, as a
// run's fills make some thirty parts.
constexpr size_t kMostWorkers = 8;

// Parts that `write(out, begin, end)` makes of the records [begin, end), in order.
template <class Write>
void append_in_slices(PartedText& text, size_t count, Write write) {
  for (size_t begin = 0; begin < count; begin += kPartRecords) {
    size_t end = std::min(begin + kPartRecords, count);
    text.append_made([write, begin, end](std::string& out) { write(out, begin, end); });
  }
}

// `value` as JSON; a long list is made a slice of its items to a part.
void append_json(PartedText& text, const host::Value& value) {
  if (!value.is_list() || value.as_list().size() <= kPartRecords) {
    text.append_made([&value](std::string& out) { host::json_append(out, value); });
    return;
  }
  const host::List& items = value.as_list();
  text.append("[");
  append_in_slices(text, items.size(), [&items](std::string& out, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (i > 0) out += ", ";
      host::json_append(out, items[i]);
    }
  });
  text.append("]");
}

// The result with the report's summary in place of the run's, as JSON: written entry by
// entry, so that the run's lists are not copied for it.
void append_result_json(PartedText& text, const host::Value& result, const host::Value& summary) {
  text.append("{");
  bool first = true;
  for (const host::Dict::Item& item : result.as_dict()) {
    if (!first) text.append(", ");
    first = false;
    const std::string& key = item.first;
    text.append_made([&key](std::string& out) { host::json_append(out, host::Value(key)); });
    text.append(": ");
    append_json(text, key == "summary" ? summary : item.second);
  }
  text.append("}\n");
}

// A column of a result file: its name, and whether it holds texts, written as they stand,
// or other values, written as the host runtime's repr writes them, a float rounded to
// kCsvDecimals places first.
struct CsvColumn {
  std::string_view name;
  bool text;
};

// A person reads these files: a commission of 236.2745 is no 236.27450000000002, nor cash
// summed over thousands of fills 63568.504499998686. Eight places keep every price, amount
// and fee a run books; result.json keeps the exact numbers.
constexpr int kCsvDecimals = 8;

constexpr CsvColumn kTradeColumns[] = {{"datetime", true},    {"order_book_id", true},  {"side", true},
                                       {"last_price", false}, {"last_quantity", false}, {"commission", false},
                                       {"tax", false}};
constexpr CsvColumn kDayColumns[] = {{"date", true}, {"total_value", false}, {"cash", false}};
constexpr CsvColumn kRejectionColumns[] = {
    {"datetime", true}, {"order_book_id", true}, {"side", true}, {"quantity", false}, {"reason", true}};

// A record's value for `column`, the record's `position`-th item when it is there, as in
// the records the run makes, else found by name.
const host::Value& field_of(const host::Dict& record, size_t position, std::string_view column) {
  auto item = record.begin() + static_cast<std::ptrdiff_t>(std::min(position, record.size()));
  return item != record.end() && item->first == column ? item->second : record.at(column);
}

// One line per record of [begin, end), the columns in order. Laid out in place, as a run
// writes a line for every fill.
void append_csv_lines(std::string& text, const host::List& records, size_t begin, size_t end,
                      std::span<const CsvColumn> columns) {
  for (size_t at = begin; at < end; ++at) {
    size_t position = 0;
    for (const CsvColumn& column : columns) {
      if (position > 0) text += ',';
      const host::Value& value = field_of(records[at].as_dict(), position++, column.name);
      if (column.text) {
        // Codes from an outside store may hold a separator, a quote or a line break.
        host::append_csv_field(text, value.as_str());
      } else if (value.is_float()) {
        host::append_py_repr(text, host::py_round(value.as_float(), kCsvDecimals));
      } else {
        text += value.py_repr();
      }
    }
    text += '\n';
  }
}

// The records as CSV, after a header of the columns' names.
void append_csv(PartedText& text, const host::List& records, std::span<const CsvColumn> columns) {
  std::string header;
  for (const CsvColumn& column : columns) {
    if (!header.empty()) header += ',';
    header += column.name;
  }
  text.append(header + "\n");
  append_in_slices(text, records.size(), [&records, columns](std::string& out, size_t begin, size_t end) {
    append_csv_lines(out, records, begin, end, columns);
  });
}

// The result's refused orders; none in a result made before the run noted them.
const host::List& rejections_of(const host::Value& result) {
  static const host::List none;
  return result.contains("rejections") ? result.at("rejections").as_list() : none;
}

// What `add` puts into `text`, or in its place the failure that stopped it.
template <class Add>
void plan(PartedText& text, Add add) {
  try {
    add();
  } catch (...) {
    text.append_failure(std::current_exception());
  }
}

// A period reaching beyond the store's calendar runs only the days within it, and one
// outside it none, which passed as a finished run without a word: the text says so, and
// names the calendar's ends, as the store cannot tell days beyond it from holidays.
std::string calendar_note(const host::Value& summary) {
  const std::vector<host::Timestamp>& calendar = mod::stock::data::SwiftFeed::instance()->get_trading_calendar();
  if (calendar.empty()) return "store             holds no trading day: nothing was run\n";
  const host::Timestamp start = host::Timestamp::strptime(summary.at("start_date").as_str(), "%Y-%m-%d");
  const host::Timestamp end = host::Timestamp::strptime(summary.at("end_date").as_str(), "%Y-%m-%d");
  if (start >= calendar.front() && end <= calendar.back()) return "";
  const bool outside = end < calendar.front() || start > calendar.back();
  return fmt::format("store             trading days from {} to {}: {}\n", calendar.front().strftime("%Y-%m-%d"),
                     calendar.back().strftime("%Y-%m-%d"),
                     outside ? "none lies in the period, so nothing was run" : "the run keeps within them");
}

// Writes each text whose parts, and those of every text before it, were all made into
// the file of its name, each file on its own thread. The failure reported is the first in
// file order, the one writing the files one after another reports; none is left half
// written, as each is replaced whole or not at all. A run's results can be made again:
// they are left for the system to write back rather than waited for, which took longer
// than the files' making.
void replace_files(const std::string& folder, std::span<const char* const> names, std::span<PartedText> texts) {
  size_t made = 0;
  while (made < texts.size() && !texts[made].failure()) ++made;
  host::ReplaceOptions written_back;
  written_back.durable = false;
  host::for_each_on_workers_rethrowing(
      made, made, [&](size_t i) { host::replace_file(folder + "/" + names[i], texts[i].take(), written_back); });
  if (made < texts.size()) std::rethrow_exception(texts[made].failure());
}

}  // namespace

Report make_report(const host::Value& result, std::optional<std::vector<double>> benchmark_unit_values,
                   const host::Value& config, double wall_seconds) {
  const host::List& days = result.at("portfolio").as_list();
  double start = result.at("summary").at("starting_value").as_float();
  double end = days.empty() ? start : days.back().at("total_value").as_float();
  double total_return = end / start - 1;
  std::optional<double> benchmark;
  if (benchmark_unit_values && !benchmark_unit_values->empty()) benchmark = benchmark_unit_values->back() - 1;
  const host::Value& code = config.at("base").at("benchmark");
  const std::optional<std::string> benchmark_code =
      code.is_str() ? std::optional<std::string>(code.as_str()) : std::nullopt;
  Measures measures = run_measures(days, start, benchmark_code, benchmark);
  // A benchmark that never held a unit has no return to annualise.
  if (!benchmark) measures["benchmark_annual_yield"] = std::nullopt;
  int64_t trades = result.at("summary").at("trades").as_int();

  Report report;
  report.summary = host::Dict{{"period", host::Value(result.at("summary").at("start_date").as_str() + " to " +
                                                     result.at("summary").at("end_date").as_str())},
                              {"trading_days", host::Value(static_cast<int64_t>(days.size()))},
                              {"starting_value", host::Value(start)},
                              {"final_value", host::Value(end)},
                              // To four decimals, as the measures beside them.
                              {"total_returns", host::Value(host::py_round(total_return, 4))},
                              {"annualized_returns", number_or_none(measures.at("annual_yield"))},
                              {"benchmark_total_returns", number_or_none(four_decimals(benchmark))},
                              {"benchmark_annualized_returns", number_or_none(measures.at("benchmark_annual_yield"))},
                              {"max_drawdown", number_or_none(measures.at("max_drawdown"))},
                              {"sharpe", number_or_none(measures.at("sharpe_ratio"))},
                              {"trades", host::Value(trades)},
                              {"wall_seconds", host::Value(wall_seconds)}};
  for (const char* key :
       {"alpha", "beta", "sortino", "information_ratio", "volatility", "tracking_error", "downside_risk"}) {
    report.summary.set(key, number_or_none(measures.at(key)));
  }
  auto fixed = [](const std::optional<double>& value, int decimals) {
    return value ? fmt::format("{:.{}f}", *value, decimals) : std::string(kMissing);
  };
  // A benchmark the store holds nothing of leaves its figures n/a: the text says why.
  std::string benchmark_note;
  // The benchmark's figures come from two series, which the lines name: its return from
  // the benchmark account, alpha and beta from the benchmark's closes.
  std::string account_source;
  std::string closes_source;
  if (benchmark_code) {
    account_source = " (benchmark account: whole units bought at the run's first close)";
    closes_source = fmt::format(" (daily closes of {} from the {})", *benchmark_code,
                                calendar_holds_day_before(days) ? "day before the run" : "run's first day");
  }
  if (benchmark_code && !days.empty() && !has_closes(*benchmark_code, days)) {
    benchmark_note = fmt::format("benchmark         {} has no close in the store over the period: its figures are {}\n",
                                 *benchmark_code, kMissing);
  }
  report.text = fmt::format(
      "period            {}\n"
      "{}"
      "trading days      {}\n"
      "final value       {:.2f} (from {:.2f})\n"
      "total return      {}\n"
      "annual return     {}\n"
      "benchmark return  {}{}\n"
      "{}"
      "max drawdown      {}\n"
      "sharpe            {}\n"
      "alpha / beta      {} / {}{}\n"
      "trades            {}\n"
      "wall time         {:.3f} s\n",
      report.summary.at("period").as_str(), calendar_note(result.at("summary")), days.size(), end, start,
      percent(total_return), percent(measures.at("annual_yield")), percent(benchmark), account_source, benchmark_note,
      percent(measures.at("max_drawdown")), fixed(measures.at("sharpe_ratio"), 3), fixed(measures.at("alpha"), 4),
      fixed(measures.at("beta"), 4), closes_source, trades, wall_seconds);
  report.benchmark_unit_values = std::move(benchmark_unit_values);
  report.starting_day = day_before_run(days);
  return report;
}

void write_outputs(const std::string& folder, const Report& report, const host::Value& result) {
  std::filesystem::create_directories(folder);
  const host::Value summary(report.summary);
  std::array<PartedText, kOutputFiles.size()> texts;
  plan(texts[0], [&] { append_result_json(texts[0], result, summary); });
  plan(texts[1], [&] { append_csv(texts[1], result.at("trades").as_list(), kTradeColumns); });
  plan(texts[2], [&] { append_csv(texts[2], result.at("portfolio").as_list(), kDayColumns); });
  plan(texts[3], [&] { append_csv(texts[3], rejections_of(result), kRejectionColumns); });
  PartedText* const all[] = {&texts[0], &texts[1], &texts[2], &texts[3]};
  make_parts(all, host::usable_workers(kMostWorkers));
  replace_files(folder, kOutputFiles, texts);
}

}  // namespace corvanta::run
