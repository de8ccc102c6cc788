/*
 * Extends stored bar tables with freshly fetched bars while a run is live. start_live_bars gives
 * each store of the run's frequency a callback that looks up the instrument and passes the stored
 * table through live_table, which fetches only the gap up to the run's time. stop_live_bars takes
 * the callbacks out again. The on/off switch is a separate global that start_live_bars does not
 * consult, so checking live_bars_on is left to the caller.
 */
#include "run/live_bars.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "corvanta/mod/stock/data/livebridge.hpp"
#include "host/value.hpp"
#include "ztquant/config.hpp"

namespace corvanta::run {
namespace {

namespace data = mod::stock::data;
namespace livebridge = mod::stock::data::livebridge;

// Null means off, so live bars are off until a LiveBarsOverride points this at kOn.
const bool* g_live_bars = nullptr;
constexpr bool kOn = true;

// The stored table's rows, row after row, as the bar fetch holds them.
livebridge::BarArrayPtr held_bars(const data::BarTable& stored) {
  auto held = std::make_shared<livebridge::BarArray>();
  held->columns = stored.columns();
  held->values.resize(stored.rows() * stored.columns());
  for (size_t column = 0; column < stored.columns(); ++column) {
    const std::span<const double> values = stored.column(column);
    // Columns are turned into rows: with 5 columns, row 2 of column 1 lands at 2 * 5 + 1 = 11.
    for (size_t row = 0; row < values.size(); ++row) held->values[row * held->columns + column] = values[row];
  }
  return held;
}

}  // namespace

LiveBarsOverride::LiveBarsOverride() : scope_(g_live_bars, &kOn) {}

bool live_bars_on() { return g_live_bars != nullptr && *g_live_bars; }

data::BarTablePtr live_table(const mod::stock::model::InstrumentPtr& instrument, const data::BarTablePtr& stored,
                             host::Timestamp now, const std::string& frequency) {
  if (!instrument || stored->rows() == 0) return stored;
  const host::Timestamp last = host::Timestamp::from_ns(stored->time_at(stored->rows() - 1));
  // Daily bars are stamped at their day's midnight and stand for the whole day.
  const bool daily = frequency == "1d";
  // The earliest bar that could be missing. A daily bar stamped Monday 00:00 gives Tuesday 00:00,
  // so a run at Monday 15:00 fetches nothing; a minute bar of 10:00 gives 10:01.
  const host::Timestamp first = daily ? last.floor_day() + std::chrono::hours(24) : last + std::chrono::minutes(1);
  if (now < first) return stored;
  const livebridge::BarArrayPtr held = held_bars(*stored);
  const livebridge::BarArrayPtr merged = livebridge::quotation_get_remote(
      instrument, host::Value(first), host::Value(now), held, frequency, stored->fields());
  // Compares pointers, not contents: getting the same array back means nothing was added, and the
  // stored table can be served without a rebuild.
  if (merged == held) return stored;
  return std::make_shared<const data::BarTable>(stored->field_list(), merged->values);
}

std::vector<const data::StockColVault*> start_live_bars(const ztquant::Environment& env,
                                                        const std::shared_ptr<const data::SwiftFeed>& feed) {
  const std::string frequency = env.frequency();
  const host::Timestamp now = ztquant::config_time(env.config().at("base"), "current_dt");
  std::vector<const data::StockColVault*> stores;
  // Must come before the loop, since back() on an empty string is undefined.
  if (frequency.empty()) return stores;
  for (const auto& [key, store] : feed->bar_stores()) {
    // Only the last character is compared, so "1d" selects the stores whose key ends in "d".
    if (key.back() != frequency.back()) continue;
    const data::SwiftFeed* source = feed.get();
    // The callback holds a plain pointer that does not keep the feed alive: the feed must outlive
    // it, or stop_live_bars must run first. The time is captured once, so every table is extended
    // to the same moment.
    store->set_live([source, now, frequency](const std::string& code, const data::BarTablePtr& stored) {
      return live_table(source->find_instrument(code), stored, now, frequency);
    });
    stores.push_back(store.get());
  }
  return stores;
}

void stop_live_bars(const std::vector<const data::StockColVault*>& stores) {
  for (const data::StockColVault* store : stores) store->set_live({});
}

}  // namespace corvanta::run
