// The engine's abstract services that a run's environment holds. Subsystems derive
// their concrete classes from these and add the operations their callers need.
#pragma once

#include <string>

namespace ztquant {

class AbstractDataProxy {
 public:
  virtual ~AbstractDataProxy() = default;
};

class AbstractDataSource {
 public:
  virtual ~AbstractDataSource() = default;
};

class AbstractBroker {
 public:
  virtual ~AbstractBroker() = default;
};

// Prices of an instrument at the run's current bar time; NaN where none is known.
class AbstractPriceBoard {
 public:
  virtual ~AbstractPriceBoard() = default;
  virtual double get_last_price(const std::string& order_book_id) const = 0;
  virtual double get_open_price(const std::string& order_book_id) const = 0;
  // The price an order fills at on the next open.
  virtual double get_next_open(const std::string& order_book_id) const = 0;
  virtual double get_close_price(const std::string& order_book_id) const = 0;
  virtual double get_prev_close_price(const std::string& order_book_id) const = 0;
  virtual double get_settle_price(const std::string& order_book_id) const = 0;
  virtual bool is_exist_bar(const std::string& order_book_id, const std::string& frequency) const = 0;
  virtual double get_limit_up(const std::string& order_book_id) const = 0;
  virtual double get_limit_down(const std::string& order_book_id) const = 0;
  // Best ask and best bid; 0 where none is known.
  virtual double get_a1(const std::string& order_book_id) const = 0;
  virtual double get_b1(const std::string& order_book_id) const = 0;
};

class AbstractPortfolio {
 public:
  virtual ~AbstractPortfolio() = default;
};

}  // namespace ztquant
