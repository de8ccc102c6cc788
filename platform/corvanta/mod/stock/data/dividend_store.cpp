#include "corvanta/mod/stock/data/dividend_store.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "host/error.hpp"
#include "host/file.hpp"
#include "host/number.hpp"
#include "host/pickle.hpp"
#include "host/pyformat.hpp"

namespace corvanta::mod::stock::data {
namespace {

constexpr const char* kListNames[] = {"dividends", "splits", "stock_dividends"};

int64_t date_ns(const host::Value& text) { return host::Timestamp::strptime(text.as_str(), "%Y-%m-%d").ns(); }

constexpr int64_t kNanosPerDay = int64_t{86'400} * 1'000'000'000;

// The figure each kind's arithmetic reads.
constexpr const char* kFigures[] = {"dividend_cash_before_tax", "split_ratio", "dividend_ratio"};

// A record whose figure is missing, no number, endless or below 0 would turn every
// adjusted price of its code into NaN, infinity or a negative one. A split of 0 is read,
// and fails where it divides, as the data source's split does.
void check_figure(const host::Value& record, int kind) {
  const double value = host::Number::real_of(record.at(kFigures[kind]));
  if (std::isfinite(value) && value >= 0) return;
  throw host::ValueError("{} of {} on {} must be a number of at least 0, not {}", kFigures[kind],
                         record.at("order_book_id").as_str(), record.at("ex_date").as_str(), host::py_repr(value));
}

// The shares one old share becomes on a split's ex-date, `shares` from its ratio alone or
// with the stock dividend of that date added, must be a finite number above 0: a ratio
// of 5e-324 passes the check of its figure, and made every position of its code endless.
// A split of 0 is left to fail where it divides.
void check_shares(const host::Dict& record, double shares, const char* figures) {
  if (std::isfinite(shares) && shares > 0) return;
  throw host::ValueError("{} of {} on {} must give a finite number of shares per old share, not {}", figures,
                         record.at("order_book_id").as_str(), record.at("ex_date").as_str(), host::py_repr(shares));
}

double split_shares(const host::Dict& split) { return 1.0 / host::Number::real_of(split.at("split_ratio")); }

// The record of `date`'s day; asked for every held position every day, so a day without
// records, and then a code without them, answer before any search.
template <class Table>
std::optional<host::Dict> lookup(const Table& table, const std::string& order_book_id, host::Timestamp date) {
  const int64_t day = date.floor_day().ns();
  if (!table.days.contains(day)) return std::nullopt;
  const auto* dated = table.by_code.find(order_book_id);
  if (dated == nullptr) return std::nullopt;
  auto at = std::lower_bound(dated->dates.begin(), dated->dates.end(), day);
  if (at == dated->dates.end() || *at != day) return std::nullopt;
  return dated->records[static_cast<size_t>(at - dated->dates.begin())];
}

// Records of one kind by code and date while the file is read; a later record of the
// same date replaces an earlier one.
using Gathered = std::map<std::string, std::map<int64_t, host::Dict>>;

template <class Table>
void keep(Table& table, Gathered gathered) {
  std::vector<int64_t> days;
  for (auto& [code, records] : gathered) {
    auto& dated = table.by_code.insert(code, {});
    for (auto& [date, record] : records) {
      dated.dates.push_back(date);
      dated.records.push_back(std::move(record));
      days.push_back(date);
    }
  }
  table.days = decltype(table.days)(std::move(days));
}

}  // namespace

// The dates are days' 00:00, whole multiples of a day.
DividendStore::DaySet::DaySet(std::vector<int64_t> days) {
  if (days.empty()) return;
  const auto [low, high] = std::minmax_element(days.begin(), days.end());
  first_ = *low / kNanosPerDay;
  held_.assign(static_cast<size_t>(*high / kNanosPerDay - first_ + 1), false);
  for (int64_t day : days) held_[static_cast<size_t>(day / kNanosPerDay - first_)] = true;
}

bool DividendStore::DaySet::contains(int64_t day) const {
  const int64_t index = day / kNanosPerDay - first_;
  return index >= 0 && index < static_cast<int64_t>(held_.size()) && held_[static_cast<size_t>(index)];
}

DividendStore::DividendStore(const std::string& path) {
  if (!std::filesystem::exists(path)) return;
  host::Unpickled loaded = host::pickle_loads(host::read_regular_file(path));
  const host::Value* top = std::get_if<host::Value>(&loaded);
  if (top == nullptr || !top->is_dict()) throw host::ValueError("dividend file {} holds no map of lists", path);
  try {
    Gathered by_book_date;
    for (int kind = 0; kind < KINDS; ++kind) {
      const host::Value* list = top->as_dict().find(kListNames[kind]);
      if (list == nullptr) continue;
      Gathered by_ex_date;
      for (const host::Value& record : list->as_list()) {
        const std::string& code = record.at("order_book_id").as_str();
        by_ex_date[code][date_ns(record.at("ex_date"))] = record.as_dict();
        check_figure(record, kind);
        if (kind == SPLIT && host::Number::real_of(record.at("split_ratio")) != 0) {
          check_shares(record.as_dict(), split_shares(record.as_dict()), "split_ratio");
        }
        if (kind == DIVIDEND) by_book_date[code][date_ns(record.at("book_closure_date"))] = record.as_dict();
      }
      // A stock dividend on a split's ex-date adds to the split's shares.
      if (kind == STOCK_DIVIDEND) {
        for (const auto& [code, records] : by_ex_date) {
          for (const auto& [date, record] : records) {
            auto split = lookup(events_[SPLIT], code, host::Timestamp::from_ns(date));
            if (!split || host::Number::real_of(split->at("split_ratio")) == 0) continue;
            const double shares = split_shares(*split) + host::Number::real_of(record.at("dividend_ratio"));
            check_shares(record, shares, "split_ratio and dividend_ratio");
          }
        }
      }
      keep(events_[kind], std::move(by_ex_date));
    }
    keep(by_book_date_, std::move(by_book_date));
  } catch (const host::Error& error) {
    throw host::ValueError("dividend file {}: {}", path, error.what());
  }
}

std::optional<host::Dict> DividendStore::find(Kind kind, const std::string& order_book_id, host::Timestamp date) const {
  return lookup(events_[kind], order_book_id, date);
}

std::optional<host::Dict> DividendStore::get_dividends_with_ex_date(const std::string& order_book_id,
                                                                    host::Timestamp date) const {
  return find(DIVIDEND, order_book_id, date);
}

std::optional<host::Dict> DividendStore::get_splits_with_ex_date(const std::string& order_book_id,
                                                                 host::Timestamp date) const {
  return find(SPLIT, order_book_id, date);
}

std::optional<host::Dict> DividendStore::get_stock_dividends_with_ex_date(const std::string& order_book_id,
                                                                          host::Timestamp date) const {
  return find(STOCK_DIVIDEND, order_book_id, date);
}

std::optional<host::Dict> DividendStore::get_dividend_by_book_date(const std::string& order_book_id,
                                                                   host::Timestamp date) const {
  return lookup(by_book_date_, order_book_id, date);
}

bool DividendStore::any_split_on(host::Timestamp date) const {
  const int64_t day = date.floor_day().ns();
  return events_[SPLIT].days.contains(day) || events_[STOCK_DIVIDEND].days.contains(day);
}

bool DividendStore::any_dividend_booked_on(host::Timestamp date) const {
  return by_book_date_.days.contains(date.floor_day().ns());
}

std::vector<CorporateAction> DividendStore::actions_of(const std::string& order_book_id) const {
  std::map<int64_t, CorporateAction> merged;
  auto each = [&](Kind kind, auto&& apply) {
    const Dated* dated = events_[kind].by_code.find(order_book_id);
    if (dated == nullptr) return;
    for (size_t i = 0; i < dated->dates.size(); ++i) {
      CorporateAction& action = merged[dated->dates[i]];
      action.ex_date = dated->dates[i];
      apply(action, dated->records[i]);
    }
  };
  // A split and a stock dividend on one date add up, as the data source's split ratio does.
  each(DIVIDEND, [](CorporateAction& a, const host::Dict& r) {
    a.cash = host::Number::real_of(r.at("dividend_cash_before_tax"));
  });
  each(SPLIT, [](CorporateAction& a, const host::Dict& r) {
    const double ratio = host::Number::real_of(r.at("split_ratio"));
    if (ratio == 0) throw host::ZeroDivisionError("float division by zero");
    a.shares = 1.0 / ratio;
  });
  each(STOCK_DIVIDEND, [&](CorporateAction& a, const host::Dict& r) {
    bool split_too = find(SPLIT, order_book_id, host::Timestamp::from_ns(a.ex_date)).has_value();
    a.shares = (split_too ? a.shares : 1.0) + host::Number::real_of(r.at("dividend_ratio"));
  });
  std::vector<CorporateAction> actions;
  for (const auto& [ex_date, action] : merged) actions.push_back(action);
  return actions;
}

std::vector<DividendRow> DividendStore::get_pre_with_symbol(const std::string& order_book_id, int64_t start_ns,
                                                            int64_t end_ns) const {
  std::map<int64_t, DividendRow> merged;
  auto each = [&](Kind kind, auto&& apply) {
    const Dated* dated = events_[kind].by_code.find(order_book_id);
    if (dated == nullptr) return;
    for (size_t i = 0; i < dated->dates.size(); ++i) {
      if (dated->dates[i] < start_ns || dated->dates[i] > end_ns) continue;
      DividendRow& row = merged[dated->dates[i]];
      row.ex_date = dated->dates[i];
      apply(row, dated->records[i]);
    }
  };
  each(DIVIDEND, [](DividendRow& row, const host::Dict& r) {
    row.amount = host::Number::real_of(r.at("dividend_cash_before_tax"));
  });
  each(SPLIT,
       [](DividendRow& row, const host::Dict& r) { row.split_ratio = host::Number::real_of(r.at("split_ratio")); });
  each(STOCK_DIVIDEND, [](DividendRow& row, const host::Dict& r) {
    row.dividend_ratio = host::Number::real_of(r.at("dividend_ratio"));
  });
  std::vector<DividendRow> rows;
  rows.reserve(merged.size());
  for (const auto& [ex_date, row] : merged) rows.push_back(row);
  return rows;
}

void write_dividends(const std::string& path, const std::vector<host::Dict>& dividends,
                     const std::vector<host::Dict>& splits, const std::vector<host::Dict>& stock_dividends) {
  host::Dict top;
  const std::vector<host::Dict>* lists[] = {&dividends, &splits, &stock_dividends};
  for (int kind = 0; kind < 3; ++kind) {
    host::List records(lists[kind]->begin(), lists[kind]->end());
    top.set(kListNames[kind], host::Value(std::move(records)));
  }
  host::replace_file(path, host::pickle_dumps(host::Value(std::move(top))));
}

}  // namespace corvanta::mod::stock::data
