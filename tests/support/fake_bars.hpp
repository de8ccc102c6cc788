// Bars and a bar map with answers the test sets, for the modules that read bars through
// the engine's interfaces.
#pragma once

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/error.hpp"
#include "support/fake_services.hpp"
#include "ztquant/bar.hpp"
#include "ztquant/record.hpp"

namespace test_support {

// Gives tests bars whose prices are plain public fields, and a bar map that serves them by code.
// The getters return the fields directly or a fixed answer, and nothing is worked out from the
// record, so changing the record does not change a price. FakeBarMap keeps shared pointers to the
// bars a test puts in `bars`, counts the lookups and remembers the last time it was given.
class FakeBar : public ztquant::AbstractBar {
 public:
  // The record must not be null, since data() dereferences it. Without an argument each bar gets a
  // record made from an empty field list.
  explicit FakeBar(std::shared_ptr<const ztquant::Record> record = make_record({})) : record(std::move(record)) {}

  const ztquant::Record& data() const override { return *record; }
  // A caller that follows daily_bar has to cope with null here.
  ztquant::BarPtr daily_bar() const override { return nullptr; }
  std::optional<double> open() const override { return open_price; }
  std::optional<double> close() const override { return close_price; }
  std::optional<double> low() const override { return kNaN; }
  std::optional<double> high() const override { return kNaN; }
  std::optional<double> high_limit() const override { return limit_up; }
  std::optional<double> low_limit() const override { return limit_down; }
  std::optional<double> prev_close() const override { return previous_close; }
  ztquant::BAR_STATUS bar_status() const override { return ztquant::BAR_STATUS::NORMAL; }
  std::optional<double> last() const override { return last_price; }
  std::optional<double> volume() const override { return kNaN; }
  std::optional<double> turnover() const override { return kNaN; }
  std::optional<double> discount_rate() const override { return kNaN; }
  std::optional<double> acc_net_value() const override { return kNaN; }
  std::optional<double> unit_net_value() const override { return kNaN; }
  std::optional<double> basis_spread() const override { return kNaN; }
  std::optional<double> settle() const override { return settle_price; }
  // Fixed as empty, unlike the figures above that are NaN. An optional holding NaN still has a
  // value, so a caller testing has_value sees the two differently.
  std::optional<double> prev_settle() const override { return std::nullopt; }
  std::optional<double> open_interest() const override { return kNaN; }
  std::optional<ztquant::BarTime> datetime() const override { return bar_dt; }
  std::string symbol() const override { return "000001.SZ"; }
  std::string symbol_alias() const override { return "PAYH"; }
  bool is_trading() const override { return true; }
  host::Value avg_price() const override { return host::Value(0); }
  bool is_st() const override { return false; }
  bool is_paused() const override { return false; }
  double mavg(int64_t, const std::string&) const override { return kNaN; }
  host::Value vwap(int64_t, const std::string&) const override { return host::Value(0); }
  std::string repr() const override { return "Bar(fake)"; }

  // Marks a number that is present but undefined. It compares unequal to everything, itself
  // included, so tests have to check for it with isnan.
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  // Prices and times as the test sets them; none stands for a field the record holds as None.
  std::shared_ptr<const ztquant::Record> record;
  std::optional<double> open_price = kNaN;
  std::optional<double> close_price = kNaN;
  std::optional<double> last_price = kNaN;
  std::optional<double> limit_up = kNaN;
  std::optional<double> limit_down = kNaN;
  std::optional<double> settle_price = kNaN;
  // Starts empty, while the prices above start as NaN; a test of a bar with a known previous close
  // has to set it.
  std::optional<double> previous_close;
  // Starts as a default-built timestamp, so datetime() has a value even when the test sets none.
  // Reset it to get a bar without a time.
  std::optional<ztquant::BarTime> bar_dt = ztquant::BarTime(host::Timestamp());
};

// Hands out the bar set for each order_book_id; an unknown one fails as the bar map does.
class FakeBarMap : public ztquant::BarMap {
 public:
  // The time is only remembered for dt(); the bars handed out stay the same whatever it is.
  void update_dt(std::optional<ztquant::BarTime> dt) override { current = std::move(dt); }
  const std::optional<ztquant::BarTime>& dt() const override { return current; }
  // Unlike the index operator of std::map, this doesn't add an entry for an unknown key.
  ztquant::BarPtr operator[](std::string_view key) const override {
    // Counted before the search, so failed lookups are included. A test can compare the count
    // before and after a call to see whether the bar map was read again.
    ++lookups;
    auto found = bars.find(std::string(key));
    if (found == bars.end()) {
      throw host::Error(host::ErrorKind::ValueError, "invalid order book id or symbol: " + std::string(key));
    }
    return found->second;
  }

  // Empty until the first update_dt, and empty again if that is called with no time.
  std::optional<ztquant::BarTime> current;
  std::map<std::string, ztquant::BarPtr> bars;
  mutable int lookups = 0;
};

}  // namespace test_support
