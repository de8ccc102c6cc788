#include "corvanta/mod/stock/account_model/stock_account.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/position_model/sharebook.hpp"
#include "support/fake_env.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/events.hpp"

namespace {

using corvanta::mod::stock::account_model::stock_position_model;
using corvanta::mod::stock::account_model::StockAccount;
using corvanta::mod::stock::position_model::ShareBook;
using test_support::FakeDataProxy;
using ztquant::EVENT;

const std::string kStockA = "600000.SH";
const std::string kStockB = "000001.SZ";
constexpr double kCash = 5000;

host::Timestamp january(int day) { return host::Timestamp::of(2024, 1, day); }

// The day end, when holders of record are booked, or the start of a day, when the
// receivable is paid and shares split.
enum class Moment { DAY_END, DAY_START };

struct Holding {
  std::string order_book_id;
  int64_t quantity;
  double avg_price;
};

struct Figures {
  std::string order_book_id;
  int64_t quantity;
  double avg_price;
  double last_price;
};

struct Step {
  Moment moment;
  int day;  // of January 2024
  // The board's close prices at a day end.
  std::map<std::string, double> closes;
  double total_cash;
  // None while nothing is receivable.
  std::optional<double> dividend_receivable;
  double total_value;
  // Every position the account holds after the step.
  std::vector<Figures> positions;
};

struct Case {
  std::string name;
  std::vector<Holding> holdings;
  std::map<FakeDataProxy::DatedKey, double> dividends;  // by book-closure date
  std::map<FakeDataProxy::DatedKey, double> splits;     // by ex-date
  bool data_proxy;
  std::vector<Step> steps;
};

// Every case starts with 5000 in cash, and every price below is a binary fraction, so
// the hand-worked figures are exact.
std::vector<Case> cases() {
  return {
      {"a dividend is receivable at its book-closure date and paid at the next start of day",
       {{kStockA, 1000, 8.0}},
       {{{kStockA, january(2)}, 0.5}},
       {},
       true,
       {// 1000 × 0.5 = 500 receivable; avg 8 − 0.5 = 7.5, last 10 − 0.5 = 9.5;
        // total 5000 + 1000 × 9.5 + 500 = 15000, as at a close of 10 without it.
        {Moment::DAY_END, 2, {{kStockA, 10.0}}, kCash, 500.0, 15000.0, {{kStockA, 1000, 7.5, 9.5}}},
        // 5000 + 500 in cash, nothing receivable; 5500 + 9500 = 15000.
        {Moment::DAY_START, 3, {}, 5500.0, std::nullopt, 15000.0, {{kStockA, 1000, 7.5, 9.5}}},
        // No dividend on the 3rd, and the paid one is not paid again on the 4th.
        {Moment::DAY_END, 3, {{kStockA, 9.5}}, 5500.0, std::nullopt, 15000.0, {{kStockA, 1000, 7.5, 9.5}}},
        {Moment::DAY_START, 4, {}, 5500.0, std::nullopt, 15000.0, {{kStockA, 1000, 7.5, 9.5}}}}},
      {"the dividends of several holdings add up",
       {{kStockA, 1000, 8.0}, {kStockB, 200, 20.0}},
       {{{kStockA, january(2)}, 0.5}, {{kStockB, january(2)}, 1.25}},
       {},
       true,
       {// 1000 × 0.5 + 200 × 1.25 = 500 + 250 = 750; 20 − 1.25 = 18.75, 25 − 1.25 = 23.75;
        // total 5000 + 9500 + 200 × 23.75 + 750 = 5000 + 9500 + 4750 + 750 = 20000.
        {Moment::DAY_END,
         2,
         {{kStockA, 10.0}, {kStockB, 25.0}},
         kCash,
         750.0,
         20000.0,
         {{kStockA, 1000, 7.5, 9.5}, {kStockB, 200, 18.75, 23.75}}},
        {Moment::DAY_START,
         3,
         {},
         5750.0,
         std::nullopt,
         20000.0,
         {{kStockA, 1000, 7.5, 9.5}, {kStockB, 200, 18.75, 23.75}}}}},
      {"a position of no shares books no dividend",
       {{kStockA, 0, 0.0}},
       {{{kStockA, january(2)}, 0.5}},
       {},
       true,
       {// The close is the last price, unreduced; the total is the cash alone.
        {Moment::DAY_END, 2, {{kStockA, 10.0}}, kCash, std::nullopt, kCash, {{kStockA, 0, 0.0, 10.0}}},
        {Moment::DAY_START, 3, {}, kCash, std::nullopt, kCash, {{kStockA, 0, 0.0, 10.0}}}}},
      {"no dividend of the held stock on the day books nothing",
       // One of the held stock on another day, one of a stock not held on the day.
       {{kStockA, 1000, 8.0}},
       {{{kStockA, january(3)}, 0.5}, {{kStockB, january(2)}, 0.5}},
       {},
       true,
       {// 5000 + 1000 × 10 = 15000; no position is made for the stock not held.
        {Moment::DAY_END, 2, {{kStockA, 10.0}}, kCash, std::nullopt, 15000.0, {{kStockA, 1000, 8.0, 10.0}}},
        {Moment::DAY_START, 3, {}, kCash, std::nullopt, 15000.0, {{kStockA, 1000, 8.0, 10.0}}}}},
      {"a split on its ex-date multiplies the shares at the start of the day",
       {{kStockA, 1000, 8.0}},
       {},
       {{{kStockA, january(3)}, 2.0}},
       true,
       {{Moment::DAY_END, 2, {{kStockA, 10.0}}, kCash, std::nullopt, 15000.0, {{kStockA, 1000, 8.0, 10.0}}},
        // 1000 × 2 = 2000 shares; avg 8 / 2 = 4, last 10 / 2 = 5; 5000 + 2000 × 5 = 15000.
        {Moment::DAY_START, 3, {}, kCash, std::nullopt, 15000.0, {{kStockA, 2000, 4.0, 5.0}}}}},
      {"a split of a stock not held changes nothing",
       // An empty position of the stock, and a stock the account has no position of.
       {{kStockA, 0, 0.0}},
       {},
       {{{kStockA, january(3)}, 2.0}, {{kStockB, january(3)}, 2.0}},
       true,
       {{Moment::DAY_END, 2, {{kStockA, 10.0}}, kCash, std::nullopt, kCash, {{kStockA, 0, 0.0, 10.0}}},
        {Moment::DAY_START, 3, {}, kCash, std::nullopt, kCash, {{kStockA, 0, 0.0, 10.0}}}}},
      {"a dividend, then a split on the next day",
       {{kStockA, 1000, 8.0}},
       {{{kStockA, january(2)}, 0.5}},
       {{{kStockA, january(3)}, 2.0}},
       true,
       {{Moment::DAY_END, 2, {{kStockA, 10.0}}, kCash, 500.0, 15000.0, {{kStockA, 1000, 7.5, 9.5}}},
        // Paid 500; 2000 shares at avg 7.5 / 2 = 3.75, last 9.5 / 2 = 4.75;
        // 5500 + 2000 × 4.75 = 5500 + 9500 = 15000.
        {Moment::DAY_START, 3, {}, 5500.0, std::nullopt, 15000.0, {{kStockA, 2000, 3.75, 4.75}}}}},
      {"a split, then a dividend on the split shares the same day",
       {{kStockA, 1000, 8.0}},
       {{{kStockA, january(3)}, 0.25}},
       {{{kStockA, january(3)}, 2.0}},
       true,
       {{Moment::DAY_END, 2, {{kStockA, 10.0}}, kCash, std::nullopt, 15000.0, {{kStockA, 1000, 8.0, 10.0}}},
        {Moment::DAY_START, 3, {}, kCash, std::nullopt, 15000.0, {{kStockA, 2000, 4.0, 5.0}}},
        // 2000 × 0.25 = 500, on the shares held at the close; avg 4 − 0.25 = 3.75,
        // last 5 − 0.25 = 4.75; 5000 + 2000 × 4.75 + 500 = 15000.
        {Moment::DAY_END, 3, {{kStockA, 5.0}}, kCash, 500.0, 15000.0, {{kStockA, 2000, 3.75, 4.75}}},
        {Moment::DAY_START, 4, {}, 5500.0, std::nullopt, 15000.0, {{kStockA, 2000, 3.75, 4.75}}}}},
      {"a run without a data proxy books no corporate action",
       {{kStockA, 1000, 8.0}},
       {{{kStockA, january(2)}, 0.5}},
       {{{kStockA, january(3)}, 2.0}},
       false,
       {{Moment::DAY_END, 2, {{kStockA, 10.0}}, kCash, std::nullopt, 15000.0, {{kStockA, 1000, 8.0, 10.0}}},
        {Moment::DAY_START, 3, {}, kCash, std::nullopt, 15000.0, {{kStockA, 1000, 8.0, 10.0}}}}},
  };
}

// The account as the model registry makes it, subscribed to the run's day end and start
// of day, over the system's own stock positions.
std::shared_ptr<StockAccount> make_account(const std::vector<Holding>& holdings) {
  auto made = StockAccount::model()(kCash, stock_position_model<ShareBook>()());
  auto account = std::dynamic_pointer_cast<StockAccount>(made);
  for (const Holding& holding : holdings) {
    account->stock_positions()
        .typed()
        .get_or_create(holding.order_book_id)
        .set_holding(holding.quantity, holding.avg_price);
  }
  return account;
}

// Day ends at 15:00 and starts at 09:00, so that the account's dates are the calendar
// day's, not its time.
void publish(test_support::FakeEnv& run, const Step& step) {
  for (const auto& [order_book_id, close] : step.closes) run.board->close[order_book_id] = close;
  const bool day_end = step.moment == Moment::DAY_END;
  const host::Timestamp at = host::Timestamp::of(2024, 1, step.day, day_end ? 15 : 9);
  run.env.calendar_dt = at;
  run.env.trading_dt = at;
  ztquant::Event event(day_end ? EVENT::SETTLEMENT : EVENT::PRE_BEFORE_TRADING, at, at);
  run.env.event_bus.publish_event(event);
}

void expect_figures(StockAccount& account, const Step& step) {
  EXPECT_DOUBLE_EQ(account.total_cash(), step.total_cash);
  EXPECT_DOUBLE_EQ(*account.dividend_receivable(), step.dividend_receivable.value_or(0.0));
  const host::Value state = account.get_state();
  if (step.dividend_receivable) {
    EXPECT_DOUBLE_EQ(host::Number::real_of(state.at("dividend_receivable")), *step.dividend_receivable);
  } else {
    EXPECT_TRUE(state.at("dividend_receivable").is_none()) << state.py_repr();
  }
  EXPECT_DOUBLE_EQ(account.total_value(), step.total_value);
  const auto& positions = account.stock_positions().typed();
  EXPECT_EQ(positions.size(), step.positions.size());
  for (const Figures& expected : step.positions) {
    SCOPED_TRACE(expected.order_book_id);
    ASSERT_TRUE(positions.contains(expected.order_book_id));
    const auto& book = dynamic_cast<const ShareBook&>(positions.at(expected.order_book_id).base());
    EXPECT_EQ(book.quantity(), host::Number(expected.quantity));
    EXPECT_DOUBLE_EQ(book.avg_price(), expected.avg_price);
    EXPECT_DOUBLE_EQ(book.last_price(), expected.last_price);
  }
}

TEST(StockAccountCorporateActions, BooksDividendsAtTheDayEndAndSplitsAtTheDayStart) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    test_support::FakeEnv run({.frequency = "1d", .price_board = true});
    run.proxy->dividends = c.dividends;
    run.proxy->splits = c.splits;
    if (!c.data_proxy) run.env.data_proxy.reset();
    std::shared_ptr<StockAccount> account = make_account(c.holdings);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(testing::Message() << (step.moment == Moment::DAY_END ? "day end" : "day start") << " of "
                                      << step.day << " January");
      publish(run, step);
      expect_figures(*account, step);
    }
    // The positions are asked only on a day on which some instrument has a record.
    auto has_day = [](const auto& records, host::Timestamp day) {
      return std::any_of(records.begin(), records.end(), [&](const auto& entry) { return entry.first.second == day; });
    };
    for (const auto& call : run.proxy->split_calls) EXPECT_TRUE(has_day(c.splits, call.second)) << call.first;
    for (const auto& call : run.proxy->dividend_calls) EXPECT_TRUE(has_day(c.dividends, call.second)) << call.first;
  }
}

// A record is restored whole or not at all: a position's record that fails, after another
// that would restore, leaves the cash, the receivable and every position as they were.
TEST(StockAccountState, ARecordThatFailsToRestoreLeavesTheAccountAsItWas) {
  test_support::FakeEnv run({.frequency = "1d", .price_board = true});
  std::shared_ptr<StockAccount> account = make_account({{kStockA, 1000, 8.0}});
  const std::string before = account->get_state().py_repr();
  host::Value state = make_account({{kStockA, 300, 9.0}, {kStockB, 200, 20.0}})->get_state();
  state["total_cash"] = 123.0;
  state["dividend_receivable"] = 77.0;
  const host::Value good = state;
  state["positions"][kStockB]["order_book_id"] = "999999.SZ";
  EXPECT_ANY_THROW(account->set_state(state));
  EXPECT_EQ(account->get_state().py_repr(), before);
  EXPECT_EQ(account->stock_positions().typed().size(), 1u);
  account->set_state(good);
  EXPECT_EQ(account->get_state().py_repr(), good.py_repr());
}

}  // namespace
