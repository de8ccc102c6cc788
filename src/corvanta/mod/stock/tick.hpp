// One tick of one instrument as a strategy sees it: a read-only view over a tick record
// with five levels of bids and asks, falling back to the daily bar for the previous
// close and the price limits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/bar.hpp"
#include "ztquant/record.hpp"
#include "ztquant/tick_view.hpp"

namespace corvanta::mod::stock {

// Fields read as the record holds them: a None reads as none, as the item lookup shows it.
// TICK events carry it as the engine's tick view.
class TickObject : public ztquant::AbstractTick {
 public:
  // An attribute read by name: a plain value, the tick's time (none for NaT), or the
  // daily bar (null for none).
  using Attribute = std::variant<host::Value, std::optional<host::Timestamp>, ztquant::BarPtr>;

  // Fails with a TypeError for a null record.
  TickObject(std::string order_book_id, std::shared_ptr<const ztquant::Record> tick);

  // The instrument's daily bar at the run's current calendar time, asked anew each read.
  ztquant::BarPtr daily_bar() const;
  const std::string& order_book_id() const override { return order_book_id_; }
  // None for a tick whose time is no time (NaT).
  std::optional<host::Timestamp> datetime() const;
  std::optional<double> open() const { return stored(ztquant::Field::open); }
  // Always the close.
  std::optional<double> last() const override { return stored(ztquant::Field::close); }
  std::optional<double> high() const { return stored(ztquant::Field::high); }
  std::optional<double> low() const { return stored(ztquant::Field::low); }
  std::optional<double> close() const { return stored(ztquant::Field::close); }
  // NaN when false (zero, None) or absent from the daily bar; fails with an AttributeError
  // when the record lacks it and there is no daily bar.
  double prev_close() const { return fallback(ztquant::Field::prev_close).to_double(); }
  std::optional<double> volume() const { return stored(ztquant::Field::volume); }
  std::optional<double> turnover() const { return stored(ztquant::Field::turnover); }
  std::optional<double> open_interest() const { return stored(ztquant::Field::open_interest); }
  std::optional<double> prev_settlement() const { return stored(ztquant::Field::prev_settlement); }
  std::optional<double> b1() const { return stored(ztquant::Field::b1_p); }
  std::optional<double> b2() const { return stored(ztquant::Field::b2_p); }
  std::optional<double> b3() const { return stored(ztquant::Field::b3_p); }
  std::optional<double> b4() const { return stored(ztquant::Field::b4_p); }
  std::optional<double> b5() const { return stored(ztquant::Field::b5_p); }
  std::optional<double> b1_v() const { return stored(ztquant::Field::b1_v); }
  std::optional<double> b2_v() const { return stored(ztquant::Field::b2_v); }
  std::optional<double> b3_v() const { return stored(ztquant::Field::b3_v); }
  std::optional<double> b4_v() const { return stored(ztquant::Field::b4_v); }
  std::optional<double> b5_v() const { return stored(ztquant::Field::b5_v); }
  std::optional<double> a1() const { return stored(ztquant::Field::a1_p); }
  std::optional<double> a2() const { return stored(ztquant::Field::a2_p); }
  std::optional<double> a3() const { return stored(ztquant::Field::a3_p); }
  std::optional<double> a4() const { return stored(ztquant::Field::a4_p); }
  std::optional<double> a5() const { return stored(ztquant::Field::a5_p); }
  std::optional<double> a1_v() const { return stored(ztquant::Field::a1_v); }
  std::optional<double> a2_v() const { return stored(ztquant::Field::a2_v); }
  std::optional<double> a3_v() const { return stored(ztquant::Field::a3_v); }
  std::optional<double> a4_v() const { return stored(ztquant::Field::a4_v); }
  std::optional<double> a5_v() const { return stored(ztquant::Field::a5_v); }
  // As prev_close.
  double high_limit() const { return fallback(ztquant::Field::high_limit).to_double(); }
  double low_limit() const { return fallback(ztquant::Field::low_limit).to_double(); }

  // The attribute of that name ("b1" for the best bid); fails with an AttributeError
  // for a name that is no attribute, record keys such as "b1_p" included.
  Attribute operator[](std::string_view key) const;
  // "Tick(a1: ..., volume: ...)": every attribute in name order, as plain text.
  std::string repr() const;

 private:
  std::optional<double> stored(ztquant::Field field) const;
  // The stored value, else the daily bar's, as NaN when false. Fails with an
  // AttributeError when the record lacks it and the proxy has no daily bar.
  host::Value fallback(ztquant::Field field) const;

  struct NamedAttribute;
  // In name order, as the text form lists them.
  static const std::vector<NamedAttribute>& attributes();

  std::string order_book_id_;
  std::shared_ptr<const ztquant::Record> tick_;
};

}  // namespace corvanta::mod::stock
