// The run's price board: the prices the trading model and the matcher need for one
// instrument at the run's current bar time, read from the bar map on every call, with
// the opening-auction and opening-bar rules read from the data source. A price the bar
// holds as None reads as NaN, the engine's price for none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ztquant/price_board.hpp"
#include "ztquant/record.hpp"

namespace corvanta::mod::stock::data {

class TickerWall : public ztquant::BarDictPriceBoard {
 public:
  double get_last_price(const std::string& order_book_id) const override;
  double get_open_price(const std::string& order_book_id) const override;
  double get_next_open(const std::string& order_book_id) const override;
  double get_close_price(const std::string& order_book_id) const override;
  double get_prev_close_price(const std::string& order_book_id) const override;
  double get_settle_price(const std::string& order_book_id) const override;
  bool is_exist_bar(const std::string& order_book_id, const std::string& frequency) const override;
  double get_limit_up(const std::string& order_book_id) const override;
  double get_limit_down(const std::string& order_book_id) const override;
  double get_a1(const std::string& order_book_id) const override;
  double get_b1(const std::string& order_book_id) const override;

 private:
  using BarRead = std::optional<double> (ztquant::AbstractBar::*)() const;

  // NaN before the first bar, else the bar's property.
  double bar_field(const std::string& order_book_id, BarRead read) const;
  double offset_bar_price(const std::string& order_book_id, host::Timestamp at, const std::string& frequency,
                          int64_t offset, const char* field) const;
  double best_quote(const std::string& order_book_id, ztquant::Field field) const;
};

}  // namespace corvanta::mod::stock::data
