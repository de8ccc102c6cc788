#include "corvanta/mod/stock/data/dividend_store.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include "host/error.hpp"
#include "host/file.hpp"
#include "host/pickle.hpp"

namespace corvanta::mod::stock::data {
namespace {

constexpr const char* kListNames[] = {"dividends", "splits", "stock_dividends"};

int64_t date_ns(const host::Value& text) { return host::Timestamp::strptime(text.as_str(), "%Y-%m-%d").ns(); }

// The record of `date`'s day; asked for every held position every day, so a code
// without records answers from the map of codes alone.
template <class ByCode>
std::optional<host::Dict> lookup(const ByCode& table, const std::string& order_book_id, host::Timestamp date) {
  const auto* dated = table.find(order_book_id);
  if (dated == nullptr) return std::nullopt;
  const int64_t day = date.floor_day().ns();
  auto at = std::lower_bound(dated->dates.begin(), dated->dates.end(), day);
  if (at == dated->dates.end() || *at != day) return std::nullopt;
  return dated->records[static_cast<size_t>(at - dated->dates.begin())];
}

// Records of one kind by code and date while the file is read; a later record of the
// same date replaces an earlier one.
using Gathered = std::map<std::string, std::map<int64_t, host::Dict>>;

template <class ByCode>
void keep(ByCode& table, Gathered gathered) {
  for (auto& [code, records] : gathered) {
    auto& dated = table.insert(code, {});
    for (auto& [date, record] : records) {
      dated.dates.push_back(date);
      dated.records.push_back(std::move(record));
    }
  }
}

}  // namespace

DividendStore::DividendStore(const std::string& path) {
  if (!std::filesystem::exists(path)) return;
  host::Unpickled loaded = host::pickle_loads(host::read_file(path));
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
        if (kind == DIVIDEND) by_book_date[code][date_ns(record.at("book_closure_date"))] = record.as_dict();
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

std::vector<CorporateAction> DividendStore::actions_of(const std::string& order_book_id) const {
  std::map<int64_t, CorporateAction> merged;
  auto each = [&](Kind kind, auto&& apply) {
    const Dated* dated = events_[kind].find(order_book_id);
    if (dated == nullptr) return;
    for (size_t i = 0; i < dated->dates.size(); ++i) {
      CorporateAction& action = merged[dated->dates[i]];
      action.ex_date = dated->dates[i];
      apply(action, dated->records[i]);
    }
  };
  // A split and a stock dividend on one date add up, as the data source's split ratio does.
  each(DIVIDEND, [](CorporateAction& a, const host::Dict& r) { a.cash = r.at("dividend_cash_before_tax").as_float(); });
  each(SPLIT, [](CorporateAction& a, const host::Dict& r) { a.shares = 1.0 / r.at("split_ratio").as_float(); });
  each(STOCK_DIVIDEND, [&](CorporateAction& a, const host::Dict& r) {
    bool split_too = find(SPLIT, order_book_id, host::Timestamp::from_ns(a.ex_date)).has_value();
    a.shares = (split_too ? a.shares : 1.0) + r.at("dividend_ratio").as_float();
  });
  std::vector<CorporateAction> actions;
  for (const auto& [ex_date, action] : merged) actions.push_back(action);
  return actions;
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
