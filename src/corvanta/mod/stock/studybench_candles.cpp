// Futures candles of the research data API: the calendar periods, the aggregation of
// daily bars into period candles, the trading minutes and the minute candles, all over
// the research module's get_price.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>

#include "corvanta/mod/stock/studybench.hpp"
#include "corvanta/mod/stock/studybench_reference.hpp"
#include "corvanta/mod/zentro/research/studybench.hpp"
#include "host/clock.hpp"
#include "host/error.hpp"
#include "host/number.hpp"
#include "host/text.hpp"

namespace corvanta::mod::stock::studybench {

namespace chr = std::chrono;
namespace research = zentro::research;

// ---- calendar periods -------------------------------------------------------------------

namespace {

chr::year_month_day period_day(std::string_view dtstr) {
  // Longer texts are cut to their first eight characters, so "20180103 10:00" reads as 3 January
  // 2018.
  const host::Timestamp day = host::Timestamp::strptime(dtstr.size() == 8 ? dtstr : dtstr.substr(0, 8), "%Y%m%d");
  return chr::year_month_day(chr::year(day.year()), chr::month(static_cast<unsigned>(day.month())),
                             chr::day(static_cast<unsigned>(day.day())));
}

std::string day_text(const chr::year_month_day& day, std::string_view time) {
  return fmt::format("{:04}-{:02}-{:02} {}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()), time);
}

Period period_of(const chr::year_month_day& first, const chr::year_month_day& last) {
  // The span is a difference of days, not a count of them: Monday to Sunday gives 6 and a single
  // day gives 0.
  return Period{day_text(first, "00:00:00"), day_text(last, "23:59:59"),
                (chr::sys_days(last) - chr::sys_days(first)).count()};
}

// A past period's first and last day.
struct Span {
  chr::year_month_day first;
  chr::year_month_day last;
};

// The periods of ten thousand years: no count beyond reaches back past the year 1 (and
// chrono's years stay in their range).
constexpr int64_t kMostWeeks = 10000 * 53;
constexpr int64_t kMostMonths = 10000 * 12;
constexpr int64_t kMostYears = 10000;

// The frame of the three: the complete periods `count` + 1 back, oldest first, then the
// current one cut at the date. A count that reaches back before the year 1 is the host's
// OverflowError, before any period is made.
template <class PastPeriod, class CurrentStart>
Periods periods(std::string_view dtstr, int64_t n, int64_t most, PastPeriod past, CurrentStart current_start) {
  const chr::year_month_day day = period_day(dtstr);
  // The size test runs first, so that past() is never asked for a count that could overrun the
  // date arithmetic. The oldest period is past(day, n - 2), so testing its first day covers all
  // the later ones.
  if (n > most || (n >= 2 && past(day, n - 2).first.year() < chr::year(1))) {
    throw host::OverflowError("date value out of range");
  }
  Periods list;
  // An n of 0 or less still makes one period, and a negative value cast to size_t would ask for a
  // huge reserve.
  list.reserve(static_cast<size_t>(std::max<int64_t>(n, 1)));
  // With n = 3 the counts run 1, 0: two periods back, then one back. For an n of 1 or less the
  // loop does not run and the current period stands alone.
  for (int64_t count = n - 2; count >= 0; --count) {
    const auto [first, last] = past(day, count);
    list.push_back(period_of(first, last));
  }
  list.push_back(period_of(current_start(day), day));
  return list;
}

}  // namespace

Periods get_wek_interval(std::string_view dtstr, int64_t n) {
  auto iso_weekday = [](const chr::year_month_day& day) {
    // ISO numbering, 1 for Monday to 7 for Sunday; the subtractions below rely on it to land on a
    // week's edge.
    return static_cast<int64_t>(chr::weekday(chr::sys_days(day)).iso_encoding());
  };
  return periods(
      dtstr, n, kMostWeeks,
      [&](const chr::year_month_day& day, int64_t count) {
        // Taking the weekday number off a date gives the Sunday before it. Wednesday 3 January
        // 2018 is day 3, so count 0 gives Sunday 31 December 2017, with its Monday on the 25th;
        // each further count goes back 7 days. From a date that is itself a Sunday 7 comes off, so
        // its own week is never taken as past.
        const chr::sys_days sunday = chr::sys_days(day) - chr::days(iso_weekday(day) + 7 * count);
        return Span{chr::year_month_day(sunday - chr::days(6)), chr::year_month_day(sunday)};
      },
      [&](const chr::year_month_day& day) {
        return chr::year_month_day(chr::sys_days(day) - chr::days(iso_weekday(day) - 1));
      });
}

Periods get_mon_interval(std::string_view dtstr, int64_t n) {
  return periods(
      dtstr, n, kMostMonths,
      [](const chr::year_month_day& day, int64_t count) {
        // Stepping whole year_month values carries over the year and never meets a day the month
        // lacks: from 31 March 2018, count 0 is February 2018 and count 2 is December 2017.
        const chr::year_month month = chr::year_month(day.year(), day.month()) - chr::months(count + 1);
        const chr::year_month_day_last last(month.year(), chr::month_day_last(month.month()));
        return Span{chr::year_month_day(month.year(), month.month(), chr::day(1)), chr::year_month_day(last)};
      },
      [](const chr::year_month_day& day) { return chr::year_month_day(day.year(), day.month(), chr::day(1)); });
}

Periods get_yea_interval(std::string_view dtstr, int64_t n) {
  return periods(
      dtstr, n, kMostYears,
      [](const chr::year_month_day& day, int64_t count) {
        const chr::year year = day.year() - chr::years(count + 1);
        return Span{year / chr::January / 1, year / chr::December / 31};
      },
      [](const chr::year_month_day& day) { return chr::year_month_day(day.year() / chr::January / 1); });
}

// ---- the aggregation of daily bars --------------------------------------------------------

namespace {

// The index of `frame`'s label at `row` alone.
host::Index label_at(const host::Frame& frame, size_t row) {
  return std::visit(
      [&](const auto& labels) -> host::Index {
        using Labels = std::decay_t<decltype(labels)>;
        if constexpr (std::is_same_v<Labels, host::Index::Range>) {
          // A range holds no labels to copy, so the number is worked out: start 10, step 2, row 3
          // gives 16.
          return host::Index(std::vector<int64_t>{labels.start + static_cast<int64_t>(row) * labels.step},
                             frame.index().name());
        } else {
          // Braces make a vector holding that one label; with parentheses an integer label would
          // be taken as a size.
          return host::Index(Labels{labels[row]}, frame.index().name());
        }
      },
      frame.index().labels());
}

// Needs begin < end, as the first and last rows are read directly; candle_of_rows returns before
// calling it otherwise. Opens and closes are taken even when they are NaN, while the nan_ helpers
// pass over NaN: highs of 3, NaN and 5 give 5.
std::optional<double> aggregated(const std::string& name, const host::Column& column, size_t begin, size_t end) {
  const std::vector<double>& all = column.floats();
  if (name == "open") return all[begin];
  if (name == "close" || name == "settle" || name == "open_interest") return all[end - 1];
  const std::span<const double> values(all.data() + begin, end - begin);
  if (name == "volume" || name == "turnover") return host::nan_sum(values);
  if (name == "high") return host::nan_max(values);
  if (name == "low") return host::nan_min(values);
  return std::nullopt;
}

// Must hold only names that aggregated() answers: candle_of_rows dereferences its optional result
// for every name found here, and an added name without a branch there would leave it empty.
constexpr std::string_view kRecognised[] = {"open",   "close",    "settle", "open_interest",
                                            "volume", "turnover", "high",   "low"};

bool recognised(const std::string& name) {
  return std::find(std::begin(kRecognised), std::end(kRecognised), name) != std::end(kRecognised);
}

// generate_pd_data over the rows from `begin` to before `end` of `bars`, which the period
// candles pick by binary search rather than copy out.
host::Frame candle_of_rows(const host::Frame& bars, size_t begin, size_t end, const Fields& show_fields) {
  // No rows in the range gives a frame with neither rows nor columns, which the candle stacks
  // leave out when they join.
  if (begin >= end) return host::Frame();
  std::vector<host::Column> columns;
  for (const std::string& name : show_fields) {
    if (!recognised(name)) continue;
    const bool made = std::any_of(columns.begin(), columns.end(), [&](const auto& c) { return c.name() == name; });
    if (made) continue;
    columns.emplace_back(name, std::vector<double>{*aggregated(name, bars.column(name), begin, end)});
  }
  return host::Frame(label_at(bars, end - 1), std::move(columns));
}

}  // namespace

host::Frame generate_pd_data(const host::Frame& orgin_data, const Fields& show_fields) {
  return candle_of_rows(orgin_data, 0, orgin_data.rows(), show_fields);
}

// ---- shared pieces of the candle roads ------------------------------------------------

namespace {

// `first` then `second`, each row keeping its label; a table without rows adds nothing.
host::Frame joined(const host::Frame& first, const host::Frame& second) {
  if (second.rows() == 0) return first;
  if (first.rows() == 0) return second;
  return host::Frame::concat({first, second});
}

// The one-code table that a get_price answer holds; a TypeError for another form.
const host::Frame& table_of(const CandleResult& answer) {
  // The reference points into `answer`, so the answer must outlive it; a caller that passes a
  // temporary has to copy the table in the same statement.
  const auto* table = std::get_if<host::Frame>(&answer);
  if (table == nullptr) throw host::TypeError("get_price gave no table for one code");
  return *table;
}
const CodeTables& tables_of(const CandleResult& answer) {
  const auto* tables = std::get_if<CodeTables>(&answer);
  if (tables == nullptr) throw host::TypeError("get_price gave no mapping for a list of codes");
  return *tables;
}

const host::Frame* find_table(const CodeTables& tables, const std::string& code) {
  for (const auto& entry : tables) {
    if (entry.first == code) return &entry.second;
  }
  return nullptr;
}

void put_table(CodeTables& tables, const std::string& code, host::Frame table) {
  // An existing code keeps its place and gets the new table; a new code goes to the end, so the
  // mapping keeps first-seen order with one entry per code.
  for (auto& entry : tables) {
    if (entry.first == code) {
      entry.second = std::move(table);
      return;
    }
  }
  tables.emplace_back(code, std::move(table));
}

CandleResult mapping_or_panel(CodeTables tables, bool is_panel) {
  if (is_panel) return zentro::utils::pd_Panel::from_dict(tables, "minor");
  return tables;
}

// What a road gives when the security has no one-minute bar: an empty table, or a mapping
// of an empty table per code.
CandleResult empty_result(const Securities& securities, bool is_panel) {
  const host::Frame empty(host::Index(std::vector<host::Timestamp>{}), {});
  if (std::holds_alternative<std::string>(securities)) return empty;
  CodeTables tables;
  for (const std::string& code : std::get<Codes>(securities)) put_table(tables, code, empty);
  return mapping_or_panel(std::move(tables), is_panel);
}

research::PriceQuery price_query(const Securities& securities, const DateArg& end, const std::string& fre_step,
                                 const std::optional<Fields>& fields, bool skip_paused,
                                 const std::optional<std::string>& fq, int64_t bar_count, bool is_panel) {
  research::PriceQuery query;
  query.securities = securities;
  query.end_date = end;
  query.fre_step = fre_step;
  query.fields = fields;
  query.skip_paused = skip_paused;
  query.fq = fq;
  query.bar_count = bar_count;
  query.is_panel = is_panel;
  return query;
}

host::Timestamp read_time(std::string_view parameter, const DateArg& arg) {
  const std::optional<host::Timestamp> time = arg.read();
  if (!time) throw host::ValueError("{} is no time: {}", parameter, arg.str());
  return *time;
}

// The seconds are written as 00 whatever the time holds: 10:07:42 becomes 10:07:00.
std::string minute_text(host::Timestamp time) { return time.strftime("%Y%m%d %H:%M:00"); }

}  // namespace

// ---- period candles ---------------------------------------------------------------------

namespace {

// The pattern must stay in step with day_text(), which writes the Period texts read here.
host::Timestamp bound_time(const std::string& text) { return host::Timestamp::strptime(text, "%Y-%m-%d %H:%M:%S"); }

// The candle of the bars of `table` from `from` to `to`, both included.
host::Frame candle_of(const host::Frame& table, host::Timestamp from, host::Timestamp to,
                      const std::optional<Fields>& fields) {
  if (table.rows() == 0) return host::Frame();
  const auto* times = std::get_if<std::vector<host::Timestamp>>(&table.index().labels());
  if (times == nullptr) throw host::TypeError("rows by time need an index of date-times");
  // Both searches need ascending times. lower_bound keeps a bar stamped exactly `from` and
  // upper_bound one stamped exactly `to`; when no bar lies between, begin equals end and
  // candle_of_rows gives an empty frame.
  const auto begin = std::lower_bound(times->begin(), times->end(), from);
  const auto end = std::upper_bound(begin, times->end(), to);
  return candle_of_rows(table, static_cast<size_t>(begin - times->begin()), static_cast<size_t>(end - times->begin()),
                        fields ? *fields : table.column_names());
}

// One code's candles as they are put in front of each other, newest first, joined once
// when the walk is over.
class CandleStack {
 public:
  void put_first(host::Frame candle) {
    rows_ = candle.rows();
    // assign() throws away whatever the stack held, so an earlier start with an empty candle
    // leaves no trace.
    candles_.assign(1, std::move(candle));
  }
  void put_in_front(host::Frame candle) {
    rows_ += candle.rows();
    candles_.push_back(std::move(candle));
  }
  int64_t rows() const { return static_cast<int64_t>(rows_); }
  // Empty as the joined table would be: no rows or no columns.
  bool empty() const { return rows_ == 0 || candles_.front().columns().empty(); }
  host::Frame table() const {
    // Candles arrive newest first, so they are walked backwards to give ascending rows. Rowless
    // ones are left out, and a single remaining one is returned as it is.
    std::vector<host::Frame> ascending;
    for (auto candle = candles_.rbegin(); candle != candles_.rend(); ++candle) {
      if (candle->rows() != 0) ascending.push_back(*candle);
    }
    if (ascending.size() == 1) return ascending.front();
    return host::Frame::concat(ascending);
  }

 private:
  std::vector<host::Frame> candles_;
  size_t rows_ = 0;
};

// Whether a trading day of `days` (ascending) lies in the days of `from` to `to`.
bool trades_between(const research::TradeDays& days, host::Timestamp from, host::Timestamp to) {
  // Finds the first trading day on or after `from` and asks whether it comes no later than `to`.
  // With trading days 29 December and 2 January, the span 30 to 31 December finds 2 January, which
  // is too late, so the answer is false.
  const auto first = std::lower_bound(days.begin(), days.end(), from.floor_day());
  return first != days.end() && *first <= to.floor_day();
}

}  // namespace

CandleResult day_step_process(const std::string& /*frequency*/, const Periods& date_list, const Securities& securities,
                              const std::optional<Fields>& fields, bool skip_paused,
                              const std::optional<std::string>& fq, int64_t bar_count, bool is_panel) {
  if (date_list.empty()) throw host::IndexError("list index out of range");
  detail::use_context_for_prices();
  // The list runs newest first, so front() gives the end of the request and back() its start. It
  // asks with bar_count 0 and no panel, because the periods are cut out of a plain table or
  // mapping and the count applies to candles, not to daily bars.
  research::PriceQuery query =
      price_query(securities, date_list.front().date_to, "1d", fields, skip_paused, fq, 0, false);
  query.start_date = date_list.back().date_from;
  const CandleResult all_pd_data = research::get_price(query);
  // The trading days of the whole span at once; each period looks for one of its own.
  const research::TradeDays days =
      research::get_trade_days(bound_time(date_list.back().date_from), bound_time(date_list.front().date_to));
  const bool dict_form = std::holds_alternative<Codes>(securities);
  std::vector<std::pair<std::string, CandleStack>> stacks;
  CandleStack stack;
  bool count_enough = false;
  for (const Period& item : date_list) {
    if (count_enough) continue;
    const host::Timestamp from = bound_time(item.date_from);
    const host::Timestamp to = bound_time(item.date_to);
    // A period without a trading day, such as a week of holidays, gets no candle and does not
    // count towards bar_count.
    if (!trades_between(days, from, to)) continue;
    if (dict_form) {
      const bool first = stacks.empty();
      for (const auto& entry : tables_of(all_pd_data)) {
        const std::string& code = entry.first;
        if (first) {
          stacks.emplace_back(code, CandleStack()).second.put_first(candle_of(entry.second, from, to, fields));
          continue;
        }
        // The mapping is the same in every period and the first one made a stack per code, so the
        // search always finds one and the result is used without a test.
        auto own = std::find_if(stacks.begin(), stacks.end(), [&](const auto& made) { return made.first == code; });
        own->second.put_in_front(candle_of(entry.second, from, to, fields));
        // One code that has enough ends the walk for all of them, but only after the current
        // period has been added to every code.
        if (own->second.rows() >= bar_count) count_enough = true;
      }
      continue;
    }
    // CandleStack::empty() also holds for a candle without rows or columns, so the next period
    // then replaces it rather than standing in front of it.
    const bool first = stack.empty();
    host::Frame candle = candle_of(table_of(all_pd_data), from, to, fields);
    if (first) {
      stack.put_first(std::move(candle));
      continue;
    }
    stack.put_in_front(std::move(candle));
    if (stack.rows() >= bar_count) count_enough = true;
  }
  if (!dict_form) return stack.table();
  CodeTables date_dict;
  for (const auto& [code, own] : stacks) date_dict.emplace_back(code, own.table());
  return mapping_or_panel(std::move(date_dict), is_panel);
}

// ---- trading minutes --------------------------------------------------------------------

std::optional<std::vector<host::Timestamp>> get_trade_minutes(const Securities& symbol, const DateArg& start_date,
                                                              const DateArg& end_date, int64_t count) {
  detail::use_context_for_prices();
  std::string code;
  if (const auto* codes = std::get_if<Codes>(&symbol)) {
    if (codes->empty()) throw host::IndexError("list index out of range");
    code = codes->front();
  } else {
    code = std::get<std::string>(symbol);
  }
  research::PriceQuery query = price_query(code, end_date, "1m", Fields{"open"}, false, "pre", 0, false);
  if (start_date.given()) {
    query.start_date = start_date;
  } else {
    query.bar_count = count;
  }
  const host::Frame table = table_of(research::get_price(query));
  if (table.rows() == 0) return std::nullopt;
  const auto* times = std::get_if<std::vector<host::Timestamp>>(&table.index().labels());
  if (times == nullptr) throw host::TypeError("get_price gave one-minute bars not indexed by date-times");
  return *times;
}

// ---- bar-end relabelling ----------------------------------------------------------------

namespace {

// The row of `source` that each label takes: the one of that label, else the latest one
// before it; none before the first.
std::vector<std::optional<size_t>> fill_rows(const std::vector<host::Timestamp>& source,
                                             const std::vector<host::Timestamp>& labels) {
  // The search below needs strictly rising labels, and comparing neighbours proves that for the
  // whole vector.
  for (size_t row = 1; row < source.size(); ++row) {
    if (source[row] == source[row - 1]) throw host::ValueError("cannot reindex on an axis with duplicate labels");
    if (source[row] < source[row - 1]) throw host::ValueError("index must be monotonic increasing or decreasing");
  }
  std::vector<std::optional<size_t>> rows;
  rows.reserve(labels.size());
  for (host::Timestamp label : labels) {
    // upper_bound finds the first row after the label, so the one before it is the latest row at
    // or before the label. With rows 10:04 and 10:09, the label 10:05 takes row 0, 10:10 takes row
    // 1 and 10:03 takes none.
    const auto after = std::upper_bound(source.begin(), source.end(), label);
    rows.push_back(after == source.begin() ? std::nullopt
                                           : std::optional<size_t>(static_cast<size_t>(after - source.begin() - 1)));
  }
  return rows;
}

template <class T>
std::vector<T> gathered(const std::vector<T>& values, const std::vector<std::optional<size_t>>& rows, T missing) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (const std::optional<size_t>& row : rows) out.push_back(row ? values[*row] : missing);
  return out;
}

// Whole numbers and flags become floats when a row is missing, as the data-frame
// library's forward fill makes them.
template <class T>
host::Column gathered_or_floats(const host::Column& column, const std::vector<T>& values,
                                const std::vector<std::optional<size_t>>& rows) {
  const bool missing = std::any_of(rows.begin(), rows.end(), [](const auto& row) { return !row; });
  if (!missing) return host::Column(column.name(), gathered(values, rows, T{}));
  std::vector<double> floats(values.begin(), values.end());
  return host::Column(column.name(), gathered(floats, rows, std::numeric_limits<double>::quiet_NaN()));
}

host::Column gathered_column(const host::Column& column, const std::vector<std::optional<size_t>>& rows) {
  // A missing row has its own mark for each type: NaN for floats, the smallest int64 for times,
  // which is the data-frame library's NaT, and a default cell for texts. Integers and flags have
  // no such mark and go through gathered_or_floats.
  switch (column.type()) {
    case host::ColumnType::Float64:
      return host::Column(column.name(), gathered(column.floats(), rows, std::numeric_limits<double>::quiet_NaN()));
    case host::ColumnType::DateTime:
      return host::Column(column.name(), gathered(column.datetimes(), rows,
                                                  host::Timestamp::from_ns(std::numeric_limits<int64_t>::min())));
    case host::ColumnType::Text: return host::Column(column.name(), gathered(column.texts(), rows, host::TextCell()));
    case host::ColumnType::Int64: return gathered_or_floats(column, column.ints(), rows);
    case host::ColumnType::Bool: return gathered_or_floats(column, column.bools(), rows);
  }
  throw host::TypeError("a column of no known type");
}

// The forward-fill fit of `frame` to `labels`.
host::Frame fitted(const host::Frame& frame, const std::vector<host::Timestamp>& source,
                   const std::vector<host::Timestamp>& labels) {
  // The row choice is made once and used for every column, so the values of one row stay together.
  // `source` must be the frame's own labels, in row order.
  const std::vector<std::optional<size_t>> rows = fill_rows(source, labels);
  std::vector<host::Column> columns;
  for (const host::Column& column : frame.columns()) columns.push_back(gathered_column(column, rows));
  return host::Frame(host::Index(labels, frame.index().name()), std::move(columns));
}

bool is_minute(host::Timestamp time, int hour, int minute) { return time.hour() == hour && time.minute() == minute; }

// The close of the day may be written out unless the end time is 14:59, when the
// closing bar is still open; at the other 14:xx and xx:59 end times an earlier day's
// 14:59 bar is complete.
bool close_allowed(host::Timestamp end) { return !is_minute(end, 14, 59); }

host::Timestamp at_close(host::Timestamp time) { return time.floor_day().with_time(15, 0); }

std::vector<host::Timestamp> candle_labels(const std::vector<host::Timestamp>& times, bool allow_close) {
  std::vector<host::Timestamp> labels;
  labels.reserve(times.size());
  for (size_t row = 0; row < times.size(); ++row) {
    const host::Timestamp t = times[row];
    const bool last = row + 1 == times.size();
    host::Timestamp w = t;
    // A minute ending in 4 or 9 is the last one of a five-minute block, so candles of 5, 15, 30 or
    // 60 minutes laid out from the full hour end on such a minute. Other minutes keep their label.
    const int digit = t.minute() % 10;
    if ((digit == 4 || digit == 9) && !last) {
      if (is_minute(t, 14, 59)) {
        w = at_close(t);
      } else if (is_minute(t, 11, 29)) {
        w = t.floor_day().with_time(11, 30);
      } else {
        w = t + chr::minutes(1);
      }
    }
    // The last candle may still be open, so it moves only for a closed 14:59. Rows 14:54 and 14:59
    // become 14:55 and 15:00 for an end of 15:00, but 14:55 and 14:59 for an end of 14:59.
    if (last && is_minute(t, 14, 59) && allow_close) w = at_close(t);
    labels.push_back(w);
  }
  return labels;
}

}  // namespace

host::Frame operate_index(const host::Frame& result_frame, const DateArg& end_dt, bool oneminute) {
  // Read before the empty test, so an end_dt that is no time is refused even for a table without
  // rows.
  const bool allow_close = close_allowed(read_time("end_dt", end_dt));
  if (result_frame.rows() == 0) return result_frame;
  const auto* times = std::get_if<std::vector<host::Timestamp>>(&result_frame.index().labels());
  if (times == nullptr) throw host::TypeError("operate_index needs a table indexed by date-times");
  if (oneminute) {
    std::vector<host::Timestamp> labels = *times;
    if (!is_minute(times->back(), 14, 59) || !allow_close) return fitted(result_frame, *times, labels);
    // One label is added at the end and one dropped at the front, so the row count stays: 14:57,
    // 14:58, 14:59 become 14:58, 14:59, 15:00, and 15:00 takes the values of 14:59.
    labels.push_back(at_close(times->back()));
    return fitted(result_frame, *times, std::vector<host::Timestamp>(labels.begin() + 1, labels.end()));
  }
  // A label moves on by at most a minute, so each row finds its own values again as long as no
  // later row is labelled at or before the new time: with rows 10:04 and 10:09, the label 10:05
  // still takes the row of 10:04.
  return fitted(result_frame, *times, candle_labels(*times, allow_close));
}

// ---- N-minute candles of the research module ----------------------------------------------

namespace {

// Counts rows for a table, but codes for a mapping or a panel: a mapping whose tables are all
// empty still counts above 0.
size_t entries(const CandleResult& answer) {
  if (const auto* table = std::get_if<host::Frame>(&answer)) return table->rows();
  if (const auto* tables = std::get_if<CodeTables>(&answer)) return tables->size();
  return std::get<zentro::utils::Panel>(answer).minor_axis.size();
}

// The row of `table` labelled `label`; a KeyError when there is none.
host::Frame row_labelled(const host::Frame& table, host::Timestamp label) {
  const auto* times = std::get_if<std::vector<host::Timestamp>>(&table.index().labels());
  std::vector<bool> keep(table.rows(), false);
  bool found = false;
  for (size_t row = 0; times != nullptr && row < times->size(); ++row) {
    keep[row] = (*times)[row] == label;
    found = found || keep[row];
  }
  if (!found) throw host::KeyError("Timestamp('{}')", label.py_str());
  return table.mask(keep);
}

struct OpenCandle {
  // Where the complete candles stop; it starts as the caller's end date and moves back once a
  // boundary is found.
  DateArg complete_end;
  std::optional<CandleResult> open;
  // The minutes the open request spans, in the order get_trade_minutes gave them: front() is its
  // start and back() its end.
  std::vector<host::Timestamp> minutes;
};

int64_t step_minute(host::Timestamp time, int64_t step) {
  if (step == 0) throw host::ZeroDivisionError("integer division or modulo by zero");
  return time.minute() % step;
}

}  // namespace

CandleResult minute_step_process(const Securities& securities, const std::string& fre_step,
                                 const std::optional<Fields>& fields, bool skip_paused,
                                 const std::optional<std::string>& fq, const DateArg& end_date, int64_t step,
                                 int64_t bar_count, const std::string& frequency, bool is_panel) {
  detail::use_context_for_prices();
  // Among 5 consecutive minutes one is a multiple of 5, so asking for `step` bars is enough to
  // meet a boundary while trading runs on unbroken.
  std::optional<std::vector<host::Timestamp>> minutes = get_trade_minutes(securities, DateArg(), end_date, step);
  if (!minutes) return empty_result(securities, is_panel);
  std::sort(minutes->begin(), minutes->end(), std::greater<>());
  OpenCandle walk{end_date, std::nullopt, {}};
  int64_t counter = 0;
  for (size_t i = 0; i < minutes->size(); ++i) {
    const host::Timestamp s = (*minutes)[i];
    // Counts the minutes from the newest back to this one, both included. With step 5 and a newest
    // minute of 10:07, the boundary 10:05 is met at counter 3, so the open candle is asked for as
    // one bar of 3 units of `frequency`.
    ++counter;
    // The newest minute is passed over even when it lies on a boundary. The remainder is taken
    // before that test, so a step of 0 throws at the first minute.
    if (step_minute(s, step) != 0 || i == 0) continue;
    walk.complete_end = DateArg(s);
    std::optional<std::vector<host::Timestamp>> again = get_trade_minutes(securities, DateArg(), end_date, step);
    if (!again) continue;
    walk.minutes = *again;
    research::PriceQuery query = price_query(securities, DateArg(walk.minutes.back()),
                                             std::to_string(counter) + frequency, fields, skip_paused, fq, 0, false);
    query.start_date = DateArg(walk.minutes.front());
    walk.open = research::get_price(query);
    if (entries(*walk.open) < 1) continue;
    // One minute before the boundary, so that the complete candles end where the open one begins:
    // 10:05 gives 10:04.
    walk.complete_end = DateArg(s - chr::seconds(60));
    break;
  }
  CandleResult complete = research::get_price(
      price_query(securities, walk.complete_end, fre_step, fields, skip_paused, fq, bar_count - 1, false));
  if (std::holds_alternative<Codes>(securities)) {
    CodeTables tables = tables_of(complete);
    const CodeTables* open = walk.open ? &tables_of(*walk.open) : nullptr;
    if (open != nullptr && !open->empty() && open->front().second.rows() >= 1) {
      for (auto& [code, table] : tables) {
        const host::Frame* extra = find_table(*open, code);
        if (extra == nullptr) throw host::KeyError("'{}'", code);
        table = operate_index(joined(table, *extra), end_date);
      }
    }
    return mapping_or_panel(std::move(tables), is_panel);
  }
  host::Frame table = table_of(complete);
  if (!walk.minutes.empty() && walk.open && table_of(*walk.open).rows() >= 1) {
    // Only the bar labelled with the newest minute is joined as the open candle; other rows of
    // that answer are left out.
    table = joined(table, row_labelled(table_of(*walk.open), walk.minutes.back()));
  }
  return operate_index(table, end_date);
}

// ---- futures candles --------------------------------------------------------------------

namespace {

enum class Road { Minute, Daily, Period, Refused };

struct CandleStep {
  // Refused is the default, so a unit or step that no branch of read_fre_step accepts makes
  // get_candle_stick_future return none.
  Road road = Road::Refused;
  int64_t step = 0;
  std::string fre_step;
  std::string period;
};

CandleStep read_fre_step(const std::string& fre_step) {
  CandleStep read;
  read.fre_step = fre_step;
  // Taken before the count is split off: "month" would otherwise be read as the count "mont" and
  // throw.
  if (fre_step == "week" || fre_step == "month" || fre_step == "year") {
    read.road = Road::Period;
    read.period = fre_step;
    return read;
  }
  const std::string_view trimmed = host::strip(fre_step);
  char unit = '\0';
  if (trimmed.size() == 1) {
    read.step = 1;
    unit = trimmed[0];
    read.fre_step = std::string("1") + unit;
  } else {
    // The host's int() of all but the last character; its ValueError names that text.
    read.step = host::py_int(std::string_view(fre_step).substr(0, fre_step.empty() ? 0 : fre_step.size() - 1));
    unit = fre_step.empty() ? '\0' : fre_step.back();
  }
  // Only minute steps are held to this list, so "10m" is refused while "10d" is a daily request.
  constexpr int64_t kSteps[] = {1, 5, 15, 30, 60};
  if (unit == 'm' && std::find(std::begin(kSteps), std::end(kSteps), read.step) != std::end(kSteps)) {
    read.road = Road::Minute;
  } else if (unit == 'd') {
    read.road = Road::Daily;
  }
  return read;
}

// The position of the newest candle boundary among the minutes, newest first: 0 when the
// newest minute closes a candle, or when no minute 0 is among the last 60.
size_t boundary_of(const std::vector<host::Timestamp>& newest_first, int64_t step) {
  // With step 5 and minutes 10:07, 10:06, 10:05 the answer is 2, the number of minutes newer than
  // the boundary. Step 1 always gives 0. The modulo relies on read_fre_step having let only the
  // listed steps through.
  for (size_t i = 0; i < newest_first.size(); ++i) {
    const int minute = newest_first[i].minute();
    if (step == 60 ? minute == 0 : minute % step == 0) return i;
  }
  if (step == 60) return 0;
  return newest_first.empty() ? 0 : newest_first.size() - 1;
}

// The complete candles of each code, then its newest one-minute bar.
CandleResult open_joined(const Securities& securities, const CandleResult& e_data, CandleResult data, bool is_panel) {
  if (std::holds_alternative<std::string>(securities)) return joined(table_of(data), table_of(e_data));
  CodeTables tables = tables_of(data);
  const CodeTables& newest = tables_of(e_data);
  for (const std::string& code : std::get<Codes>(securities)) {
    const host::Frame* bar = find_table(newest, code);
    // A code without a newest bar keeps its complete candles alone; one without complete candles
    // gets the bar alone.
    if (bar == nullptr) continue;
    const host::Frame* candles = find_table(tables, code);
    put_table(tables, code, candles != nullptr ? joined(*candles, *bar) : *bar);
  }
  return mapping_or_panel(std::move(tables), is_panel);
}

CandleResult minute_candles_to(const Securities& securities, const CandleStep& read, const CandleOptions& options) {
  DateArg end = options.end_date;
  const host::Timestamp now = host::clock().now();
  // An end in the future is cut to the current minute, so that the minutes looked up and the later
  // requests refer to the same end.
  if (now < read_time("end_date", end)) end = DateArg(minute_text(host::clock().now()));
  std::optional<std::vector<host::Timestamp>> minutes = get_trade_minutes(securities, DateArg(), end, read.step);
  if (!minutes) return empty_result(securities, options.is_panel);
  std::sort(minutes->begin(), minutes->end(), std::greater<>());
  const size_t index = boundary_of(*minutes, read.step);
  auto request = [&](const DateArg& until, const std::string& fre_step, int64_t bar_count, bool is_panel) {
    return research::get_price(
        price_query(securities, until, fre_step, options.fields, options.skip_paused, options.fq, bar_count, is_panel));
  };
  // No open candle to add, so a single request answers the call, panel included.
  if (index == 0) return request(end, read.fre_step, options.bar_count, options.is_panel);
  if (options.bar_count == 1) return request(end, "1m", 1, options.is_panel);
  // Asked for without a panel, since open_joined needs tables or mappings and builds the panel
  // itself at the end.
  const CandleResult e_data = request(end, "1m", 1, false);
  // With no count the complete candles go up to the boundary without one too.
  const int64_t complete_count = options.bar_count == 0 ? 0 : options.bar_count - 1;
  // For an end of 10:07, "5m" and a bar_count of 3, this asks for two candles up to 10:05:00; the
  // 10:07 one-minute bar makes the third.
  CandleResult data = request(DateArg(minute_text((*minutes)[index])), read.fre_step, complete_count, false);
  return open_joined(securities, e_data, std::move(data), options.is_panel);
}

CandleResult period_candles(const Securities& securities, const CandleStep& read, const CandleOptions& options) {
  // The interval functions read the date's first eight characters, so it has to have come as text;
  // another form gives a null pointer here.
  const std::string* end_text = options.end_date.text();
  if (end_text == nullptr)
    throw host::TypeError("period candles need end_date as a text, not {}", options.end_date.str());
  Periods list = read.period == "week"    ? get_wek_interval(*end_text, options.bar_count)
                 : read.period == "month" ? get_mon_interval(*end_text, options.bar_count)
                                          : get_yea_interval(*end_text, options.bar_count);
  // The intervals come oldest first, while day_step_process reads its list newest first and takes
  // front() as the end of the span.
  std::reverse(list.begin(), list.end());
  return day_step_process("d", list, securities, options.fields, options.skip_paused, options.fq, options.bar_count,
                          options.is_panel);
}

}  // namespace

std::optional<CandleResult> get_candle_stick_future(const std::optional<Securities>& securities,
                                                    const CandleOptions& options) {
  // Tested before fre_step is read, so with no securities or a negative count even an unreadable
  // fre_step gives none rather than a ValueError.
  if (!securities || options.bar_count < 0) return std::nullopt;
  const CandleStep read = read_fre_step(options.fre_step);
  if (read.road == Road::Refused) return std::nullopt;
  detail::use_context_for_prices();
  if (read.road == Road::Minute) return minute_candles_to(*securities, read, options);
  if (read.road == Road::Period) return period_candles(*securities, read, options);
  // Sends read.fre_step rather than the caller's text, so that a bare "d" goes out as "1d".
  return research::get_price(price_query(*securities, options.end_date, read.fre_step, options.fields,
                                         options.skip_paused, options.fq, options.bar_count, options.is_panel));
}

}  // namespace corvanta::mod::stock::studybench
