#include "corvanta/mod/stock/data/history_loader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>

#include "host/error.hpp"
#include "host/text.hpp"

namespace corvanta::mod::stock::data {
namespace {

constexpr int64_t kNotATime = std::numeric_limits<int64_t>::min();

// Asked at every adjusted window that crosses an ex-date: a short list compared in place.
bool is_price(std::string_view field) {
  static constexpr std::array<std::string_view, 11> kPrices{
      "open", "high", "low", "close", "high_limit", "low_limit", "prev_close", "avg_price", "current", "settle",
      "prev_settle"};
  return std::find(kPrices.begin(), kPrices.end(), field) != kPrices.end();
}

double factor_at(int64_t time, Adjustment adjustment, int64_t origin, std::span<const ExFactor> factors) {
  double factor = 1;
  for (const auto& [ex_date, ex_factor] : factors) {
    if (adjustment == Adjustment::POST) {
      if (ex_date <= time) factor *= ex_factor;
    } else if (time < ex_date && ex_date <= origin) {
      factor /= ex_factor;
    } else if (origin < ex_date && ex_date <= time) {
      factor *= ex_factor;
    }
  }
  return factor;
}

// factor_at's "pre" factor for rows taken in ascending time, `origin` the time prices are
// adjusted to. Only the ex-dates between a row's time and the origin count, a stretch of
// the ascending factors, taken in the order factor_at takes them: the same number. The
// stretch moves only where a row's time passes an ex-date, so the factor is worked out
// once for each run of rows between two ex-dates rather than for every row.
class AscendingPreFactor {
 public:
  AscendingPreFactor(std::span<const ExFactor> factors, int64_t origin)
      : factors_(factors), origin_(origin), to_(first_after(factors, origin)), after_(factors.begin()) {}

  double at(int64_t time) {
    auto after = after_;
    while (after != factors_.end() && after->ex_date <= time) ++after;
    const bool before_origin = time < origin_;
    if (!known_ || after != after_ || before_origin != before_origin_) {
      factor_ = 1;
      if (before_origin) {
        for (auto ex = after; ex < to_; ++ex) factor_ /= ex->factor;
      } else {
        for (auto ex = to_; ex < after; ++ex) factor_ *= ex->factor;
      }
      after_ = after;
      before_origin_ = before_origin;
      known_ = true;
    }
    return factor_;
  }

 private:
  std::span<const ExFactor> factors_;
  int64_t origin_;
  std::span<const ExFactor>::iterator to_;
  std::span<const ExFactor>::iterator after_;
  bool before_origin_ = false;
  bool known_ = false;
  double factor_ = 1;
};

// Whether an ex-date of `factors` (ascending) falls after `time` and at or before `origin`.
bool ex_date_between(std::span<const ExFactor> factors, int64_t time, int64_t origin) {
  const auto after = first_after(factors, time);
  return after != factors.end() && after->ex_date <= origin;
}

// The rows a read keeps, in time order: one buffer per thread serves every read, and a
// buffer grown by a long read is not kept.
std::vector<size_t>& row_buffer() {
  thread_local std::vector<size_t> rows;
  constexpr size_t kKept = size_t{1} << 16;
  if (rows.capacity() > kKept) std::vector<size_t>().swap(rows);
  rows.clear();
  return rows;
}

// The columns a thread found last, for the field list it read last, which it holds so
// that no other list can take its address.
struct ColumnAnswers {
  FieldList fields;
  std::vector<std::pair<std::string, size_t>> columns;
};

ColumnAnswers& column_answers() {
  thread_local ColumnAnswers known;
  return known;
}

// The column of `field` found in the table's list and kept among the answers; a
// ValueError for a field the table lacks.
size_t learn_column(ColumnAnswers& known, const BarTable& table, const std::string& field) {
  constexpr size_t kKept = 8;
  if (known.fields != table.field_list()) {
    known.fields = table.field_list();
    known.columns.clear();
  }
  std::optional<size_t> column = table.column_of(field);
  if (!column) throw host::ValueError("'{}' is not in list", field);
  if (known.columns.size() < kKept) known.columns.emplace_back(field, *column);
  return *column;
}

// The column of `field`; a ValueError for a field the table lacks. The tables of a store
// share one field list and reads ask for the same few fields, so each thread keeps the
// answers for the list it read last.
size_t column_of_field(const BarTable& table, const std::string& field) {
  ColumnAnswers& known = column_answers();
  if (known.fields == table.field_list()) {
    for (const auto& [name, column] : known.columns) {
      if (host::same_short_text(name, field)) return column;
    }
  }
  return learn_column(known, table, field);
}

std::vector<size_t> columns_of(const BarTable& table, const std::vector<std::string>& fields) {
  std::vector<size_t> columns;
  columns.reserve(fields.size());
  for (const std::string& field : fields) columns.push_back(column_of_field(table, field));
  return columns;
}

// The suspension flags of the table's rows when a read leaves suspended days out, else null.
const double* paused_flags(const BarTable& table, bool skip_paused) {
  std::optional<size_t> column = skip_paused ? table.paused_column() : std::nullopt;
  return column ? table.column(*column).data() : nullptr;
}

// Calls `visit(first, last)` for each run [first, last) of rows in [begin, end) that are
// not suspended, the latest run first: the table knows where each run starts, so the
// walk takes one step per suspended row rather than one per row. Stops at once when
// `visit` returns false.
template <class Visit>
void runs_back(const BarTable& table, size_t begin, size_t end, Visit&& visit) {
  for (size_t at = end; at > begin;) {
    const size_t run_first = std::max(table.paused_run_end(at), begin);
    if (run_first < at && !visit(run_first, at)) return;
    if (run_first == begin) return;
    // The row before the run is suspended.
    at = run_first - 1;
  }
}

// The first row of the window that ends before row `end` and holds its last `wanted`
// rows that count (all from `begin` when none is given), suspended ones not counting
// when `paused` is given; never before `begin`. Most windows hold no suspended day,
// which the table tells at once: only windows that do walk back over their runs.
size_t window_first(const BarTable& table, size_t begin, size_t end, std::optional<size_t> wanted,
                    const double* paused) {
  if (!wanted) return begin;
  size_t first = end - std::min(*wanted, end - begin);
  if (paused == nullptr || !table.any_paused_between(first, end)) return first;
  first = begin;
  size_t kept = 0;
  runs_back(table, begin, end, [&](size_t run_first, size_t run_end) {
    const size_t run = run_end - run_first;
    if (kept + run < *wanted) {
      kept += run;
      return true;
    }
    first = run_end - (*wanted - kept);
    return false;
  });
  return first;
}

// Fills `values`, in place of what it held, with the values of rows [first, end) of
// `stored` whose suspension flag is not set, taken over in the runs between suspended rows.
void unpaused_values(const BarTable& table, const double* stored, size_t first, size_t end,
                     std::vector<double>& values) {
  size_t kept = 0;
  runs_back(table, first, end, [&](size_t run_first, size_t run_end) {
    kept += run_end - run_first;
    return true;
  });
  values.resize(kept);
  runs_back(table, first, end, [&](size_t run_first, size_t run_end) {
    kept -= run_end - run_first;
    std::copy(stored + run_first, stored + run_end, values.begin() + static_cast<ptrdiff_t>(kept));
    return true;
  });
}

// The rows of a recent window: [first, end), and the suspension flags of the rows to
// leave out, null when none of them is suspended.
struct RecentRows {
  size_t first;
  size_t end;
  const double* paused;
};

RecentRows recent_rows(const BarTable& table, int64_t end_dt, int64_t bar_count, bool skip_paused) {
  const size_t end = static_cast<size_t>(table.last_at_or_before(end_dt) + 1);
  const size_t wanted = static_cast<size_t>(std::max<int64_t>(bar_count, 0));
  const double* paused = paused_flags(table, skip_paused);
  // A window without a suspended day, the common one, is copied whole.
  if (paused != nullptr && !table.any_paused_between(end - std::min(wanted, end), end)) paused = nullptr;
  return {window_first(table, 0, end, wanted, paused), end, paused};
}

void rows_of(const BarTable& table, const RecentRows& rows, const std::string& field, std::vector<double>& values) {
  const double* stored = table.column(column_of_field(table, field)).data();
  if (rows.paused == nullptr) {
    values.assign(stored + rows.first, stored + rows.end);
  } else {
    unpaused_values(table, stored, rows.first, rows.end, values);
  }
}

// The window's column in place over the table when it holds no suspended row, else
// copied into `room`.
std::span<const double> view_of(const BarTable& table, const RecentRows& rows, const std::string& field,
                                std::vector<double>& room) {
  if (rows.paused != nullptr) {
    rows_of(table, rows, field, room);
    return room;
  }
  return table.column(column_of_field(table, field)).subspan(rows.first, rows.end - rows.first);
}

// The rows from `begin` up to the last at or before `end_dt`, suspended days left out on
// request, at most the last `wanted` of them when given, in time order.
std::vector<size_t>& select_rows(const BarTable& table, size_t begin, int64_t end_dt, std::optional<size_t> wanted,
                                 bool skip_paused) {
  const double* paused = paused_flags(table, skip_paused);
  std::vector<size_t>& rows = row_buffer();
  const int64_t last = table.last_at_or_before(end_dt);
  if (last < static_cast<int64_t>(begin)) return rows;
  const size_t end = static_cast<size_t>(last) + 1;
  for (size_t row = window_first(table, begin, end, wanted, paused); row < end; ++row) {
    if (paused == nullptr || !(paused[row] > 0)) rows.push_back(row);
  }
  return rows;
}

}  // namespace

std::span<const ExFactor>::iterator first_after(std::span<const ExFactor> factors, int64_t time) {
  return std::upper_bound(factors.begin(), factors.end(), time,
                          [](int64_t t, const ExFactor& ex) { return t < ex.ex_date; });
}

std::vector<ExFactor> HistoryLoader::ex_factors(const BarTable& table, const std::vector<CorporateAction>& actions) {
  std::optional<size_t> close_column = table.column_of("close");
  if (!close_column) throw host::ValueError("'close' is not in list");
  std::vector<ExFactor> factors;
  for (const CorporateAction& action : actions) {
    int64_t before = table.last_at_or_before(action.ex_date - 1);
    double factor = action.shares;
    if (before >= 0) {
      double close = table.at(static_cast<size_t>(before), *close_column);
      if (close - action.cash > 0) factor = close * action.shares / (close - action.cash);
    }
    factors.push_back({action.ex_date, factor});
  }
  return factors;
}

BarMerge merge_of(std::string_view field) {
  static const std::set<std::string_view> first{"open", "prev_close", "prev_settle"};
  static const std::set<std::string_view> sums{"volume",   "turnover", "amount",   "pos_change",
                                               "out_size", "in_size",  "deal_cnt", "volume_num"};
  if (first.count(field) != 0) return BarMerge::FIRST;
  if (field == "high" || field == "high_limit") return BarMerge::MAX;
  if (field == "low" || field == "low_limit") return BarMerge::MIN;
  if (sums.count(field) != 0) return BarMerge::SUM;
  return BarMerge::LAST;
}

Adjustment parse_adjustment(const std::optional<std::string_view>& fq) {
  if (!fq || *fq == "none") return Adjustment::NONE;
  if (*fq == "pre") return Adjustment::PRE;
  if (*fq == "post") return Adjustment::POST;
  throw host::ValueError("unknown adjustment type {}: expected 'none', 'pre' or 'post'", *fq);
}

HistoryLoader::HistoryLoader(std::shared_ptr<const StockColVault> store, DividendSource dividends)
    : store_(std::move(store)), dividends_(std::move(dividends)) {}

HistoryWindow HistoryLoader::history(const std::string& order_book_id, int64_t end_dt, std::optional<int64_t> bar_count,
                                     int64_t step, const std::vector<std::string>& fields, bool skip_paused,
                                     const std::optional<std::string>& fq, std::optional<int64_t> start_dt,
                                     std::optional<int64_t> fq_date, bool /*include_now*/) const {
  if (step < 1) throw host::ValueError("step {} is below 1", step);
  Adjustment adjustment = parse_adjustment(fq);
  BarTablePtr table = store_->get_bars(order_book_id, end_dt);
  std::optional<size_t> wanted_rows;
  // A count of more rows than a count holds asks for every row.
  int64_t wanted = 0;
  if (bar_count && !__builtin_mul_overflow(std::max<int64_t>(*bar_count, 0), step, &wanted)) {
    wanted_rows = static_cast<size_t>(wanted);
  }
  size_t begin = start_dt ? table->first_at_or_after(*start_dt) : 0;
  std::vector<size_t>* selected = &select_rows(*table, begin, end_dt, wanted_rows, skip_paused);
  // A window that runs back to the first row of a period's table may want rows the
  // period left out.
  if (table->cut_before() && begin == 0 && (!wanted_rows || selected->size() < *wanted_rows)) {
    table = store_->whole_table_of(order_book_id);
    begin = start_dt ? table->first_at_or_after(*start_dt) : 0;
    selected = &select_rows(*table, begin, end_dt, wanted_rows, skip_paused);
  }
  std::vector<size_t>& rows = *selected;
  std::vector<size_t> columns = columns_of(*table, fields);

  std::vector<double> factors;
  std::optional<size_t> close = adjustment == Adjustment::NONE ? std::nullopt : table->column_of("close");
  if (close) {
    std::vector<ExFactor> ex = ex_factors(*table, dividends()->actions_of(order_book_id));
    int64_t origin = fq_date && *fq_date != kNotATime ? *fq_date : end_dt;
    factors.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) factors[i] = factor_at(table->time_at(rows[i]), adjustment, origin, ex);
  }

  HistoryWindow window;
  window.fields = fields;
  window.data.resize(fields.size());
  // Prices scale by the adjustment factor of their row; other fields stay as stored.
  auto read_column = [&](size_t f) {
    std::span<const double> stored = table->column(columns[f]);
    bool scaled = !factors.empty() && is_price(fields[f]);
    return [stored, scaled, &rows, &factors](size_t i) { return stored[rows[i]] * (scaled ? factors[i] : 1.0); };
  };
  if (step == 1) {
    window.index.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) window.index[i] = table->time_at(rows[i]);
    for (size_t f = 0; f < fields.size(); ++f) {
      auto value_at = read_column(f);
      window.data[f].resize(rows.size());
      for (size_t i = 0; i < rows.size(); ++i) window.data[f][i] = value_at(i);
    }
    return window;
  }
  // Groups of `step` rows end at the last row; the first group may be short.
  size_t first_group_size = rows.size() % static_cast<size_t>(step);
  if (first_group_size == 0) first_group_size = static_cast<size_t>(step);
  // Each field's rule, found once rather than at every group.
  std::vector<BarMerge> merges;
  merges.reserve(fields.size());
  for (const std::string& field : fields) merges.push_back(merge_of(field));
  for (size_t group_begin = 0; group_begin < rows.size();) {
    size_t group_end =
        group_begin == 0 ? std::min(rows.size(), first_group_size) : group_begin + static_cast<size_t>(step);
    window.index.push_back(table->time_at(rows[group_end - 1]));
    for (size_t f = 0; f < fields.size(); ++f) {
      auto value_at = read_column(f);
      const BarMerge merge = merges[f];
      double merged = value_at(group_begin);
      for (size_t i = group_begin + 1; i < group_end; ++i) {
        double value = value_at(i);
        switch (merge) {
          case BarMerge::FIRST: break;
          // A NaN price is passed over wherever it stands in the group.
          case BarMerge::MAX: merged = std::fmax(merged, value); break;
          case BarMerge::MIN: merged = std::fmin(merged, value); break;
          case BarMerge::SUM: merged += value; break;
          case BarMerge::LAST: merged = value; break;
        }
      }
      window.data[f].push_back(merged);
    }
    group_begin = group_end;
  }
  return window;
}

std::vector<std::vector<double>> HistoryLoader::recent_values(const std::string& order_book_id, int64_t end_dt,
                                                              int64_t bar_count, const std::vector<std::string>& fields,
                                                              bool skip_paused) const {
  return recent_values(
      recent_table(*store_, order_book_id, *store_->table_of(order_book_id), end_dt, bar_count, skip_paused), end_dt,
      bar_count, fields, skip_paused);
}

const BarTable& HistoryLoader::recent_table(const StockColVault& store, const std::string& order_book_id,
                                            const BarTable& table, int64_t end_dt, int64_t bar_count,
                                            bool skip_paused) {
  if (!store.in_period(end_dt)) return *store.whole_table_of(order_book_id);
  if (!table.cut_before()) return table;
  const RecentRows rows = recent_rows(table, end_dt, bar_count, skip_paused);
  // A window from the first row holds all it wants only when no row of it is left out.
  const bool short_window = rows.paused != nullptr || rows.end < static_cast<size_t>(std::max<int64_t>(bar_count, 0));
  if (rows.first == 0 && short_window) return *store.whole_table_of(order_book_id);
  return table;
}

std::vector<std::vector<double>> HistoryLoader::recent_values(const BarTable& table, int64_t end_dt, int64_t bar_count,
                                                              const std::vector<std::string>& fields,
                                                              bool skip_paused) {
  const RecentRows rows = recent_rows(table, end_dt, bar_count, skip_paused);
  std::vector<std::vector<double>> values;
  values.reserve(fields.size());
  for (const std::string& field : fields) rows_of(table, rows, field, values.emplace_back());
  return values;
}

void HistoryLoader::recent_column(const BarTable& table, int64_t end_dt, int64_t bar_count, const std::string& field,
                                  bool skip_paused, std::vector<double>& values) {
  rows_of(table, recent_rows(table, end_dt, bar_count, skip_paused), field, values);
}

std::span<const double> HistoryLoader::recent_view(const BarTable& table, int64_t end_dt, int64_t bar_count,
                                                   const std::string& field, bool skip_paused,
                                                   std::vector<double>& room) {
  return view_of(table, recent_rows(table, end_dt, bar_count, skip_paused), field, room);
}

std::span<const double> HistoryLoader::recent_pre_view(const BarTable& table, int64_t end_dt, int64_t bar_count,
                                                       const std::string& field, bool skip_paused, int64_t origin,
                                                       std::span<const ExFactor> factors, std::vector<double>& room) {
  const RecentRows rows = recent_rows(table, end_dt, bar_count, skip_paused);
  if (rows.first == rows.end || !ex_date_between(factors, table.time_at(rows.first), origin) || !is_price(field)) {
    return view_of(table, rows, field, room);
  }
  rows_of(table, rows, field, room);
  // The values are those of the rows left in, in order; each scales as history() scales it.
  size_t kept = 0;
  AscendingPreFactor pre(factors, origin);
  for (size_t row = rows.first; row < rows.end; ++row) {
    if (rows.paused != nullptr && rows.paused[row] > 0) continue;
    room[kept++] *= pre.at(table.time_at(row));
  }
  return room;
}

}  // namespace corvanta::mod::stock::data
