#include "corvanta/mod/zentro/modules/vlcelery_utils/dayalmanac.hpp"

#include <algorithm>
#include <any>
#include <memory>

#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/zentro/research/studybench.hpp"
#include "corvanta/mod/zentro/utils/cachecraft.hpp"
#include "host/clock.hpp"
#include "host/error.hpp"
#include "host/value.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {
namespace {

using Days = std::vector<host::Timestamp>;
using Texts = std::vector<std::string>;

constexpr std::string_view kDayFormat = "%Y%m%d";

std::string market_repr(const Market& market) { return market ? host::Value(*market).py_repr() : "None"; }

const CalendarSource& calendar_source(const Market& market) {
  for (const auto& [key, source] : market_calendar_api()) {
    if (key == market) return source;
  }
  throw host::KeyError(market_repr(market));
}

// One cache per result kind, as large as the market table; a result is stored only once
// it has been made, so a failing market is looked up again on every call. The caches
// lock themselves; what they hold is never changed, so it is read without a lock.
template <class T, class Make>
std::shared_ptr<const T> cached(utils::LRUCache& cache, const Market& market, Make make) {
  std::string key = market_repr(market);
  if (auto hit = cache.find(key)) return std::any_cast<std::shared_ptr<const T>>(*hit);
  auto result = std::make_shared<const T>(make(calendar_source(market)()));
  cache.store(key, result);
  return result;
}

utils::LRUCache& raw_cache() {
  static utils::LRUCache cache(market_calendar_api().size());
  return cache;
}

utils::LRUCache& text_cache() {
  static utils::LRUCache cache(market_calendar_api().size());
  return cache;
}

std::shared_ptr<const Days> cached_raw_days(const Market& market) {
  return cached<Days>(raw_cache(), market, [](Days days) { return days; });
}

std::shared_ptr<const Texts> cached_text_days(const Market& market) {
  return cached<Texts>(text_cache(), market, [](const Days& days) {
    Texts texts;
    texts.reserve(days.size());
    for (host::Timestamp day : days) texts.push_back(day.strftime(kDayFormat));
    return texts;
  });
}

host::Timestamp or_now(OptionalTime time) { return time ? *time : host::clock().now(); }
std::string day_text(host::Timestamp time) { return time.strftime(kDayFormat); }

host::Timestamp day_at(const Days& days, int64_t index) {
  if (index < 0 || index >= static_cast<int64_t>(days.size())) {
    throw host::IndexError("index {} is out of bounds for axis 0 with size {}", index, days.size());
  }
  return days[static_cast<size_t>(index)];
}

// The texts at positions [begin, end), each bound clamped into the list.
Texts run(const Texts& days, int64_t begin, int64_t end) {
  auto size = static_cast<int64_t>(days.size());
  begin = std::clamp<int64_t>(begin, 0, size);
  end = std::clamp<int64_t>(end, 0, size);
  if (begin >= end) return {};
  return Texts(days.begin() + begin, days.begin() + end);
}

int64_t lower(const Texts& days, const std::string& day) {
  return std::lower_bound(days.begin(), days.end(), day) - days.begin();
}

int64_t upper(const Texts& days, const std::string& day) {
  return std::upper_bound(days.begin(), days.end(), day) - days.begin();
}

// The research module's days while a source of them is installed (a research session's,
// a test's); else the store's, as a run reads them, from the data source.
std::vector<host::Timestamp> calendar_days() {
  if (research::trade_days_source_installed()) return research::get_all_trade_days();
  return stock::data::SwiftFeed::instance()->get_trading_calendar();
}

}  // namespace

const std::vector<std::pair<Market, CalendarSource>>& market_calendar_api() {
  static const std::vector<std::pair<Market, CalendarSource>> table = [] {
    std::vector<std::pair<Market, CalendarSource>> entries;
    for (Market market : {Market(), Market("A"), Market("STOCK"), Market("FUTURES"), Market("STKFUS"), Market("METAL"),
                          Market("FUND")}) {
      entries.emplace_back(market, calendar_days);
    }
    return entries;
  }();
  return table;
}

std::vector<host::Timestamp> raw_trade_days(const Market& market) { return utils::copy_val(cached_raw_days)(market); }

std::vector<std::string> all_trade_days(const Market& market) { return utils::copy_val(cached_text_days)(market); }

// The searches below run over the cached days themselves: they answer as the copy,
// append and sort of each call would, without making the copy.

host::Timestamp prev_trade_day(OptionalTime my_time, const Market& market) {
  auto days = cached_raw_days(market);
  int64_t i = std::lower_bound(days->begin(), days->end(), or_now(my_time)) - days->begin();
  return day_at(*days, std::max<int64_t>(i - 1, 0));
}

host::Timestamp next_trade_day(OptionalTime my_time, const Market& market) {
  auto days = cached_raw_days(market);
  int64_t i = std::upper_bound(days->begin(), days->end(), or_now(my_time)) - days->begin();
  return day_at(*days, i);
}

bool is_trade_day(OptionalTime my_time, const Market& market) {
  auto days = cached_text_days(market);
  return std::binary_search(days->begin(), days->end(), day_text(or_now(my_time)));
}

bool is_market_open(OptionalTime my_time, const Market& market) {
  host::Timestamp time = or_now(my_time);
  if (!is_trade_day(time, market)) return false;
  return time.hour() * 100 + time.minute() >= 930;
}

std::string last_trade_day(OptionalTime my_time, const Market& market) {
  auto days = cached_text_days(market);
  int64_t position = lower(*days, day_text(or_now(my_time)));
  if (days->empty()) throw host::IndexError("list index out of range");
  return (*days)[static_cast<size_t>(std::max<int64_t>(position - 1, 0))];
}

std::vector<std::string> date_range(host::Timestamp start_time, host::Timestamp end_time, const Market& market) {
  auto days = cached_text_days(market);
  return run(*days, lower(*days, day_text(start_time)), upper(*days, day_text(end_time)));
}

std::vector<std::string> date_count(host::Timestamp start_time, int64_t count, const Market& market) {
  auto days = cached_text_days(market);
  std::string start = day_text(start_time);
  // A count beyond the calendar reaches its end: clamped before it is added, so that no
  // count, however large, wraps around.
  const auto size = static_cast<int64_t>(days->size());
  if (count < 0) {
    int64_t end = upper(*days, start);
    return run(*days, count < -end ? 0 : end + count, end);
  }
  int64_t begin = lower(*days, start);
  return run(*days, begin, count > size - begin ? size : begin + count);
}

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils
