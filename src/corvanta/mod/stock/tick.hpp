// One tick of one instrument as a strategy sees it: a read-only view over a tick record
// with five levels of bids and asks, falling back to the daily bar for the previous
// close and the price limits.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/bar.hpp"
#include "ztquant/record.hpp"

namespace corvanta::mod::stock {

class TickObject {
 public:
  // An attribute read by name: a plain value, or the daily bar (null for none).
  using Attribute = std::variant<host::Value, ztquant::BarPtr>;

  // Fails with a TypeError for a null record.
  TickObject(std::string order_book_id, std::shared_ptr<const ztquant::Record> tick);

  // The instrument's daily bar at the run's current calendar time, asked anew each read.
  ztquant::BarPtr daily_bar() const;
  const std::string& order_book_id() const { return _order_book_id; }
  host::Timestamp datetime() const;
  double open() const { return plain(ztquant::Field::open); }
  // Always the close.
  double last() const { return plain(ztquant::Field::close); }
  double high() const { return plain(ztquant::Field::high); }
  double low() const { return plain(ztquant::Field::low); }
  double close() const { return plain(ztquant::Field::close); }
  // NaN when zero or unknown.
  double prev_close() const { return fallback(ztquant::Field::prev_close).to_double(); }
  double volume() const { return plain(ztquant::Field::volume); }
  double turnover() const { return plain(ztquant::Field::turnover); }
  double open_interest() const { return plain(ztquant::Field::open_interest); }
  double prev_settlement() const { return plain(ztquant::Field::prev_settlement); }
  double b1() const { return plain(ztquant::Field::b1_p); }
  double b2() const { return plain(ztquant::Field::b2_p); }
  double b3() const { return plain(ztquant::Field::b3_p); }
  double b4() const { return plain(ztquant::Field::b4_p); }
  double b5() const { return plain(ztquant::Field::b5_p); }
  double b1_v() const { return plain(ztquant::Field::b1_v); }
  double b2_v() const { return plain(ztquant::Field::b2_v); }
  double b3_v() const { return plain(ztquant::Field::b3_v); }
  double b4_v() const { return plain(ztquant::Field::b4_v); }
  double b5_v() const { return plain(ztquant::Field::b5_v); }
  double a1() const { return plain(ztquant::Field::a1_p); }
  double a2() const { return plain(ztquant::Field::a2_p); }
  double a3() const { return plain(ztquant::Field::a3_p); }
  double a4() const { return plain(ztquant::Field::a4_p); }
  double a5() const { return plain(ztquant::Field::a5_p); }
  double a1_v() const { return plain(ztquant::Field::a1_v); }
  double a2_v() const { return plain(ztquant::Field::a2_v); }
  double a3_v() const { return plain(ztquant::Field::a3_v); }
  double a4_v() const { return plain(ztquant::Field::a4_v); }
  double a5_v() const { return plain(ztquant::Field::a5_v); }
  // NaN when zero or unknown.
  double high_limit() const { return fallback(ztquant::Field::high_limit).to_double(); }
  double low_limit() const { return fallback(ztquant::Field::low_limit).to_double(); }

  // The attribute of that name ("b1" for the best bid); fails with an AttributeError
  // for a name that is no attribute, record keys such as "b1_p" included.
  Attribute operator[](std::string_view key) const;
  // "Tick(a1: ..., volume: ...)": every attribute in name order, as plain text.
  std::string repr() const;

 private:
  double plain(ztquant::Field field) const { return _tick->at(field).to_double(); }
  // The stored value, else the daily bar's, as NaN when false.
  host::Value fallback(ztquant::Field field) const;

  struct NamedAttribute;
  // In name order, as the text form lists them.
  static const std::vector<NamedAttribute>& attributes();

  std::string _order_book_id;
  std::shared_ptr<const ztquant::Record> _tick;
};

}  // namespace corvanta::mod::stock
