// The package's stock account: cash, frozen cash and stock positions; it books stock
// fills (price and fees out of or into cash), settles the positions at the day end and
// keeps its state record. The benchmark account builds on it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/number.hpp"
#include "host/text_map.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/abstract_order.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/account.hpp"
#include "ztquant/base_position.hpp"
#include "ztquant/events.hpp"
#include "ztquant/model_registry.hpp"

namespace corvanta::mod::stock::account_model {

// What the stock account asks of a stock position model.
class StockPosition {
 public:
  virtual ~StockPosition() = default;
  virtual const ztquant::BasePosition& base() const = 0;
  virtual host::Number held_quantity() const = 0;
  virtual host::Number sellable_quantity() const = 0;
  // What is sellable once today's purchases become sellable at the next day's start.
  virtual host::Number sellable_next_day() const = 0;
  virtual double position_market_value() const = 0;
  virtual double position_transaction_cost() const = 0;
  virtual void book_trade(const ztquant::AbstractTrade& trade) = 0;
  virtual void settle(const ztquant::Event& event) = 0;
  // The last price as the event leaves it: none after the start of the day, the bar's
  // price at a bar when the bar has one.
  virtual void update_last_price(const ztquant::Event& event) = 0;
  virtual void order_pending_new(const ztquant::AbstractOrder& order) = 0;
  virtual void order_closed(const ztquant::AbstractOrder& order) = 0;
  // The benchmark account's direct purchase: `_quantity` and `_avg_price` only.
  virtual void set_holding(host::Number quantity, double avg_price) = 0;
  // The five fields the real-time account synchronisation writes directly when it copies a
  // real stock account: `_quantity`, `_avg_price`, `_non_closable`, `_frozen` and
  // `_transaction_cost`; the position's other state stays.
  struct Holding {
    host::Number quantity;
    double avg_price = 0.0;
    host::Number non_closable;
    host::Number frozen;
    double transaction_cost = 0.0;
  };
  virtual void sync_fields(const Holding& holding) = 0;
  virtual host::Value position_state() const = 0;
  virtual void restore_position_state(const host::Value& state) = 0;
  // Corporate actions: each share becomes `shares` shares; a cash dividend leaves the
  // position's prices.
  virtual void split(double shares) = 0;
  virtual void dividend(double cash_per_share) = 0;
  // Whether the account turns a holding of a de-listed stock into cash at its last price.
  virtual bool cash_return_by_stock_delisted() const = 0;
};

// A position model's class seen as a StockPosition: it is the position itself. The day's
// settlement reads every position through this face first: the two bases in this order
// put its table of functions beside the book's fields, in the position's first lines.
template <class Book>
class alignas(64) StockPositionOf final : public StockPosition, public Book {
 public:
  explicit StockPositionOf(const std::string& order_book_id) : Book(order_book_id) {}

  const ztquant::BasePosition& base() const override { return *this; }
  host::Number held_quantity() const override { return Book::quantity(); }
  host::Number sellable_quantity() const override { return Book::sellable(); }
  host::Number sellable_next_day() const override { return Book::sellable_next_day(); }
  double position_market_value() const override { return Book::market_value(); }
  double position_transaction_cost() const override { return Book::transaction_cost(); }
  void book_trade(const ztquant::AbstractTrade& trade) override { Book::apply_trade(trade); }
  // The day's close becomes the last price, then the day's purchases become sellable.
  void settle(const ztquant::Event& event) override {
    Book::update_last_price(&event);
    Book::apply_settlement();
  }
  void update_last_price(const ztquant::Event& event) override { Book::update_last_price(&event); }
  void order_pending_new(const ztquant::AbstractOrder& order) override { Book::on_order_pending_new(order); }
  void order_closed(const ztquant::AbstractOrder& order) override { Book::on_order_cancel(order); }
  void set_holding(host::Number quantity, double avg_price) override {
    auto holding = Book::holding();
    holding.quantity = quantity;
    holding.avg_price = avg_price;
    Book::sync_fields(holding);
  }
  void sync_fields(const Holding& holding) override { Book::sync_fields(holding); }
  host::Value position_state() const override { return Book::get_state(); }
  void restore_position_state(const host::Value& state) override { Book::set_state(state); }
  void split(double shares) override { Book::apply_split(host::Number(shares)); }
  void dividend(double cash_per_share) override { Book::apply_dividend(cash_per_share); }
  bool cash_return_by_stock_delisted() const override { return Book::kCashReturnByStockDelisted; }
};

using StockPositions = ztquant::TypedPositions<StockPosition>;

// The position model of `Book` for the model registry.
template <class Book>
ztquant::PositionModel stock_position_model() {
  return [] {
    return std::make_unique<StockPositions>([](const std::string& order_book_id) -> std::unique_ptr<StockPosition> {
      return std::make_unique<StockPositionOf<Book>>(order_book_id);
    });
  };
}

class StockAccount : public ztquant::Account {
 public:
  // `backward_trade_set` holds the ids of trades booked before a resume, which a
  // replayed fill must not book again; `dividend_receivable` the cash of dividends
  // declared and not yet paid.
  StockAccount(double total_cash, std::unique_ptr<StockPositions> positions, std::set<int64_t> backward_trade_set = {},
               std::optional<double> dividend_receivable = std::nullopt);

  // The model registry's account model of stock accounts: built and subscribed.
  static ztquant::AccountModel model();

  double total_value() const override;
  double market_value() const override;
  double transaction_cost() const override;
  std::optional<double> dividend_receivable() const override { return dividend_receivable_.value_or(0.0); }
  const ztquant::AccountPositions& positions() const override { return *positions_; }
  StockPositions& stock_positions() { return *positions_; }

  // A positive quantity buys, a negative one sells; a target order trades the
  // difference to the quantity held. A purchase is brought down to whole round lots of
  // the instrument; a sale is placed as asked, so that it may end an odd holding.
  std::vector<std::shared_ptr<ztquant::AbstractOrder>> order(const std::string& order_book_id, double quantity,
                                                             const ztquant::PriceStyle& style, bool target) override;

  // The real-time account synchronisation's cash: `_total_cash` and `_frozen_cash` as
  // given. The frozen cash counts as held by orders this account did not see placed, as a
  // restored state's does, so that a purchase placed here before gives back only what it
  // holds itself when it ends.
  void sync_cash(double total_cash, double frozen_cash);
  // The synchronisation's removal of a position the real account does not hold.
  void drop_position(const std::string& order_book_id);

  // {"positions": {code: record}, "total_cash", "frozen_cash", "dividend_receivable",
  // "backward_trade_set"}.
  host::Value get_state() const override;
  // Positions named in the record are restored (made first when new); others stay. A
  // record that fails to restore leaves the account as it was.
  void set_state(const host::Value& state) override;

  ztquant::DEFAULT_ACCOUNT_TYPE account_type() const override { return ztquant::DEFAULT_ACCOUNT_TYPE::STOCK; }
  // A purchase of no whole number of round lots; a sale of more than is sellable, now
  // or, for an order that fills on the next trading day, at that day's start.
  std::optional<std::string> refuse_order(const ztquant::EngineOrder& order, bool fills_next_day) const override;
  std::optional<std::string> refuse_to_wait(const ztquant::EngineOrder& order) const override;
  // A purchase beyond the cash or the count a position keeps; a sale of more than is
  // sellable when it fills.
  std::optional<std::string> refuse_fill(const ztquant::EngineOrder& order, double price, host::Number quantity,
                                         const ztquant::Fees& fees) const override;
  host::Number close_today_amount(const ztquant::EngineOrder&, host::Number) const override { return 0; }

  // Also subscribes to the step after the start of the day (POST_BEFORE_TRADING) and, in
  // runs of bars shorter than a day, to every bar.
  void register_event() override;
  // The day end settles the positions, then books the cash dividends of the day's
  // holders of record and turns the holdings of the stocks de-listed by the day into
  // cash; the start of a day pays what is receivable and splits shares.
  void on_settlement(ztquant::Event& event) override;
  void before_trading(ztquant::Event& event) override;
  // Each position's last price as the event leaves it. Once the day has begun the
  // positions forget the last close, so that their values during the day read the price
  // board's last prices. At a bar each keeps the bar's price, when there is one: the
  // settlement of a minute run comes after the day's last bar, at a time of no bar, and
  // values the positions at their last known price. In a daily run the day's one bar is
  // still the board's at the settlement, whose close the settlement keeps: there the bars
  // need not be followed.
  void update_last_prices(ztquant::Event& event);
  // Whether the run's bars are shorter than a day, so that the positions follow them.
  static bool follows_bars();

  void on_order_pending_new(const ztquant::EngineOrder& order) override;
  void on_order_closed(const ztquant::EngineOrder& order) override;
  void on_trade(const ztquant::AbstractTrade& trade, const ztquant::EngineOrder& order) override;

 protected:
  std::string_view class_name() const override { return "StockAccount"; }

  void book_dividends(host::Timestamp book_date);
  void book_splits(host::Timestamp ex_date);
  // A stock is listed up to its de-listing date, whose settlement, or the first after it,
  // is its last: where its position says so (cash_return_by_stock_delisted), its shares
  // become cash at their last price, the close of its last day of trading, without fees;
  // its waiting orders are cancelled and its position goes. The account's total value
  // stays what the settlement left it. A holding that never had a price stays.
  void return_delisted_cash(host::Timestamp day);

  // `_positions`
  std::unique_ptr<StockPositions> positions_;
  std::set<int64_t> backward_trade_set_;
  std::optional<double> dividend_receivable_;

 private:
  // What each open purchase holds, by order id, and what a restored state held for orders
  // this account did not see placed: the frozen cash is their sum, kept as it changes and
  // summed afresh when an amount that outweighed the rest leaves it, so that an order that
  // ends gives back exactly what it held, however large it was beside the others.
  void hold(const ztquant::EngineOrder& order, double amount);
  void release(const ztquant::EngineOrder& order, double amount);
  void sum_held();
  // The position of `order_book_id`; none when the account has never held it.
  const StockPosition* find(const std::string& order_book_id) const;
  // The round lot that purchases of `order_book_id` are made in, read from its record once
  // while the run's instrument port names the same instrument list, and at every order
  // from a port that names none.
  double round_lot(const std::string& order_book_id) const;
  // The cash `order` may spend: the free cash with what the order itself holds.
  double free_for(const ztquant::EngineOrder& order) const;
  // The instruments of the purchases that wait.
  std::set<std::string> waiting_purchases() const;
  struct Held {
    double amount;
    std::string order_book_id;
  };
  std::map<int64_t, Held> held_by_order_;
  // The de-listing date of each position, by its place among the positions, read from
  // its record once while the run's instrument port names the same instrument list
  // (`de_listing_stamp_`): the day end looks at every held position, and most of them
  // are never de-listed. Positions are only added at the end, until one is dropped.
  std::vector<std::optional<host::Timestamp>> de_listing_;
  std::shared_ptr<const void> de_listing_stamp_;
  double held_before_ = 0.0;
  // The largest the running sum has been since it was last summed afresh.
  double summed_peak_ = 0.0;
  // The round lots read so far, from the instrument list `round_lots_stamp_`.
  mutable std::shared_ptr<const void> round_lots_stamp_;
  mutable host::TextMap<double> round_lots_;
};

}  // namespace corvanta::mod::stock::account_model
