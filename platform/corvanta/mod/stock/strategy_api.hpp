// The functions a strategy calls while the run calls it: orders on the stock account,
// history of one field as a view over the data proxy's window, the stock positions and
// the cash. Each works on the current run; without one, or without what it needs of the
// run, it fails with a RuntimeError that says what is missing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta/mod/stock/account_model/stock_account.hpp"
#include "ztquant/abstract_order.hpp"
#include "ztquant/positions.hpp"

namespace corvanta::mod::stock {

// The values of one field over the last bars, oldest first, read in place: no copy.
using HistoryView = std::span<const double>;

// The stock account of the run's portfolio.
account_model::StockAccount& stock_account();

// Places an order of `amount` shares of `order_book_id` on the stock account: a positive
// amount buys (in whole round lots), a negative one sells. Without `price` it is a market
// order, with it a limit order at that price. Gives the orders made; none when the
// amount is 0.
std::vector<std::shared_ptr<ztquant::AbstractOrder>> order(const std::string& order_book_id, double amount,
                                                           std::optional<double> price = std::nullopt);

// The values of `field` ("close", "volume", ...) of `order_book_id` over the last
// `bar_count` bars of `frequency` ("1d", "1m") up to the current bar, suspended days left
// out, so that averages run over days the stock traded; fewer where fewer are stored. In
// a minute run a daily window ends at the day before. Prices are adjusted for splits and
// dividends by `adjust_type`: "pre" (the default) to the price level of the current day,
// so that a window across an ex-date compares like with like; "none" as stored; "post"
// forward from the first stored bar. Any other text is a ValueError. The view stays valid
// until the next bar, or until the strategy reads the same code and field again.
HistoryView history_bars(const std::string& order_book_id, int64_t bar_count, std::string_view frequency,
                         std::string_view field, std::string_view adjust_type = "pre");

// The stock account's positions by code: find(code) gives a position (its
// held_quantity() the shares held) or null when the account has never held the code.
const ztquant::Positions<account_model::StockPosition>& positions();

// The stock account's cash.
double cash();

}  // namespace corvanta::mod::stock
