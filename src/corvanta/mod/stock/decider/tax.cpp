/*
 * Charges a stock fill its tax: get_tax unpacks the trade, and cal_tax decides from instrument
 * type and side.
 */
#include "corvanta/mod/stock/decider/tax.hpp"

namespace corvanta::mod::stock::decider {

host::Number StockTax::get_tax(const ztquant::AbstractTrade& trade) {
  return cal_tax(trade.order_book_id(), trade.last_price(), trade.last_quantity(), trade.side());
}

host::Number StockTax::cal_tax(const std::string& symbol, double price, host::Number amount,
                               std::optional<ztquant::SIDE> side) const {
  // Looked up before the side, so an unknown symbol fails on a buy too.
  if (instrument_types_.type_of(symbol) != "stock") return 0;
  if (side != ztquant::SIDE::SELL) return 0;
  // Selling 1000 at 10.0 with rate 0.001 pays 10.0.
  return price * amount.to_double() * rate;
}

}  // namespace corvanta::mod::stock::decider
