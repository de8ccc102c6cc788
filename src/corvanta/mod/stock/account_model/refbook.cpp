/*
 * Turns an account's cash into one benchmark holding, driven by market events. The factory builds
 * the account and subscribes it; each pre-bar or tick event then hands a price to buy_at while no
 * position exists. The position count is the only state that tells the handlers the purchase is
 * done.
 */
#include "corvanta/mod/stock/account_model/refbook.hpp"

#include <cmath>
#include <utility>

#include "host/error.hpp"
#include "host/number.hpp"
#include "ztquant/bar.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/tick_view.hpp"
#include "ztquant/utils.hpp"

namespace corvanta::mod::stock::account_model {

using ztquant::EVENT;

RefBook::RefBook(double total_cash, std::unique_ptr<StockPositions> positions, std::set<int64_t> backward_trade_set,
                 std::optional<double> dividend_receivable)
    : StockAccount(total_cash, std::move(positions), std::move(backward_trade_set), dividend_receivable),
      benchmark(ztquant::Environment::get_instance().config().at("base").at("benchmark")) {}

ztquant::AccountModel RefBook::model() {
  return [](double total_cash, std::unique_ptr<ztquant::AccountPositions> positions) {
    auto account = std::make_shared<RefBook>(total_cash, ztquant::typed_positions<StockPosition>(std::move(positions)));
    account->register_event();
    return std::shared_ptr<ztquant::AbstractAccount>(std::move(account));
  };
}

// The listeners capture a bare `this`, so the account must outlive their use by the bus.
// follows_bars is asked once, here.
void RefBook::register_event() {
  ztquant::EventBus& bus = ztquant::Environment::get_instance().event_bus;
  bus.prepend_listener(EVENT::SETTLEMENT, [this](ztquant::Event& event) { on_settlement(event); });
  bus.prepend_listener(EVENT::PRE_BEFORE_TRADING, [this](ztquant::Event& event) { before_trading(event); });
  bus.prepend_listener(EVENT::PRE_BAR, [this](const ztquant::Event& event) { on_bar(event); });
  bus.prepend_listener(EVENT::TICK, [this](const ztquant::Event& event) { on_tick(event); });
  if (follows_bars()) bus.prepend_listener(EVENT::BAR, [this](ztquant::Event& event) { update_last_prices(event); });
}

const std::string& RefBook::benchmark_code() const {
  // The bar map's own refusal of a key that is no text.
  if (!benchmark.is_str()) throw host::ValueError("invalid key {} (use order_book_id please)", benchmark.py_str());
  return benchmark.as_str();
}

void RefBook::on_bar(const ztquant::Event& event) {
  if (positions_->size() != 0) return;
  const auto* bar_dict = event.get<ztquant::BarMap>("bar_dict");
  if (bar_dict == nullptr) throw host::KeyError("'bar_dict'");
  // The borrowed bar lasts until this statement ends, which is enough because close returns its
  // number by value.
  buy_at(bar_dict->borrow(benchmark_code())->close());
}

void RefBook::on_tick(const ztquant::Event& event) {
  if (positions_->size() != 0) return;
  const auto* tick = event.get<const ztquant::AbstractTick>("tick");
  if (tick == nullptr) throw host::KeyError("'tick'");
  // A benchmark that is no text is skipped quietly here, whereas on_bar throws through
  // benchmark_code.
  if (!benchmark.is_str() || tick->order_book_id() != benchmark.as_str()) return;
  buy_at(tick->last());
}

void RefBook::buy_at(std::optional<double> price) {
  // Returning before get_or_create leaves the positions untouched, so a later event can try again.
  if (!ztquant::is_valid_price(price)) return;
  StockPosition& position = positions_->typed().get_or_create(benchmark_code());
  // Whole units, an int where one holds them: a starting cash of 1e23 buys more than an
  // int counts, which stays a whole float.
  const double units = std::trunc(total_cash_ / *price);
  position.set_holding(host::Number::count_of(units), *price);
  // The remainder stays as cash: 10000 at a price of 30 gives 333 units, costs 9990 and leaves 10.
  total_cash_ -= units * *price;
}

}  // namespace corvanta::mod::stock::account_model
