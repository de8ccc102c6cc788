// The engine's view of bars: the time a run's bar map stands at, the interface of one
// bar of one instrument, and the bar map that hands bars out by instrument code.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/const.hpp"
#include "ztquant/record.hpp"

namespace ztquant {

// A run clock's time: a plain date-time, or a bar-name date-time that an event source
// stamped with the kind of bar it stands for. Every bar-name date-time has a bar name,
// possibly none. The bar name takes no part in comparison.
class BarTime {
 public:
  BarTime(host::Timestamp time) : time_(time) {}  // NOLINT: a plain date-time converts implicitly
  static BarTime named(host::Timestamp time, std::optional<std::string> bar_name);

  host::Timestamp timestamp() const { return time_; }
  bool has_bar_name() const { return has_bar_name_; }
  // None for a plain date-time.
  const std::optional<std::string>& bar_name() const { return bar_name_; }

  // "2020-01-02 09:30:00"
  std::string py_str() const;
  // "datetime.datetime(2020, 1, 2, 9, 30)", or "DateTime(2020, 1, 2, 9, 30)" for a bar-name date-time.
  std::string py_repr() const;

  bool operator==(const BarTime& other) const { return time_ == other.time_; }

 private:
  host::Timestamp time_;
  bool has_bar_name_ = false;
  std::optional<std::string> bar_name_;
};

// One bar of one instrument as strategies, the price board and the matcher read it.
// Bars live in shared pointers: a daily bar of a daily run is the bar itself. A field
// that the record holds as None reads as none, as the host hands it out.
class AbstractBar {
 public:
  virtual ~AbstractBar() = default;

  // The raw record the bar reads.
  virtual const Record& data() const = 0;
  // The instrument's daily bar at the run's calendar time; null when it has none.
  virtual std::shared_ptr<const AbstractBar> daily_bar() const = 0;
  virtual std::optional<double> open() const = 0;
  virtual std::optional<double> close() const = 0;
  virtual std::optional<double> low() const = 0;
  virtual std::optional<double> high() const = 0;
  virtual std::optional<double> high_limit() const = 0;
  virtual std::optional<double> low_limit() const = 0;
  // None when no source knows the previous close.
  virtual std::optional<double> prev_close() const = 0;
  // `_bar_status` to strategies.
  virtual BAR_STATUS bar_status() const = 0;
  virtual std::optional<double> last() const = 0;
  virtual std::optional<double> volume() const = 0;
  virtual std::optional<double> turnover() const = 0;
  virtual std::optional<double> discount_rate() const = 0;
  virtual std::optional<double> acc_net_value() const = 0;
  virtual std::optional<double> unit_net_value() const = 0;
  virtual std::optional<double> basis_spread() const = 0;
  virtual std::optional<double> settle() const = 0;
  virtual std::optional<double> prev_settle() const = 0;
  virtual std::optional<double> open_interest() const = 0;
  // None for a bar whose time is no time (NaT).
  virtual std::optional<BarTime> datetime() const = 0;
  // The instrument's order_book_id, under the name strategies know.
  virtual std::string symbol() const = 0;
  // The instrument's symbol.
  virtual std::string symbol_alias() const = 0;
  virtual bool is_trading() const = 0;
  // The integer 0 for a bar without volume, else a float.
  virtual host::Value avg_price() const = 0;
  virtual bool is_st() const = 0;
  virtual bool is_paused() const = 0;
  virtual double mavg(int64_t intervals, const std::string& frequency = "1d") const = 0;
  // The integer 0 when the window's volume sums to 0, else a float.
  virtual host::Value vwap(int64_t intervals, const std::string& frequency = "1d") const = 0;
  // The bar's text form; a bar has no other.
  virtual std::string repr() const = 0;
};

using BarPtr = std::shared_ptr<const AbstractBar>;

// A bar handed out for reading only. A bar of the map's cache is lent without touching
// its reference count and stays valid until the map's time moves; any other bar (a NaN
// bar made for the lookup) is held by the reference itself.
class BarRef {
 public:
  explicit BarRef(const AbstractBar& lent) : bar_(&lent) {}
  explicit BarRef(BarPtr held) : held_(std::move(held)), bar_(held_.get()) {}

  const AbstractBar& operator*() const { return *bar_; }
  const AbstractBar* operator->() const { return bar_; }

 private:
  BarPtr held_;
  const AbstractBar* bar_;
};

// The bar_dict of strategy callbacks: an instrument's bar at the run's current bar time.
class BarMap {
 public:
  virtual ~BarMap() = default;

  // Moves the map to `dt`, kept as given, bar name included.
  virtual void update_dt(std::optional<BarTime> dt) = 0;
  // None before the first update_dt.
  virtual const std::optional<BarTime>& dt() const = 0;
  virtual BarPtr operator[](std::string_view key) const = 0;
  // The bar of `key` as the lookup above finds it, for a caller that reads it at once.
  virtual BarRef borrow(std::string_view key) const { return BarRef((*this)[key]); }
};

}  // namespace ztquant
