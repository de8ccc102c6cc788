#include "corvanta/mod/realtime/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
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

const host::Dict& record_of(const host::Value& record) {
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

// What the statistics write into one record.
struct Annotation {
  Running now;
  double day_profit = 0;
};

// The statistics of `record` after `last` into `out`. A failure after the record's net
// position is known leaves it in `out.now.net_position` with `net_known` set: the
// record keeps it written, as one processed alone would.
void next_annotation(const host::Dict& record, const Running& last, bool first_of_code, StatisticsKeys& keys,
                     Annotation& out, bool& net_known) {
  Running& now = out.now;
  now.net_position = last.net_position + number_at(record, keys.trade_amount, "trade_amount");
  net_known = true;
  // One key at a time, so that of two missing keys the first in the record's arithmetic
  // is the one named.
  now.last_value = last.last_value - number_at(record, keys.trade_value, "trade_value");
  now.last_value -= number_at(record, keys.commissions, "commissions");
  now.last_value -= cost_of(record, keys);
  const bool booked = !first_of_code && now.net_position == 0;
  out.day_profit = booked ? now.last_value : 0.0;
  if (booked) now.last_value = 0;
  now.total_profit = last.total_profit + out.day_profit;
}

void write_annotation(host::Dict& record, const Annotation& annotation, StatisticsKeys& keys) {
  keys.net_position.set(record, annotation.now.net_position);
  keys.last_value.set(record, annotation.now.last_value);
  keys.day_profit.set(record, annotation.day_profit);
  keys.total_profit.set(record, annotation.now.total_profit);
}

// The first record that failed, where processing stops: records before it are
// annotated, those after it untouched.
struct Failure {
  size_t row = std::numeric_limits<size_t>::max();
  std::exception_ptr error;
  std::optional<double> net_position;  // written into the failed record

  void keep_earlier(Failure other) {
    if (other.row < row) *this = std::move(other);
  }
};

// The records of each code, by their places in the list, in the order of the codes'
// first records; and the sum of the left-out INIT records' values.
struct Grouped {
  std::vector<std::pair<std::string, std::vector<size_t>>> codes;
  double init_asset = 0;
  Failure failure;
};

// The records of one stretch of the list grouped as Grouped has them, up to the first that
// fails, with the values of its left-out INIT records in order.
struct StretchGroups {
  std::vector<std::pair<std::string_view, std::vector<size_t>>> codes;
  std::vector<double> init_values;
  Failure failure;
};

StretchGroups group_stretch(const host::List& records, size_t begin, size_t end, bool with_init_position) {
  StretchGroups out;
  StatisticsKeys keys;
  const host::Value init("INIT");
  std::unordered_map<std::string_view, size_t> position_of;
  for (size_t row = begin; row < end; ++row) {
    try {
      const host::Dict& record = record_of(records[row]);
      if (!with_init_position && keys.symbol_ty.at(record) == init) {
        out.init_values.push_back(number_at(record, keys.trade_value, "trade_value"));
        continue;
      }
      const std::string& code = code_of(record, keys);
      auto [found, created] = position_of.try_emplace(code, out.codes.size());
      if (created) out.codes.emplace_back(code, std::vector<size_t>{});
      out.codes[found->second].second.push_back(row);
    } catch (...) {
      out.failure = {row, std::current_exception(), std::nullopt};
      break;
    }
  }
  return out;
}

size_t workers_for(size_t rows) { return rows > kRowsPerWorker ? host::usable_workers(kMostTableWorkers) : 1; }

// Stretches grouped on workers and joined in order: a code first met in an earlier
// stretch comes first, as does its first record; the first failing stretch ends it.
Grouped group_by_code(const host::List& records, bool with_init_position) {
  const size_t stretches = (records.size() + kRowsPerWorker - 1) / kRowsPerWorker;
  std::vector<StretchGroups> groups(stretches);
  host::for_each_on_workers(stretches, workers_for(records.size()), [&](size_t stretch) {
    groups[stretch] = group_stretch(records, stretch * kRowsPerWorker,
                                    std::min(records.size(), (stretch + 1) * kRowsPerWorker), with_init_position);
  });
  Grouped out;
  std::unordered_map<std::string_view, size_t> position_of;
  for (StretchGroups& group : groups) {
    for (double value : group.init_values) out.init_asset += value;
    for (auto& [code, rows] : group.codes) {
      auto [found, created] = position_of.try_emplace(code, out.codes.size());
      if (created) out.codes.emplace_back(code, std::vector<size_t>{});
      std::vector<size_t>& joined = out.codes[found->second].second;
      joined.insert(joined.end(), rows.begin(), rows.end());
    }
    if (group.failure.error) {
      out.failure = std::move(group.failure);
      break;
    }
  }
  return out;
}

// A code's annotations in processing order, up to its first failure.
Failure annotate_code(const host::List& records, const std::vector<size_t>& rows, std::vector<Annotation>& annotations,
                      StatisticsKeys& keys) {
  annotations.resize(rows.size());
  Running last;
  for (size_t at = 0; at < rows.size(); ++at) {
    bool net_known = false;
    try {
      next_annotation(records[rows[at]].as_dict(), last, at == 0, keys, annotations[at], net_known);
    } catch (...) {
      return {rows[at], std::current_exception(),
              net_known ? std::optional<double>(annotations[at].now.net_position) : std::nullopt};
    }
    last = annotations[at].now;
  }
  return {};
}

// The statistics of every record, not yet written into them. Codes are independent of
// each other until the per-time sums: each is annotated on a worker.
struct Computed {
  Grouped grouped;
  std::vector<std::vector<Annotation>> annotations;  // of each code's rows
  Failure first;
};

Computed compute_statistics(const host::List& records, bool with_init_position) {
  Computed out{group_by_code(records, with_init_position), {}, {}};
  const auto& codes = out.grouped.codes;
  out.annotations.resize(codes.size());
  std::vector<Failure> failures(codes.size());
  host::for_each_on_workers(codes.size(), workers_for(records.size()), [&](size_t code) {
    StatisticsKeys own;
    failures[code] = annotate_code(records, codes[code].second, out.annotations[code], own);
  });
  out.first = std::move(out.grouped.failure);
  for (Failure& failure : failures) out.first.keep_earlier(std::move(failure));
  return out;
}

// Writes the statistics into the records before the first failure, then throws it, so
// that the records stand as processing them in order would leave them.
void write_statistics(host::List& records, const Computed& computed) {
  const auto& codes = computed.grouped.codes;
  host::for_each_on_workers_rethrowing(codes.size(), workers_for(records.size()), [&](size_t code) {
    StatisticsKeys keys;
    const std::vector<size_t>& rows = codes[code].second;
    for (size_t at = 0; at < rows.size() && rows[at] < computed.first.row; ++at) {
      write_annotation(records[rows[at]].as_dict(), computed.annotations[code][at], keys);
    }
  });
  const Failure& first = computed.first;
  if (!first.error) return;
  if (first.net_position) KeyFinder("net_position").set(records[first.row].as_dict(), *first.net_position);
  std::rethrow_exception(first.error);
}

// ---- the table ----------------------------------------------------------------------

// A record's value under a column's key (none where the record lacks the key) with what
// the table takes of it, copied while the record is at hand, so that typing and filling
// a column reads the cells alone.
struct Cell {
  const host::Value* value;
  host::Type type;
  int64_t integer;  // an int's value, a date-time's nanoseconds
  double number;    // an int's or a float's value
};

Cell cell_of(const host::Value* value) {
  Cell cell{value, host::Type::None, 0, 0};
  if (value == nullptr) return cell;
  cell.type = value->type();
  if (cell.type == host::Type::Int) cell.integer = value->as_int();
  if (cell.type == host::Type::DateTime) cell.integer = value->as_datetime().ns();
  if (cell.type == host::Type::Int || cell.type == host::Type::Float) cell.number = value->to_double();
  return cell;
}

bool absent(const Cell& cell) { return cell.type == host::Type::None; }

// A column's cells in the order they were read, and the row of each.
struct Cells {
  const Cell* cells;
  const std::vector<size_t>& order;
};

template <class Test>
bool all_of(const Cells& cells, Test test) {
  return std::all_of(cells.cells, cells.cells + cells.order.size(), test);
}

template <class T, class Make>
std::vector<T> column_of(const Cells& cells, Make value_of) {
  std::vector<T> out(cells.order.size());
  for (size_t at = 0; at < cells.order.size(); ++at) out[cells.order[at]] = value_of(cells.cells[at]);
  return out;
}

// One record key's cells as a column, typed as the data-frame library types a column of
// records: integers or date-times when every record holds one; else floats when every
// present value is a number (a missing one NaN), else texts (a number in its text form, a
// missing value none).
host::Column table_column(const std::string& header, const Cells& cells) {
  auto holds = [](host::Type type) { return [type](const Cell& cell) { return cell.type == type; }; };
  const bool some = !cells.order.empty();
  if (some && all_of(cells, holds(host::Type::Int))) {
    return host::Column(header, column_of<int64_t>(cells, [](const Cell& cell) { return cell.integer; }));
  }
  if (some && all_of(cells, holds(host::Type::DateTime))) {
    return host::Column(header, column_of<host::Timestamp>(
                                    cells, [](const Cell& cell) { return host::Timestamp::from_ns(cell.integer); }));
  }
  if (all_of(cells, [](const Cell& cell) {
        return absent(cell) || cell.type == host::Type::Int || cell.type == host::Type::Float;
      })) {
    return host::Column(header,
                        column_of<double>(cells, [](const Cell& cell) { return absent(cell) ? kNaN : cell.number; }));
  }
  return host::Column(header, column_of<host::TextCell>(cells, [](const Cell& cell) -> host::TextCell {
                        if (absent(cell)) return std::nullopt;
                        return cell.value->is_str() ? cell.value->as_str() : cell.value->py_str();
                      }));
}

// The profits of each row when the statistics were not written into the records.
struct RowProfits {
  std::vector<double> day;
  std::vector<double> total;
};

// The table of `records`, one row each, their cells read in `order` and kept in that
// order: by where the records lie in memory, as the rows' order, by code, would jump to
// and fro over them, and workers reading stretches of records write apart.
host::Frame profit_table(const std::vector<std::pair<std::string, std::string>>& columns,
                         const std::vector<const host::Dict*>& records, const std::vector<size_t>& order,
                         std::optional<RowProfits> profits) {
  auto given = [&](size_t i) { return profits && (columns[i].second == kProfit || columns[i].second == kTotalProfit); };
  // Left unset until the workers fill them: setting them first is a pass of its own.
  std::vector<std::unique_ptr<Cell[]>> cells(columns.size());
  std::vector<size_t> looked_up;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (given(i)) continue;
    cells[i] = std::make_unique_for_overwrite<Cell[]>(records.size());
    looked_up.push_back(i);
  }
  // The cells of each record found in one pass, a stretch of records per worker: looking
  // keys up in records many times the size of a cache is most of the table's time.
  const size_t stretches = (order.size() + kRowsPerWorker - 1) / kRowsPerWorker;
  // A small table is made on the calling thread alone.
  const size_t workers = stretches > 1 ? host::usable_workers(kMostTableWorkers) : 1;
  host::for_each_on_workers(stretches, workers, [&](size_t stretch) {
    std::vector<KeyFinder> keys;
    for (size_t i : looked_up) keys.emplace_back(columns[i].first);
    const size_t end = std::min(order.size(), (stretch + 1) * kRowsPerWorker);
    for (size_t at = stretch * kRowsPerWorker; at < end; ++at) {
      const host::Dict& record = *records[order[at]];
      for (size_t k = 0; k < keys.size(); ++k) cells[looked_up[k]][at] = cell_of(keys[k].find(record));
    }
  });
  // The columns made each on a worker of its own.
  std::vector<std::optional<host::Column>> made(columns.size());
  host::for_each_on_workers_rethrowing(columns.size(), workers, [&](size_t i) {
    if (given(i)) {
      made[i].emplace(columns[i].second, columns[i].second == kProfit ? profits->day : profits->total);
    } else {
      made[i].emplace(table_column(columns[i].second, {cells[i].get(), order}));
    }
  });
  std::vector<host::Column> out;
  for (std::optional<host::Column>& column : made) out.push_back(std::move(*column));
  return host::Frame(host::Index::range(static_cast<int64_t>(records.size())), std::move(out));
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

// Times beside their rows, in ascending row order, sorted by time as a stable sort would
// sort them. The table's rows are runs of ascending times, a run for each code: the
// runs are merged pairwise, the earlier run first among equal times.
template <class Time>
void sort_by_time(std::vector<std::pair<Time, size_t>>& rows) {
  auto earlier = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::vector<size_t> bounds{0};
  for (size_t at = 1; at < rows.size(); ++at) {
    if (earlier(rows[at], rows[at - 1])) bounds.push_back(at);
  }
  bounds.push_back(rows.size());
  std::vector<std::pair<Time, size_t>> merged(rows.size());
  while (bounds.size() > 2) {
    std::vector<size_t> joined{0};
    for (size_t run = 0; run + 1 < bounds.size(); run += 2) {
      const size_t middle = bounds[run + 1];
      const size_t end = run + 2 < bounds.size() ? bounds[run + 2] : middle;
      std::merge(std::make_move_iterator(rows.begin() + static_cast<ptrdiff_t>(bounds[run])),
                 std::make_move_iterator(rows.begin() + static_cast<ptrdiff_t>(middle)),
                 std::make_move_iterator(rows.begin() + static_cast<ptrdiff_t>(middle)),
                 std::make_move_iterator(rows.begin() + static_cast<ptrdiff_t>(end)),
                 merged.begin() + static_cast<ptrdiff_t>(bounds[run]), earlier);
      joined.push_back(end);
    }
    rows.swap(merged);
    bounds.swap(joined);
  }
}

// The per-time view: the distinct times of `times` in ascending order (missing ones left
// out, as grouping leaves them out) with the sums of `profits` at each and their running
// sum.
template <class Times>
host::Frame per_time(const Times& times, const std::vector<double>& profits) {
  std::vector<std::pair<typename Times::value_type, size_t>> rows;
  rows.reserve(times.size());
  for (size_t row = 0; row < times.size(); ++row) {
    if (!missing(times[row])) rows.emplace_back(times[row], row);
  }
  sort_by_time(rows);
  Times keys;
  std::vector<double> sums;
  for (const auto& [time, row] : rows) {
    if (keys.empty() || !(keys.back() == time)) {
      keys.push_back(time);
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

// Empties `records` a stretch per worker: freeing a long log's records one after another
// takes a good part of the statistics' time.
void drop_on_workers(host::List& records) {
  const size_t stretches = (records.size() + kRowsPerWorker - 1) / kRowsPerWorker;
  const size_t workers = stretches > 1 ? host::usable_workers(kMostTableWorkers) : 1;
  host::for_each_on_workers(stretches, workers, [&](size_t stretch) {
    const size_t end = std::min(records.size(), (stretch + 1) * kRowsPerWorker);
    for (size_t row = stretch * kRowsPerWorker; row < end; ++row) records[row] = host::Value();
  });
  records.clear();
}

}  // namespace

// ---- the statistics ---------------------------------------------------------------------

SymbolStatistics symbol_statistics(host::List& records, bool with_init_position) {
  Computed computed = compute_statistics(records, with_init_position);
  write_statistics(records, computed);
  SymbolStatistics out;
  out.init_asset = computed.grouped.init_asset;
  out.symbol_profits.reserve(computed.grouped.codes.size());
  for (auto& [code, rows] : computed.grouped.codes) {
    std::vector<const host::Dict*> processed;
    processed.reserve(rows.size());
    for (size_t row : rows) processed.push_back(&records[row].as_dict());
    out.symbol_profits.emplace_back(std::move(code), std::move(processed));
  }
  return out;
}

// The records are read afresh and dropped after: their statistics go into the table
// without being written into them, and the records are read in the order of the list,
// which is nearly where they lie in memory.
ProfitProxy StatisticsMixin::calcu_symbol_profit(bool with_init_position) const {
  host::List records = get_tradelogs();
  Computed computed = compute_statistics(records, with_init_position);
  if (computed.first.error) std::rethrow_exception(computed.first.error);
  // Each code's rows laid out on a worker, from where the codes before it end.
  const auto& codes = computed.grouped.codes;
  std::vector<size_t> first_row_of(codes.size() + 1, 0);
  for (size_t code = 0; code < codes.size(); ++code)
    first_row_of[code + 1] = first_row_of[code] + codes[code].second.size();
  const size_t table_rows = first_row_of.back();
  std::vector<const host::Dict*> rows(table_rows);
  RowProfits profits{std::vector<double>(table_rows), std::vector<double>(table_rows)};
  host::for_each_on_workers(codes.size(), workers_for(records.size()), [&](size_t code) {
    const std::vector<size_t>& places = codes[code].second;
    for (size_t at = 0; at < places.size(); ++at) {
      const size_t row = first_row_of[code] + at;
      rows[row] = &records[places[at]].as_dict();
      profits.day[row] = computed.annotations[code][at].day_profit;
      profits.total[row] = computed.annotations[code][at].now.total_profit;
    }
  });
  // The rows in the order of their records in the list.
  std::vector<size_t> row_of(records.size(), records.size());
  for (size_t code = 0; code < codes.size(); ++code) {
    for (size_t at = 0; at < codes[code].second.size(); ++at) row_of[codes[code].second[at]] = first_row_of[code] + at;
  }
  std::vector<size_t> order;
  order.reserve(table_rows);
  for (size_t row : row_of) {
    if (row < records.size()) order.push_back(row);
  }
  ProfitProxy out(capital_base() + computed.grouped.init_asset);
  out.data_ = profit_table(out.columns_, rows, order, std::move(profits));
  drop_on_workers(records);
  return out;
}

// ---- the table ----------------------------------------------------------------------

ProfitProxy::ProfitProxy(const SymbolProfits& data, double capital_asset)
    : columns_(column_map()), capital_asset_(capital_asset) {
  std::vector<const host::Dict*> records;
  for (const auto& entry : data) records.insert(records.end(), entry.second.begin(), entry.second.end());
  std::vector<size_t> order(records.size());
  for (size_t row = 0; row < order.size(); ++row) order[row] = row;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return std::less<>()(records[a], records[b]); });
  data_ = profit_table(columns_, records, order, std::nullopt);
}

ProfitProxy::ProfitProxy(double capital_asset) : columns_(column_map()), capital_asset_(capital_asset) {}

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
