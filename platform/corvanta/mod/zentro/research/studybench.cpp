/*
 * Answers research queries for trading days, security records and price histories from sources
 * installed at run time. The override objects own those sources, and the file's pointers lead to
 * them; a query fails when its source is absent. get_price hands the whole query to an overriding
 * function if there is one; otherwise it reads the frequency and asks the history source code by
 * code. Candles of several minutes are not asked of the source but built here: candles_of fetches
 * one-minute bars and minute_candles groups them.
 */
#include "corvanta/mod/zentro/research/studybench.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "corvanta/mod/stock/data/history_loader.hpp"
#include "host/error.hpp"
#include "host/frame.hpp"
#include "host/number.hpp"
#include "ztquant/instrument_port.hpp"

namespace corvanta::mod::zentro::research {
namespace {

// These point into the override objects below, so such an object must stay alive and in place
// while its source is in use. Each may be null or lead to an empty function, and both are tested
// before a call.
TradeDaysSource* installed_source = nullptr;
HistorySource* installed_history = nullptr;
GetPriceOverride::GetPrice* overriding_get_price = nullptr;

constexpr int64_t kMinuteNs = 60'000'000'000;

}  // namespace

TradeDays get_all_trade_days() {
  if (installed_source == nullptr || !*installed_source) {
    throw host::RuntimeError("no source of trading days is installed");
  }
  return (*installed_source)();
}

// Both ends are included, and times of day are cut off first. The days must be in ascending order,
// as both searches are binary. The second search begins at `first`, so an end before the start
// gives an empty list, not a reversed range.
TradeDays get_trade_days(host::Timestamp start, host::Timestamp end) {
  TradeDays days = get_all_trade_days();
  auto first = std::lower_bound(days.begin(), days.end(), start.floor_day());
  auto last = std::upper_bound(first, days.end(), end.floor_day());
  return TradeDays(first, last);
}

TradeDays get_trade_days_until(host::Timestamp end_date, int64_t count) {
  if (count < 0) throw host::ValueError("count must not be negative, not {}", count);
  TradeDays days = get_all_trade_days();
  auto last = std::upper_bound(days.begin(), days.end(), end_date.floor_day());
  // Capped at the days there are: a count of 5 with 3 days up to end_date gives those 3, and a
  // count of 0 gives none.
  auto first = last - std::min<int64_t>(count, last - days.begin());
  return TradeDays(first, last);
}

bool trade_days_source_installed() { return installed_source != nullptr && *installed_source; }

// An unknown code gives nothing, while a known code without a symbol_hq gives an empty record;
// callers can tell the two apart.
std::optional<host::Dict> get_security_info(const std::string& code) {
  const ztquant::InstrumentPort& instruments = ztquant::current_instruments();
  if (!instruments.knows(code)) return std::nullopt;
  host::Dict record;
  if (auto symbol_hq = instruments.find_attribute(code, "symbol_hq")) record.set("symbol_hq", std::move(*symbol_hq));
  return record;
}

TradeDaysSourceOverride::TradeDaysSourceOverride(TradeDaysSource source)
    : source_(std::move(source)), scope_(installed_source, &source_) {}

// ---- price histories ----------------------------------------------------------------

namespace {

struct Frequency {
  int64_t step = 1;
  char unit = 'd';
};

// Splits the text into a number and a final unit letter: "15m" becomes step 15 and unit 'm'. "0m"
// fails on its step and "1h" on its unit, both with the same ValueError. The tests for an empty
// text keep back() and size() - 1 from being used on it.
Frequency read_frequency(const std::string& fre_step) {
  Frequency frequency;
  frequency.unit = fre_step.empty() ? '\0' : fre_step.back();
  bool whole = false;
  try {
    frequency.step = host::py_int(std::string_view(fre_step).substr(0, fre_step.empty() ? 0 : fre_step.size() - 1));
    whole = frequency.step > 0;
  } catch (const host::Error&) {
    whole = false;
  }
  if (!whole || (frequency.unit != 'm' && frequency.unit != 'd')) {
    throw host::ValueError("get_price: unsupported frequency '{}'", fre_step);
  }
  return frequency;
}

using corvanta::mod::stock::data::BarMerge;

// The merge of the one-minute bars [first, end), the missing values passed over where
// they are summed or compared.
double merged(const std::vector<double>& values, size_t first, size_t end, BarMerge merge) {
  if (merge == BarMerge::FIRST) return values[first];
  if (merge == BarMerge::LAST) return values[end - 1];
  const std::span<const double> rows(values.data() + first, end - first);
  if (merge == BarMerge::SUM) return host::nan_sum(rows);
  return merge == BarMerge::MAX ? host::nan_max(rows) : host::nan_min(rows);
}

// The rows at `last_rows` (each group's last row) of a column that is not of floats.
host::Column last_values(const host::Column& column, const std::vector<size_t>& last_rows) {
  return std::visit(
      [&](const auto& values) {
        std::decay_t<decltype(values)> out;
        out.reserve(last_rows.size());
        for (size_t row : last_rows) out.push_back(values[row]);
        return host::Column(column.name(), std::move(out));
      },
      column.data());
}

int64_t minute_of_hour(host::Timestamp time) {
  // Division rounds towards zero, so times before 1970 need one minute less: -1 ns gives minute
  // -1, which the next line turns into 59.
  const int64_t minutes = time.ns() / kMinuteNs - (time.ns() % kMinuteNs < 0 ? 1 : 0);
  return ((minutes % 60) + 60) % 60;
}

// The positions one past each group's last row.
std::vector<size_t> group_ends(const std::vector<host::Timestamp>& times, int64_t step) {
  std::vector<size_t> ends;
  for (size_t row = 0; row < times.size(); ++row) {
    if (minute_of_hour(times[row]) % step == 0) ends.push_back(row + 1);
  }
  if (!times.empty() && (ends.empty() || ends.back() != times.size())) ends.push_back(times.size());
  return ends;
}

// The last `count` rows (all when count is 0 or the frame is shorter).
host::Frame last_rows(const host::Frame& frame, int64_t count) {
  // The test for count <= 0 comes first, as a negative count would turn into a huge size_t in the
  // cast.
  if (count <= 0 || static_cast<size_t>(count) >= frame.rows()) return frame;
  std::vector<bool> keep(frame.rows(), false);
  std::fill(keep.end() - count, keep.end(), true);
  return frame.mask(keep);
}

host::Frame without_first_row(const host::Frame& frame) {
  if (frame.rows() == 0) return frame;
  std::vector<bool> keep(frame.rows(), true);
  keep.front() = false;
  return frame.mask(keep);
}

// N-minute candles of one code: a range is grouped whole; a count without a start reads
// back from the end until it holds that many groups that begin after the window's first
// bar (the first group of a window may have begun before it).
host::Frame candles_of(const HistorySource& source, const std::string& code, const PriceQuery& query,
                       const Frequency& frequency, std::optional<int64_t> start, std::optional<int64_t> end) {
  // The source is asked for all the bars of the range (count 0), because bar_count counts candles
  // here, not one-minute bars; it is applied after the grouping.
  if (start || query.bar_count == 0) {
    host::Frame bars = source(code, start, end, 0, "1m", query.fields, query.skip_paused, query.fq);
    return last_rows(minute_candles(bars, frequency.step), query.bar_count);
  }
  // Large enough to mean everything, yet low enough that neither the product below nor the
  // doubling can overflow an int64_t.
  constexpr int64_t kMostBars = std::numeric_limits<int64_t>::max() / 4;
  // One group more than asked for, as the first may be cut off. For 3 candles of 5 minutes that is
  // 20 bars: groups of at most 5 bars make at least 4 of them, and 3 remain without the first.
  int64_t want = query.bar_count >= kMostBars / frequency.step - 1 ? kMostBars : (query.bar_count + 1) * frequency.step;
  for (;;) {
    host::Frame bars = source(code, start, end, want, "1m", query.fields, query.skip_paused, query.fq);
    // Fewer bars than wanted means that the history begins inside the window, so its first group
    // is whole and is kept.
    const bool reached_first_bar = static_cast<int64_t>(bars.rows()) < want || want == kMostBars;
    host::Frame candles = minute_candles(bars, frequency.step);
    if (!reached_first_bar) candles = without_first_row(candles);
    if (reached_first_bar || static_cast<int64_t>(candles.rows()) >= query.bar_count) {
      return last_rows(candles, query.bar_count);
    }
    // Needed when groups hold more than `step` bars, as when the bar that should close one is
    // missing and it runs into the next. Doubling ends at kMostBars, which counts as having
    // reached the first bar.
    want = want >= kMostBars / 2 ? kMostBars : want * 2;
  }
}

// An absent date stays absent and does not become 0, because candles_of chooses its way of reading
// by whether there is a start.
std::optional<int64_t> ns_of(const utils::DateArg& date) {
  const std::optional<host::Timestamp> time = date.read();
  return time ? std::optional<int64_t>(time->ns()) : std::nullopt;
}

}  // namespace

host::Frame minute_candles(const host::Frame& one_minute, int64_t step) {
  // The step is a divisor in group_ends, so zero must not get that far.
  if (step <= 0) throw host::ValueError("minute candles need a positive step, not {}", step);
  const auto* times = std::get_if<std::vector<host::Timestamp>>(&one_minute.index().labels());
  if (times == nullptr) throw host::TypeError("minute candles need bars indexed by date-times");
  const std::vector<size_t> ends = group_ends(*times, step);
  std::vector<size_t> last_rows_of_groups;
  std::vector<host::Timestamp> labels;
  last_rows_of_groups.reserve(ends.size());
  labels.reserve(ends.size());
  for (size_t end : ends) {
    last_rows_of_groups.push_back(end - 1);
    // A candle carries the time of its last bar, also when the group is unfinished.
    labels.push_back((*times)[end - 1]);
  }
  std::vector<host::Column> columns;
  for (const host::Column& column : one_minute.columns()) {
    if (column.type() != host::ColumnType::Float64) {
      columns.push_back(last_values(column, last_rows_of_groups));
      continue;
    }
    // The column's name decides how its bars are merged. For values 1 to 7 and the ends 5 and 7, a
    // sum gives 15 and 13, a maximum 5 and 7.
    const BarMerge merge = corvanta::mod::stock::data::merge_of(column.name());
    const std::vector<double>& values = column.floats();
    std::vector<double> out;
    out.reserve(ends.size());
    size_t first = 0;
    for (size_t end : ends) {
      out.push_back(merged(values, first, end, merge));
      first = end;
    }
    columns.emplace_back(column.name(), std::move(out));
  }
  return host::Frame(host::Index(std::move(labels), one_minute.index().name()), std::move(columns));
}

PriceAnswer get_price(const PriceQuery& query) {
  // Comes before every check, so an overriding function gets the query unexamined and works
  // without a history source.
  if (overriding_get_price != nullptr && *overriding_get_price) return (*overriding_get_price)(query);
  if (!history_source_installed()) throw host::RuntimeError("no source of price histories is installed");
  const Frequency frequency = read_frequency(query.fre_step);
  if (query.bar_count < 0) throw host::ValueError("get_price: bar_count must not be negative, not {}", query.bar_count);
  const std::optional<int64_t> start = ns_of(query.start_date);
  const std::optional<int64_t> end = ns_of(query.end_date);
  const HistorySource& source = *installed_history;
  auto table_of = [&](const std::string& code) {
    // Only minute steps above 1 are built here; "1m" and every day frequency go to the source as
    // written, with bar_count applied there.
    if (frequency.unit == 'm' && frequency.step > 1) return candles_of(source, code, query, frequency, start, end);
    return source(code, start, end, query.bar_count, query.fre_step, query.fields, query.skip_paused, query.fq);
  };
  // A single code gives its bare frame, whatever is_panel says; a list gives tables or a panel
  // even when it holds one code.
  if (const auto* code = std::get_if<std::string>(&query.securities)) return table_of(*code);
  utils::CodeTables tables;
  for (const std::string& code : std::get<std::vector<std::string>>(query.securities)) {
    // A repeated code is loaded once and keeps the place of its first appearance.
    auto known = std::find_if(tables.begin(), tables.end(), [&](const auto& entry) { return entry.first == code; });
    if (known != tables.end()) continue;
    tables.emplace_back(code, table_of(code));
  }
  if (query.is_panel) return utils::pd_Panel::from_dict(tables, "minor");
  return tables;
}

// scope_ is given the address of the member source_, not of the parameter, which has been moved
// from and ends with the constructor.
HistorySourceOverride::HistorySourceOverride(HistorySource source)
    : source_(std::move(source)), scope_(installed_history, &source_) {}

bool history_source_installed() { return installed_history != nullptr && *installed_history; }

GetPriceOverride::GetPriceOverride(GetPrice get_price)
    : get_price_(std::move(get_price)), scope_(overriding_get_price, &get_price_) {}

}  // namespace corvanta::mod::zentro::research
