#include "corvanta/mod/realtime/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "host/error.hpp"
#include "host/pyformat.hpp"
#include "host/workers.hpp"

namespace corvanta::mod::realtime {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kCode = "代码";
constexpr const char* kTime = "时间";
constexpr const char* kProfit = "盈亏";
constexpr const char* kTotalProfit = "总盈亏";
constexpr size_t kRowsPerWorker = 16384;
constexpr size_t kMostTableWorkers = 8;

std::vector<std::pair<std::string, std::string>> column_map() {
  return {{"asset_code", kCode},    {"dt", kTime},           {"operation_type", "操作"},
          {"trade_amount", "数量"}, {"trade_price", "价格"}, {"commissions", "手续费"},
          {"cost", "税费"},         {"day_profit", kProfit}, {"total_profit", kTotalProfit}};
}

// Looks one key up in records of one shape: first where the previous record held it, so
// that a pass over many records touches only the items it needs, not each record's whole
// list of keys.
class KeyFinder {
 public:
  explicit KeyFinder(std::string_view key) : key_(key) {}

  const host::Value* find(const host::Dict& record) {
    if (hint_ < record.size() && (record.begin() + static_cast<ptrdiff_t>(hint_))->first == key_) {
      return &(record.begin() + static_cast<ptrdiff_t>(hint_))->second;
    }
    for (auto item = record.begin(); item != record.end(); ++item) {
      if (item->first == key_) {
        hint_ = static_cast<size_t>(item - record.begin());
        return &item->second;
      }
    }
    return nullptr;
  }
  // A KeyError naming the key when the record lacks it, as the record's own lookup fails.
  const host::Value& at(const host::Dict& record) {
    if (const host::Value* value = find(record)) return *value;
    throw host::KeyError(host::py_repr_str(key_));
  }
  // Replaces the value in place, or appends the key.
  void set(host::Dict& record, host::Value value) {
    if (const host::Value* found = find(record)) {
      *const_cast<host::Value*>(found) = std::move(value);
      return;
    }
    record.set(key_, std::move(value));
    hint_ = record.size() - 1;
  }

 private:
  std::string_view key_;
  size_t hint_ = 0;
};

// ---- the statistics ---------------------------------------------------------------------

// The keys the statistics read and write.
struct StatisticsKeys {
  KeyFinder symbol_ty{"symbol_ty"}, asset_code{"asset_code"}, trade_amount{"trade_amount"}, trade_value{"trade_value"},
      commissions{"commissions"}, cost{"cost"}, net_position{"net_position"}, last_value{"last_value"},
      day_profit{"day_profit"}, total_profit{"total_profit"};
};

// A value the statistics' arithmetic takes, as a double; a TypeError names the key of
// anything else (a text, a null).
double number_at(const host::Dict& record, KeyFinder& key, const char* name) {
  const host::Value& value = key.at(record);
  if (!value.is_number()) {
    throw host::TypeError("the trade-log record's {} is {} {}, not a number", name, host::type_name(value.type()),
                          value.py_repr());
  }
  return value.to_double();
}

// Taxes: a false value (null, 0) counts as 0.
double cost_of(const host::Dict& record, StatisticsKeys& keys) {
  return keys.cost.at(record).truthy() ? number_at(record, keys.cost, "cost") : 0.0;
}

const std::string& code_of(const host::Dict& record, StatisticsKeys& keys) {
  const host::Value& code = keys.asset_code.at(record);
  if (!code.is_str()) {
    throw host::TypeError("the trade-log record's asset_code is {} {}, not a text", host::type_name(code.type()),
                          code.py_repr());
  }
  return code.as_str();
}

host::Dict& record_of(host::Value& record) {
  if (!record.is_dict())
    throw host::TypeError("a trade-log record is {}, not a mapping", host::type_name(record.type()));
  return record.as_dict();
}

// The previous record's statistics, or the starting state of a code's first record.
struct Running {
  double net_position = 0;
  double last_value = 0;
  double total_profit = 0;
};

Running annotate(host::Dict& record, const Running& last, bool first_of_code, StatisticsKeys& keys) {
  Running now;
  now.net_position = last.net_position + number_at(record, keys.trade_amount, "trade_amount");
  keys.net_position.set(record, now.net_position);
  // One key at a time, so that of two missing keys the first in the record's arithmetic
  // is the one named.
  now.last_value = last.last_value - number_at(record, keys.trade_value, "trade_value");
  now.last_value -= number_at(record, keys.commissions, "commissions");
  now.last_value -= cost_of(record, keys);
  const bool booked = !first_of_code && now.net_position == 0;
  const double day_profit = booked ? now.last_value : 0.0;
  if (booked) now.last_value = 0;
  keys.last_value.set(record, now.last_value);
  keys.day_profit.set(record, day_profit);
  now.total_profit = last.total_profit + day_profit;
  keys.total_profit.set(record, now.total_profit);
  return now;
}

// ---- the table ----------------------------------------------------------------------

// A column's cells (none where the record lacks the key), and the order of the rows by
// where their records lie in memory, in which they are read: the rows' order, by code,
// would jump to and fro over the records.
struct Cells {
  const std::vector<const host::Value*>& cells;
  const std::vector<size_t>& order;

  template <class Test>
  bool all(Test test) const {
    return std::all_of(order.begin(), order.end(), [&](size_t row) { return test(cells[row]); });
  }
  template <class T, class Make>
  std::vector<T> make(Make value_of) const {
    std::vector<T> out(cells.size());
    for (size_t row : order) out[row] = value_of(cells[row]);
    return out;
  }
};

bool absent(const host::Value* cell) { return cell == nullptr || cell->is_none(); }

// One record key's cells as a column, typed as the data-frame library types a column of
// records: integers or date-times when every record holds one; else floats when every
// present value is a number (a missing one NaN), else texts (a number in its text form, a
// missing value none).
host::Column table_column(const std::string& header, const Cells& cells) {
  auto holds = [](host::Type type) {
    return [type](const host::Value* cell) { return cell != nullptr && cell->type() == type; };
  };
  const bool some = !cells.order.empty();
  if (some && cells.all(holds(host::Type::Int))) {
    return host::Column(header, cells.make<int64_t>([](const host::Value* cell) { return cell->as_int(); }));
  }
  if (some && cells.all(holds(host::Type::DateTime))) {
    return host::Column(header,
                        cells.make<host::Timestamp>([](const host::Value* cell) { return cell->as_datetime(); }));
  }
  if (cells.all([](const host::Value* cell) { return absent(cell) || cell->is_int() || cell->is_float(); })) {
    return host::Column(
        header, cells.make<double>([](const host::Value* cell) { return absent(cell) ? kNaN : cell->to_double(); }));
  }
  return host::Column(header, cells.make<host::TextCell>([](const host::Value* cell) -> host::TextCell {
    if (absent(cell)) return std::nullopt;
    return cell->is_str() ? cell->as_str() : cell->py_str();
  }));
}

std::vector<double> numbers_of(const host::Column& column) {
  if (column.type() == host::ColumnType::Float64) return column.floats();
  if (column.type() == host::ColumnType::Int64) return {column.ints().begin(), column.ints().end()};
  throw host::TypeError("the profit table's column {} holds {} values, not numbers", column.name(),
                        host::column_type_name(column.type()));
}

bool missing(double value) { return std::isnan(value); }
bool missing(const host::TextCell& value) { return !value.has_value(); }
template <class T>
bool missing(const T& /*value*/) {
  return false;
}

// The per-time view: the distinct times of `times` in ascending order (missing ones left
// out, as grouping leaves them out) with the sums of `profits` at each and their running
// sum.
template <class Times>
host::Frame per_time(const Times& times, const std::vector<double>& profits) {
  std::vector<size_t> rows;
  for (size_t row = 0; row < times.size(); ++row) {
    if (!missing(times[row])) rows.push_back(row);
  }
  std::stable_sort(rows.begin(), rows.end(), [&](size_t a, size_t b) { return times[a] < times[b]; });
  Times keys;
  std::vector<double> sums;
  for (size_t row : rows) {
    if (keys.empty() || !(keys.back() == times[row])) {
      keys.push_back(times[row]);
      sums.push_back(0);
    }
    if (!std::isnan(profits[row])) sums.back() += profits[row];
  }
  std::vector<double> running(sums.size());
  double total = 0;
  for (size_t i = 0; i < sums.size(); ++i) running[i] = total += sums[i];
  host::Index index = host::Index::range(static_cast<int64_t>(keys.size()));
  return host::Frame(std::move(index), {host::Column(kTime, std::move(keys)), host::Column(kProfit, std::move(sums)),
                                        host::Column(kTotalProfit, std::move(running))});
}

// The position of the first NaN, else of the first largest value (numpy's arg-max).
size_t first_arg_max(const std::vector<double>& values, size_t end) {
  size_t best = 0;
  for (size_t i = 0; i < end; ++i) {
    if (std::isnan(values[i])) return i;
    if (values[i] > values[best]) best = i;
  }
  return best;
}

}  // namespace

// ---- the statistics ---------------------------------------------------------------------

SymbolStatistics symbol_statistics(host::List& records, bool with_init_position) {
  SymbolStatistics out;
  StatisticsKeys keys;
  const host::Value init("INIT");
  std::unordered_map<std::string, size_t> position_of;
  std::vector<Running> last_of;
  for (host::Value& value : records) {
    host::Dict& record = record_of(value);
    if (!with_init_position && keys.symbol_ty.at(record) == init) {
      out.init_asset += number_at(record, keys.trade_value, "trade_value");
      continue;
    }
    const std::string& code = code_of(record, keys);
    auto [found, created] = position_of.try_emplace(code, out.symbol_profits.size());
    if (created) {
      out.symbol_profits.emplace_back(code, std::vector<const host::Dict*>{});
      last_of.emplace_back();
    }
    std::vector<const host::Dict*>& processed = out.symbol_profits[found->second].second;
    last_of[found->second] = annotate(record, last_of[found->second], processed.empty(), keys);
    processed.push_back(&record);
  }
  return out;
}

ProfitProxy StatisticsMixin::calcu_symbol_profit(bool with_init_position) const {
  host::List records = get_tradelogs();
  const SymbolStatistics statistics = symbol_statistics(records, with_init_position);
  return ProfitProxy(statistics.symbol_profits, capital_base() + statistics.init_asset);
}

// ---- the table ----------------------------------------------------------------------

ProfitProxy::ProfitProxy(const SymbolProfits& data, double capital_asset)
    : columns_(column_map()), capital_asset_(capital_asset) {
  std::vector<const host::Dict*> records;
  for (const auto& entry : data) records.insert(records.end(), entry.second.begin(), entry.second.end());
  std::vector<size_t> order(records.size());
  for (size_t row = 0; row < order.size(); ++row) order[row] = row;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return std::less<>()(records[a], records[b]); });
  // The nine cells of each record found in one pass, a stretch of records per worker:
  // looking keys up in records many times the size of a cache is most of the table's time.
  std::vector<std::vector<const host::Value*>> cells(columns_.size(), std::vector<const host::Value*>(records.size()));
  const size_t stretches = (order.size() + kRowsPerWorker - 1) / kRowsPerWorker;
  // A small table is made on the calling thread alone.
  const size_t workers = stretches > 1 ? host::usable_workers(kMostTableWorkers) : 1;
  host::for_each_on_workers(stretches, workers, [&](size_t stretch) {
    std::vector<KeyFinder> keys;
    for (const auto& column : columns_) keys.emplace_back(column.first);
    const size_t end = std::min(order.size(), (stretch + 1) * kRowsPerWorker);
    for (size_t at = stretch * kRowsPerWorker; at < end; ++at) {
      for (size_t i = 0; i < keys.size(); ++i) cells[i][order[at]] = keys[i].find(*records[order[at]]);
    }
  });
  // The columns made each on a worker of its own.
  std::vector<std::optional<host::Column>> made(columns_.size());
  std::vector<std::exception_ptr> failures(columns_.size());
  host::for_each_on_workers(columns_.size(), workers, [&](size_t i) {
    try {
      made[i].emplace(table_column(columns_[i].second, {cells[i], order}));
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });
  std::vector<host::Column> columns;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (failures[i]) std::rethrow_exception(failures[i]);
    columns.push_back(std::move(*made[i]));
  }
  data_ = host::Frame(host::Index::range(static_cast<int64_t>(records.size())), std::move(columns));
}

host::Frame ProfitProxy::df(const std::optional<std::string>& name) const {
  if (name) {
    const host::Column& codes = data_.column(kCode);
    std::vector<bool> keep(data_.rows(), false);
    if (codes.type() == host::ColumnType::Text) {
      for (size_t row = 0; row < keep.size(); ++row) keep[row] = codes.texts()[row] == *name;
    }
    return data_.mask(keep).drop(kCode);
  }
  const std::vector<double> profits = numbers_of(data_.column(kProfit));
  return std::visit(
      [&](const auto& times) -> host::Frame {
        if constexpr (std::is_same_v<std::decay_t<decltype(times)>, std::vector<bool>>) {
          throw host::TypeError("the profit table's times are truth values");
        } else {
          return per_time(times, profits);
        }
      },
      data_.column(kTime).data());
}

double ProfitProxy::calcu_max_drawdown(const std::vector<double>& df_cum) const {
  if (df_cum.empty()) return kNaN;
  double peak = df_cum.front() + capital_asset_;
  double largest = -std::numeric_limits<double>::infinity();
  for (double profit : df_cum) {
    const double value = profit + capital_asset_;
    if (value > peak) peak = value;
    const double down = 1 - value * 1.0 / peak;
    if (std::isnan(down)) return kNaN;
    largest = std::max(largest, down);
  }
  return host::py_round(largest, 4);
}

DrawdownInterval drawdown_interval(const std::vector<double>& xs) {
  if (xs.empty()) throw host::ValueError("attempt to get argmax of an empty sequence");
  std::vector<double> ratios(xs.size());
  double running = xs.front();
  for (size_t i = 0; i < xs.size(); ++i) {
    running = std::isnan(running) || std::isnan(xs[i]) ? kNaN : std::max(running, xs[i]);
    ratios[i] = running / xs[i];
  }
  DrawdownInterval interval;
  interval.end = first_arg_max(ratios, ratios.size());
  if (interval.end == 0) interval.end = xs.size() - 1;
  if (interval.end > 0) interval.start = first_arg_max(xs, interval.end);
  return interval;
}

std::string drawdown_label(double drawdown) { return "最大回撤: " + host::py_repr(drawdown); }

}  // namespace corvanta::mod::realtime
