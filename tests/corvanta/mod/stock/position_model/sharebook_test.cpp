/*
 * Exercises the share holding of one instrument by feeding it fills, order events, settlements,
 * splits, dividends and restored records, then comparing the stored figures and those derived from
 * them. Changes to a book are mostly written as steps, small closures that a table of cases lists
 * in order and a loop applies to a fresh book. The fixture owns a fake environment with a clock,
 * price board, data source and accounts; a test sets these before reading a figure, since the book
 * looks them up as it goes. Many tests start from a restored baseline record and override the few
 * keys that matter to them.
 */
#include "corvanta/mod/stock/position_model/sharebook.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanta/mod/stock/model.hpp"
#include "host/error.hpp"
#include "host/number.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "support/expect_error.hpp"
#include "support/fake_env.hpp"
#include "support/fake_fills.hpp"
#include "ztquant/events.hpp"
#include "ztquant/logger.hpp"

namespace {

using corvanta::mod::stock::model::INSTRUMENT_TYPE;
using corvanta::mod::stock::position_model::ShareBook;
using host::ErrorKind;
using host::Number;
using host::Timestamp;
using test_support::FakeOrder;
using test_support::FakeTrade;
using test_support::kNoPrice;
using ztquant::EVENT;
using ztquant::SIDE;

constexpr const char* kStock = "000001.SZ";
constexpr const char* kBond = "113050.SH";

// Equal in value and in kind, int or float: the stored record shows the kind.
void expect_number(Number actual, Number expected, const std::string& what) {
  // The kind is checked apart from the value because the comparison below converts both sides to
  // double, where 100 and 100.0 look the same.
  EXPECT_EQ(actual.is_int(), expected.is_int()) << what << ": " << actual.py_repr();
  // NaN is unequal to itself, so an expected NaN needs its own test; the double comparison would
  // fail even when both sides are NaN.
  if (expected.is_float() && std::isnan(expected.to_double())) {
    EXPECT_TRUE(std::isnan(actual.to_double())) << what;
  } else {
    EXPECT_DOUBLE_EQ(actual.to_double(), expected.to_double()) << what;
  }
}

void expect_holding(const ShareBook::Holding& actual, const ShareBook::Holding& expected, const std::string& name) {
  expect_number(actual.quantity, expected.quantity, name + " quantity");
  expect_number(actual.avg_price, expected.avg_price, name + " avg_price");
  expect_number(actual.non_closable, expected.non_closable, name + " non_closable");
  expect_number(actual.frozen, expected.frozen, name + " frozen");
  expect_number(actual.transaction_cost, expected.transaction_cost, name + " transaction_cost");
}

using Step = std::function<void(ShareBook&)>;

// Builds a step that books one fill. The closure copies its arguments, so a step can sit in a case
// table and run long after this call has returned.
Step fill(SIDE side, Number quantity, double price, double fee) {
  return [=](ShareBook& book) {
    FakeTrade trade;
    // The code comes from the book that receives the fill, so the same step works for the stock
    // and the bond, and also for the unknown instrument in the failure cases.
    trade.id = book.order_book_id();
    trade.side_value = side;
    trade.quantity = quantity;
    trade.price = price;
    trade.commission_value = fee;
    book.apply_trade(trade);
  };
}
Step buy(Number quantity, double price, double fee) { return fill(SIDE::BUY, quantity, price, fee); }
Step sell(Number quantity, double price, double fee) { return fill(SIDE::SELL, quantity, price, fee); }
Step settle() {
  return [](ShareBook& book) { book.apply_settlement(); };
}
// Announces an order before any fill. For a sell this is what moves shares into frozen; a buy
// leaves the holding as it was. The order carries the stock's code whichever book receives it.
Step pending(SIDE side, Number quantity) {
  return [=](ShareBook& book) { book.on_order_pending_new(FakeOrder(kStock, side, std::nullopt, quantity)); };
}
Step rejected(SIDE side, Number quantity) {
  return [=](ShareBook& book) { book.on_order_creation_reject(FakeOrder(kStock, side, std::nullopt, quantity)); };
}
// Takes the full order size and the part already filled. The release is the difference: for 100
// ordered and 30 filled, the fill itself has used up 30 of the frozen shares and the cancel frees
// the other 70.
Step cancelled(SIDE side, Number quantity, Number filled) {
  return [=](ShareBook& book) { book.on_order_cancel(FakeOrder(kStock, side, std::nullopt, quantity, filled)); };
}
Step split(Number ratio) {
  return [=](ShareBook& book) { book.apply_split(ratio); };
}
Step dividend(double per_share) {
  return [=](ShareBook& book) { book.apply_dividend(per_share); };
}
// Comes before the buy in its case, so that the purchase never enters non_closable and is sellable
// at once.
Step t1_off() {
  return [](ShareBook& book) { book.set_stock_t1(false); };
}
// Takes over a holding with a known last price, as an outside synchronisation does.
Step holding(Number quantity, double avg_price, Number frozen, double last_price) {
  return [=](ShareBook& book) {
    // The spelling "forzen" is the key the book reads here. SynchronisationMap shows that "frozen"
    // in this map leaves the frozen quantity at 0, so correcting the spelling would silently drop
    // the reservation from the split cases.
    book.set_sharebook({{"quantity", quantity.to_value()},
                        {"avg_price", avg_price},
                        {"forzen", frozen.to_value()},
                        {"last_price", last_price}});
  };
}

class ShareBookTest : public ::testing::Test {
 protected:
  // Registers one instrument of each type, because a buy has to look its instrument up. Any other
  // code, such as 999999.XX, stays unknown and makes the buy fail.
  ShareBookTest() {
    run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", kStock}});
    run.proxy->add_instrument(INSTRUMENT_TYPE::CBOND, {{"order_book_id", kBond}});
  }

  // Returns a book restored from a baseline record with the given keys replaced. The defaults give
  // round figures: 100 shares at 10.0 with a last price of 11.0 make a profit of 100.0 and a
  // profit rate of 0.1. Many expected values below rest on these defaults, so changing one shifts
  // them.
  ShareBook restored(host::Dict overrides = {}) const {
    host::Dict record{{"order_book_id", kStock},
                      {"quantity", 100},
                      {"avg_price", 10.0},
                      {"non_closable", 0},
                      {"frozen", 0},
                      {"transaction_cost", 0.0},
                      {"positions_days", host::None},
                      {"max_profit_rate", 0.0},
                      {"last_price", 11.0}};
    for (const auto& [key, value] : overrides) record.set(key, value);
    ShareBook book(kStock);
    book.set_state(record);
    return book;
  }

  // Books are built from a code alone and never handed this object, yet their figures follow what
  // is set here. Tests change prices, time and accounts through it.
  test_support::FakeEnv run{{.data_source = true, .price_board = true, .portfolio = true}};
};

// One table row: the steps to apply and the state they should leave. The expected holding lists
// quantity, avg_price, non_closable, frozen and transaction_cost in that order, and sellable is
// compared with both sellable() and available_amount(). A row that gives no last price expects
// NaN.
struct BookingCase {
  std::string name;
  std::string code;
  std::vector<Step> steps;
  ShareBook::Holding expected;
  Number sellable;
  double last_price = kNoPrice;
};

TEST_F(ShareBookTest, BookingExamples) {
  // A split multiplies share counts and divides prices. With ratio 1.5, 103 shares become 154.5
  // and round to 154, while 105 become 157.5 and round to 158. The average goes from 12.0 to 8.0
  // and the last price from 13.5 to 9.0. Frozen is not rounded back to an int: 10 becomes 15.0,
  // which makes sellable the float 139.0. The whole ratio 2 keeps every count an int.
  const std::vector<BookingCase> cases{
      {"buy folds the fee into the average", kStock, {buy(100, 10.0, 25)}, {100, 10.25, 100, 0, 25.0}, 0},
      {"second buy", kStock, {buy(100, 10.0, 25), buy(100, 12.0, 25)}, {200, 11.25, 200, 0, 50.0}, 0},
      {"settlement makes purchases sellable", kStock, {buy(100, 10.0, 25), settle()}, {100, 10.25, 0, 0, 25.0}, 100},
      {"partial sell raises the average of the rest",
       kStock,
       {buy(100, 10.0, 25), buy(100, 12.0, 25), settle(), pending(SIDE::SELL, 100), sell(100, 13.0, 25)},
       {100, 11.5, 0, 0, 75.0},
       100},
      {"selling every share keeps the fee total",
       kStock,
       {buy(100, 10.0, 25), settle(), pending(SIDE::SELL, 100), sell(100, 11.0, 5)},
       {0, 0.0, 0, 0, 30.0},
       0},
      {"convertible bond is sellable the same day",
       kBond,
       {buy(100, 100.0, 5), pending(SIDE::SELL, 100), sell(100, 101.0, 5)},
       {0, 0.0, 0, 0, 10.0},
       0},
      {"convertible bond bought today", kBond, {buy(100, 100.0, 5)}, {100, 100.05, 0, 0, 5.0}, 100},
      {"T+1 switched off", kStock, {t1_off(), buy(100, 10.0, 25)}, {100, 10.25, 0, 0, 25.0}, 100},
      {"pending sell reserves",
       kStock,
       {buy(100, 10.0, 0), settle(), pending(SIDE::SELL, 60)},
       {100, 10.0, 0, 60, 0.0},
       40},
      {"partly filled sell then cancelled releases the rest",
       kStock,
       {buy(100, 10.0, 0), settle(), pending(SIDE::SELL, 100), sell(30, 10.0, 0), cancelled(SIDE::SELL, 100, 30)},
       {70, 10.0, 0, 0, 0.0},
       70},
      {"sell rejected at creation releases it all",
       kStock,
       {buy(100, 10.0, 0), settle(), pending(SIDE::SELL, 100), rejected(SIDE::SELL, 100)},
       {100, 10.0, 0, 0, 0.0},
       100},
      {"buy order events change nothing",
       kStock,
       {pending(SIDE::BUY, 100), cancelled(SIDE::BUY, 100, 0), rejected(SIDE::BUY, 100)},
       {0, 0.0, 0, 0, 0.0},
       0},
      {"split rounds the quantity half to even",
       kStock,
       {holding(103, 12.0, 10, 13.5), split(1.5)},
       {154, 8.0, 0.0, 15.0, 0.0},
       139.0,
       9.0},
      {"split rounds a half up to the even neighbour",
       kStock,
       {holding(105, 12.0, 0, 13.5), split(1.5)},
       {158, 8.0, 0.0, 0.0, 0.0},
       158.0,
       9.0},
      {"split by a whole ratio keeps ints",
       kStock,
       {holding(100, 12.0, 10, 13.0), split(2)},
       {200, 6.0, 0, 20, 0.0},
       180,
       6.5},
      {"dividend comes off both prices",
       kStock,
       {holding(100, 10.25, 0, 11.0), dividend(0.5)},
       {100, 9.75, 0, 0, 0.0},
       100,
       10.5},
  };
  for (const BookingCase& c : cases) {
    // Each case gets its own book, so nothing carries over from the holding of the case before.
    ShareBook book(c.code);
    for (const Step& step : c.steps) step(book);
    expect_holding(book.holding(), c.expected, c.name);
    // Sellable is what remains of the quantity after non_closable and frozen: 100 shares with 60
    // reserved leave 40, and 200 bought the same day leave 0.
    expect_number(book.sellable(), c.sellable, c.name + " sellable");
    expect_number(book.available_amount(), c.sellable, c.name + " available_amount");
    if (std::isnan(c.last_price)) {
      EXPECT_TRUE(std::isnan(book.last_price())) << c.name;
    } else {
      EXPECT_DOUBLE_EQ(book.last_price(), c.last_price) << c.name;
    }
  }
}

// An empty book answers each of these figures with zero instead of failing, although it has no
// average, no price and no first fill to work from.
TEST_F(ShareBookTest, NewPosition) {
  ShareBook book(kStock);
  expect_number(book.amount(), 0, "amount");
  EXPECT_EQ(book.position_days(), 0);
  EXPECT_EQ(book.profit_rate(), 0.0);
  EXPECT_EQ(book.draw_down(), 0.0);
  EXPECT_EQ(book.type(), "STOCK");
  EXPECT_EQ(book.symbol(), kStock);
  EXPECT_EQ(ShareBook::cal_close_today_amount(100, SIDE::SELL), 0);
  // The two unknowns are stored differently: a missing price is a float NaN, a missing first fill
  // is None. Restoring depends on this, since a last price of None is refused with a TypeError.
  EXPECT_TRUE(std::isnan(book.get_state()["last_price"].as_float()));
  EXPECT_TRUE(book.get_state()["positions_days"].is_none());
}

TEST_F(ShareBookTest, CostCountsEachFeeTwice) {
  ShareBook book(kStock);
  buy(100, 10.0, 25)(book);
  // The fee is already inside the average, 10.25 times 100 being 1025, and the transaction cost of
  // 25 is added on top, which gives 1050.
  EXPECT_DOUBLE_EQ(book.cost(), 1050.0);
  // The first buy stamps the record with the environment's current calendar time, from which the
  // day count later runs.
  EXPECT_EQ(book.get_state()["positions_days"], host::Value(run.env.calendar_dt));
}

// Days are whole 24-hour spans since the first fill, not calendar dates. From 9:31 on 2 January,
// 9:30 the next morning is still 0 days and 9:31 is 1.
TEST_F(ShareBookTest, FirstFillStartsTheDayCount) {
  struct Case {
    std::vector<Timestamp> fills;
    Timestamp now;
    int64_t days;
  };
  const Timestamp first = Timestamp::of(2024, 1, 2, 9, 31);
  const std::vector<Case> cases{
      {{first}, Timestamp::of(2024, 1, 3, 9, 30), 0},
      {{first}, Timestamp::of(2024, 1, 3, 9, 31), 1},
      {{first}, Timestamp::of(2024, 1, 5, 15, 0), 3},
      // A later round trip does not move the first-fill time.
      {{first, Timestamp::of(2024, 1, 4, 10, 0)}, Timestamp::of(2024, 1, 5, 9, 31), 3},
  };
  for (const Case& c : cases) {
    ShareBook book(kStock);
    for (const Timestamp& when : c.fills) {
      // The clock has to be set before the buy, because the book takes the fill time from the
      // environment and not from the trade.
      run.env.calendar_dt = when;
      buy(100, 10.0, 0)(book);
      settle()(book);
      sell(100, 10.0, 0)(book);
    }
    // Moves the clock on to the moment of reading. In the round-trip case this is exactly 3 days
    // after the first fill but less than a day after the second, so a moved start would show as 0.
    run.env.calendar_dt = c.now;
    EXPECT_EQ(book.position_days(), c.days) << c.now.py_str();
  }
}

// A booking that throws must leave the book as it was, so figures have to be worked out before any
// of them is stored.
TEST_F(ShareBookTest, FailedBookingsChangeNothing) {
  struct Case {
    std::string name;
    std::string code;
    Step step;
    ErrorKind kind;
  };
  // Lives outside the table because the step below captures it by reference; it has to outlast the
  // loop that runs the cases.
  FakeTrade sideless;
  sideless.side_value = std::nullopt;
  // A buy of 0 shares into an empty book leaves a total of 0 to divide the cost by, hence the
  // division error. The split cases fail on the ratio: zero as a divisor, and NaN with a
  // ValueError.
  const std::vector<Case> cases{
      {"fill without a side", kStock, [&](ShareBook& book) { book.apply_trade(sideless); }, ErrorKind::ValueError},
      {"buy of nothing into an empty position", kStock, buy(0, 10.0, 5), ErrorKind::ZeroDivisionError},
      {"buy of an unknown instrument", "999999.XX", buy(100, 10.0, 5), ErrorKind::LookupError},
      {"split by zero", kStock, split(0), ErrorKind::ZeroDivisionError},
      {"split by NaN", kStock, split(kNoPrice), ErrorKind::ValueError},
  };
  for (const Case& c : cases) {
    ShareBook book(c.code);
    const ShareBook::Holding before = book.holding();
    test_support::expect_error([&] { c.step(book); }, c.kind);
    expect_holding(book.holding(), before, c.name);
    // A buy that fails must not start the day count either, so the first-fill time is checked
    // along with the holding.
    EXPECT_TRUE(book.get_state()["positions_days"].is_none()) << c.name;
  }
}

// Settlement keeps the larger of the stored peak and the current profit rate. At 13.0 the rate is
// 0.3 and replaces a peak of 0.2; at 9.0 it is -0.1, which loses to 0.0 but replaces -0.2. A peak
// can therefore be negative.
TEST_F(ShareBookTest, SettlementKeepsThePeakProfitRate) {
  struct Case {
    double peak;
    double last_price;  // 100 shares at 10.0: the profit rate is a tenth of the rise
    double expected_peak;
  };
  const std::vector<Case> cases{
      {0.2, 11.0, 0.2}, {0.2, 13.0, 0.3}, {0.1, 11.0, 0.1}, {0.0, 9.0, 0.0}, {-0.2, 9.0, -0.1}};
  for (const Case& c : cases) {
    // Starting with 100 non-closable shares lets the same call also show that settlement releases
    // them.
    ShareBook book = restored({{"max_profit_rate", c.peak}, {"last_price", c.last_price}, {"non_closable", 100}});
    book.apply_settlement();
    EXPECT_NEAR(book.max_profit_rate(), c.expected_peak, 1e-12) << c.peak << " " << c.last_price;
    expect_number(book.holding().non_closable, 0, "non_closable");
  }
}

// Draw-down is measured on value, one plus the rate, not on the rates themselves. With a peak of
// 0.2 and a current rate of 0.1 it is (1.2 - 1.1) / 1.2, or 1/12. A peak of -1.0 makes the divisor
// zero, and the answer is NaN.
TEST_F(ShareBookTest, DrawDownFromThePeak) {
  EXPECT_NEAR(restored({{"max_profit_rate", 0.2}}).draw_down(), 1.0 / 12.0, 1e-12);
  EXPECT_TRUE(std::isnan(restored({{"max_profit_rate", -1.0}}).draw_down()));
}

// The event decides which board price is taken: the last price for a bar, a tick or no event, the
// close for settlement and before trading. A NaN on the board leaves the stored price in place, so
// 10.0 survives in those rows.
TEST_F(ShareBookTest, LastPriceFollowsEvents) {
  struct Case {
    std::optional<EVENT> event;
    double stored;
    double board_last;
    double board_close;
    double expected;
  };
  const std::vector<Case> cases{
      {std::nullopt, kNoPrice, 12.0, 11.0, 12.0},      {EVENT::BAR, 10.0, 12.0, 11.0, 12.0},
      {EVENT::TICK, 10.0, 12.0, 11.0, 12.0},           {EVENT::SETTLEMENT, 10.0, 12.0, 11.0, 11.0},
      {EVENT::BEFORE_TRADING, 10.0, 12.0, 11.0, 11.0}, {EVENT::POST_BEFORE_TRADING, 10.0, 12.0, 11.0, 10.0},
      {EVENT::BAR, 10.0, kNoPrice, 11.0, 10.0},        {std::nullopt, 10.0, kNoPrice, 11.0, 10.0},
      {EVENT::SETTLEMENT, 10.0, 12.0, kNoPrice, 10.0},
  };
  for (const Case& c : cases) {
    ShareBook book = restored({{"last_price", c.stored}});
    // Set again for each case because the loop empties the last prices further down.
    run.board->last[kStock] = c.board_last;
    run.board->close[kStock] = c.board_close;
    // The event sits in an optional so that a case without one can pass a null pointer, and so
    // that the object outlives the call that receives its address.
    std::optional<ztquant::Event> event;
    if (c.event) event.emplace(*c.event);
    book.update_last_price(event ? &*event : nullptr);
    // With the board empty, last_price shows the stored price alone, or the one the
    // day's start cleared.
    run.board->last.clear();
    const std::string name = c.event ? std::string(host::name_of(*c.event)) : "no event";
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(book.last_price())) << name;
    } else {
      EXPECT_EQ(book.last_price(), c.expected) << name;
    }
  }
}

// The start of a day clears the price, and the board's gives the day's; a stock the
// board has no price for all day keeps the one the day began with, after the day's
// dividend too, rather than being valued at none.
TEST_F(ShareBookTest, AHoldingWithoutABarAllDayKeepsThePriceTheDayBeganWith) {
  ShareBook book = restored({{"quantity", 200}, {"last_price", 10.5}});
  const ztquant::Event start(EVENT::POST_BEFORE_TRADING);
  const ztquant::Event settlement(EVENT::SETTLEMENT);
  // Clears the current price but holds 10.5 back as the fallback, which comes to light once the
  // board has nothing to offer.
  book.update_last_price(&start);
  run.board->last[kStock] = 11.0;
  EXPECT_EQ(book.last_price(), 11.0);
  // The 11.0 was read from the board and not stored, so taking it away brings back 10.5, and 200
  // shares are worth 2100.
  run.board->last.clear();
  EXPECT_EQ(book.last_price(), 10.5);
  EXPECT_EQ(book.market_value(), 2100.0);
  // The board has no close either, so settlement leaves 10.5 standing. The dividend then has to
  // reach that price, taking it to 10.0 before the next day begins.
  book.update_last_price(&settlement);
  book.apply_dividend(0.5);
  book.update_last_price(&start);
  EXPECT_EQ(book.last_price(), 10.0);
  EXPECT_EQ(book.market_value(), 2000.0);
  // A restored record is what is known of the price: none, here.
  host::Value state = book.get_state();
  // Restoring NaN must also discard the price held back from the start of the day; otherwise
  // last_price would still answer 10.0.
  state["last_price"] = kNoPrice;
  book.set_state(state);
  EXPECT_TRUE(std::isnan(book.last_price()));
}

// While the stored price is NaN, each read goes to the board. Once the board is emptied the price
// is NaN again, which shows that neither the reads nor get_state kept the 12.5.
TEST_F(ShareBookTest, UnknownLastPriceReadsTheBoardWithoutStoringIt) {
  ShareBook book = restored({{"quantity", 200}, {"last_price", kNoPrice}});
  run.board->last[kStock] = 12.5;
  EXPECT_EQ(book.last_price(), 12.5);
  EXPECT_EQ(book.market_value(), 2500.0);
  EXPECT_EQ(book.get_state()["last_price"], host::Value(12.5));
  run.board->last.clear();
  EXPECT_TRUE(std::isnan(book.last_price()));
  EXPECT_TRUE(std::isnan(book.market_value()));
  // Profit turns an unknown price into 0.0, while market value lets the NaN through; callers of
  // market_value have to expect it.
  EXPECT_EQ(book.pnl(), 0.0);
}

// A NaN or infinite average is shown as 0.0, and the profit that depends on it is 0.0 too. The
// guard is in the accessors: the holding itself keeps the NaN, as StateRoundTrip checks.
TEST_F(ShareBookTest, GuardedFigures) {
  ShareBook priced = restored();
  EXPECT_EQ(priced.pnl(), 100.0);
  EXPECT_EQ(priced.avg_price(), 10.0);
  ShareBook no_average = restored({{"avg_price", kNoPrice}});
  EXPECT_EQ(no_average.avg_price(), 0.0);
  EXPECT_EQ(no_average.cost_basis(), 0.0);
  EXPECT_EQ(no_average.pnl(), 0.0);
  EXPECT_EQ(no_average.cost(), 0.0);
  ShareBook infinite = restored({{"avg_price", HUGE_VAL}});
  EXPECT_EQ(infinite.avg_price(), 0.0);
  EXPECT_EQ(infinite.pnl(), 0.0);
}

// The dividend comes off before the split divides: (10.0 - 0.5) / 2.0 is 4.75, where the other
// order would give 4.5. A missing dividend counts as 0 and a missing or zero split as 1.
TEST_F(ShareBookTest, PreviousCloseAdjustedForDividendAndSplit) {
  struct Case {
    std::string name;
    std::optional<double> dividend;
    std::optional<double> split;
    double expected;
  };
  const std::vector<Case> cases{
      {"dividend and split", 0.5, 2.0, 4.75},
      {"neither", std::nullopt, std::nullopt, 10.0},
      {"dividend only", 0.5, std::nullopt, 9.5},
      {"a zero split divides by 1", std::nullopt, 0.0, 10.0},
  };
  run.env.calendar_dt = Timestamp::of(2024, 1, 2, 14, 0);
  // Dividends and splits are looked up by midnight of the current day, whereas the previous close
  // is asked for with the full time, 14:00 here. The last checks of this test pin down both forms.
  const Timestamp today = Timestamp::of(2024, 1, 2);
  for (const Case& c : cases) {
    run.source->pre_close[kStock] = 10.0;
    run.proxy->dividends.clear();
    run.proxy->splits.clear();
    if (c.dividend) run.proxy->dividends[{kStock, today}] = *c.dividend;
    if (c.split) run.proxy->splits[{kStock, today}] = *c.split;
    EXPECT_DOUBLE_EQ(restored().prev_close_price(), c.expected) << c.name;
  }
  // Stops the test if no call was recorded, since back() on an empty vector is undefined.
  ASSERT_FALSE(run.source->pre_close_calls.empty());
  EXPECT_EQ(run.source->pre_close_calls.back().order_book_id, kStock);
  EXPECT_EQ(run.source->pre_close_calls.back().date, run.env.calendar_dt);
  EXPECT_EQ(run.proxy->dividend_calls.back().second, today);
  EXPECT_EQ(run.proxy->split_calls.back().second, today);
}

// Markup is the rise over the previous close, (11.0 - 10.0) / 10.0. A previous close of 0.0 gives
// NaN instead of a division error.
TEST_F(ShareBookTest, MarkupOverThePreviousClose) {
  run.source->pre_close[kStock] = 10.0;
  EXPECT_DOUBLE_EQ(restored().markup(), 0.1);
  run.source->pre_close[kStock] = 0.0;
  EXPECT_TRUE(std::isnan(restored().markup()));
}

// The share is market value over the total of the account stored under "STOCK": 200 times 12.5 is
// 2500, a quarter of 10000. With no such account, or one worth 0, the result is 0.0 and nothing is
// divided.
TEST_F(ShareBookTest, ValuePercentOfTheStockAccount) {
  struct Case {
    std::string name;
    std::optional<std::string> account;
    double total_value;
    double expected;
  };
  const std::vector<Case> cases{
      {"no accounts", std::nullopt, 0.0, 0.0},
      {"futures account only", "FUTURE", 10000.0, 0.0},
      {"stock account worth nothing", "STOCK", 0.0, 0.0},
      {"a quarter", "STOCK", 10000.0, 0.25},
  };
  for (const Case& c : cases) {
    run.portfolio->accounts_map.clear();
    if (c.account) {
      run.portfolio->accounts_map[*c.account] = std::make_shared<test_support::FakeAccount>(c.total_value);
    }
    ShareBook book = restored({{"quantity", 200}, {"last_price", 12.5}});
    EXPECT_EQ(book.value_percent(), c.expected) << c.name;
  }
}

TEST_F(ShareBookTest, ResultRow) {
  run.source->pre_close[kStock] = 10.0;
  // A position that is empty or short produces no row at all, so callers must accept an empty
  // list.
  EXPECT_TRUE(restored({{"quantity", 0}}).output_json().empty());
  EXPECT_TRUE(restored({{"quantity", -100}}).output_json().empty());

  const std::vector<host::Dict> rows = restored().output_json();
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<std::string> keys{"symbol_ty",  "asset_code", "profit_and_loss", "avg_price", "close_price",
                                      "pos_amount", "pos_value",  "pos_type",        "markup"};
  // Comparing the key lists fixes the order of the columns as well as their names.
  EXPECT_EQ(rows[0].keys(), keys);
  const host::Dict expected{{"symbol_ty", "CUSTOM"}, {"asset_code", kStock}, {"profit_and_loss", 100.0},
                            {"avg_price", 10.0},     {"close_price", 11.0},  {"pos_amount", 100},
                            {"pos_value", 1100.0},   {"pos_type", "STOCK"},  {"markup", 0.1}};
  EXPECT_EQ(rows[0], expected);
  EXPECT_TRUE(rows[0].at("pos_amount").is_int());

  // The zeros standing in for figures that are none are ints, as the rows show them.
  const std::vector<host::Dict> unpriced = restored({{"avg_price", kNoPrice}}).output_json();
  ASSERT_EQ(unpriced.size(), 1u);
  for (const char* figure : {"avg_price", "profit_and_loss"}) {
    // The text form tells the int "0" from "0.0". A profit that could be computed stays a float,
    // as the check after this loop shows.
    EXPECT_EQ(unpriced[0].at(figure).py_repr(), "0") << figure;
  }
  EXPECT_EQ(rows[0].at("profit_and_loss").py_repr(), "100.0");
}

TEST_F(ShareBookTest, ResultRowComputesEveryFigureBeforeFiltering) {
  // Without a data source the previous close cannot be read. The error appears even for a quantity
  // of 0, which would give no row, so the figures are computed before the quantity is tested.
  run.env.data_source = nullptr;
  test_support::expect_error([&] { restored({{"quantity", 0}}).output_json(); }, ErrorKind::RuntimeError);
}

TEST_F(ShareBookTest, TextForm) {
  run.source->pre_close[kStock] = 10.0;
  // The peak equals the current rate of 0.1, so the draw-down prints as exactly 0.0.
  ShareBook book = restored({{"max_profit_rate", 0.1}});
  EXPECT_EQ(book.repr(),
            "ShareBook({'symbol': '000001.SZ', 'amount': 100, 'available_amount': 100, 'pnl': 100.0, "
            "'market_value': 1100.0, 'cost_basis': 10.0, 'last_price': 11.0, "
            "'datetime': datetime.datetime(2024, 1, 2, 9, 31), 'position_days': 0, 'profit_rate': 0.1, "
            "'draw_down': 0.0, 'markup': 0.1, 'pre_price': 10.0})");
}

TEST_F(ShareBookTest, StateRoundTrip) {
  ShareBook book(kStock);
  buy(100, 10.0, 25)(book);
  // Reserving 30 shares on the day of the buy makes both frozen and non_closable differ from zero,
  // so losing either one on the way through the record would show.
  pending(SIDE::SELL, 30)(book);
  book.update_last_price(nullptr);  // the board has no price: the position stays without one
  const host::Value state = book.get_state();
  const std::vector<std::string> keys{"order_book_id",    "quantity",       "avg_price",       "non_closable", "frozen",
                                      "transaction_cost", "positions_days", "max_profit_rate", "last_price"};
  EXPECT_EQ(state.as_dict().keys(), keys);
  EXPECT_TRUE(state["quantity"].is_int());
  EXPECT_TRUE(state["avg_price"].is_float());
  EXPECT_TRUE(std::isnan(state["last_price"].as_float()));

  ShareBook copy(kStock);
  copy.set_state(state);
  expect_holding(copy.holding(), book.holding(), "restored");
  EXPECT_EQ(copy.get_state()["positions_days"], state["positions_days"]);
  EXPECT_TRUE(std::isnan(copy.get_state()["last_price"].as_float()));

  ShareBook unpriced(kStock);
  unpriced.set_state(restored({{"avg_price", kNoPrice}}).get_state());
  // Reads the holding directly, because avg_price() would show 0.0 and hide whether the NaN had
  // survived.
  EXPECT_TRUE(std::isnan(unpriced.holding().avg_price));
}

// The saved record takes the board's price when the book has none of its own, so a copy restored
// after the board is emptied still knows 12.5.
TEST_F(ShareBookTest, StateStoresTheBoardPriceWhenNoneIsKnown) {
  ShareBook book = restored({{"last_price", kNoPrice}});
  run.board->last[kStock] = 12.5;
  const host::Value state = book.get_state();
  EXPECT_EQ(state["last_price"], host::Value(12.5));
  run.board->last.clear();
  ShareBook copy(kStock);
  copy.set_state(state);
  EXPECT_EQ(copy.last_price(), 12.5);
}

// The peak, the first-fill time and the last price may be missing from a record, and the book then
// keeps its own. The day count of 1 runs from 9:31 on 1 January to the fake clock's 9:31 on 2
// January.
TEST_F(ShareBookTest, StateWithoutOptionalKeysKeepsThem) {
  ShareBook book = restored({{"max_profit_rate", 0.3}, {"positions_days", Timestamp::of(2024, 1, 1, 9, 31)}});
  book.set_state(host::Dict{{"order_book_id", kStock},
                            {"quantity", 300},
                            {"avg_price", 9.0},
                            {"non_closable", 100},
                            {"frozen", 50},
                            {"transaction_cost", 12.5}});
  expect_holding(book.holding(), {300, 9.0, 100, 50, 12.5}, "required keys");
  EXPECT_EQ(book.max_profit_rate(), 0.3);
  EXPECT_EQ(book.position_days(), 1);
  EXPECT_EQ(book.last_price(), 11.0);
}

TEST_F(ShareBookTest, FailedRestoreChangesNothing) {
  struct Case {
    std::string name;
    host::Value record;
    ErrorKind kind;
    std::string message;
  };
  // Quantity and price differ from those of the book under test, so a restore that stored some
  // keys before failing would be noticed.
  const host::Dict good = restored({{"quantity", 500}, {"last_price", 20.0}}).get_state().as_dict();
  // Both helpers change a copy, so each case departs from the good record in one key.
  auto with = [&](const std::string& key, host::Value value) {
    host::Dict record = good;
    record.set(key, std::move(value));
    return host::Value(record);
  };
  auto without = [&](const std::string& key) {
    host::Dict record = good;
    record.erase(key);
    return host::Value(record);
  };
  // Optional keys may be absent, but when present their type is checked like the others. The
  // record must also name the book's own code; set_state cannot move a book to another instrument.
  const std::vector<Case> cases{
      {"another instrument", with("order_book_id", "600000.SH"), ErrorKind::Exception, ""},
      {"a code that is no text", with("order_book_id", 1), ErrorKind::Exception, ""},
      {"no code", without("order_book_id"), ErrorKind::KeyError, "'order_book_id'"},
      {"no frozen quantity", without("frozen"), ErrorKind::KeyError, "'frozen'"},
      {"a quantity as text", with("quantity", "500"), ErrorKind::TypeError, ""},
      {"a first fill that is no date-time", with("positions_days", "2024-01-02"), ErrorKind::TypeError, ""},
      {"no last price number", with("last_price", host::None), ErrorKind::TypeError, ""},
      {"a peak as text", with("max_profit_rate", "0.1"), ErrorKind::TypeError, ""},
      {"not a map", host::Value::list({1, 2}), ErrorKind::TypeError, ""},
  };
  for (const Case& c : cases) {
    ShareBook book = restored({{"positions_days", Timestamp::of(2024, 1, 1)}, {"max_profit_rate", 0.05}});
    const host::Value before = book.get_state();
    const std::string text = test_support::expect_error([&] { book.set_state(c.record); }, c.kind);
    // The wording of a TypeError is left open; for the other kinds the message has to match
    // exactly.
    if (c.kind != ErrorKind::TypeError) {
      EXPECT_EQ(text, c.message) << c.name;
    }
    EXPECT_EQ(book.get_state(), before) << c.name;
  }
}

TEST_F(ShareBookTest, SynchronisationMap) {
  ShareBook book = restored({{"max_profit_rate", 0.3}, {"positions_days", Timestamp::of(2024, 1, 1, 9, 31)}});
  // Unlike set_state, this call resets what the map leaves out: average, non-closable, frozen and
  // cost go to zero and the price to NaN. The peak and the first-fill time are kept. The key
  // "frozen" has no effect here, so its 40 is not taken over.
  book.set_sharebook({{"quantity", 300}, {"frozen", 40}});
  expect_holding(book.holding(), {300, 0.0, 0, 0, 0.0}, "only quantity");
  EXPECT_EQ(book.order_book_id(), kStock);
  EXPECT_TRUE(std::isnan(book.last_price()));
  EXPECT_EQ(book.max_profit_rate(), 0.3);
  EXPECT_EQ(book.position_days(), 1);

  // A code in the map renames the book, which set_state would refuse. Keys the book does not know
  // are skipped without an error.
  book.set_sharebook({{"order_book_id", kBond},
                      {"transaction_cost", 3.5},
                      {"last_price", 101.0},
                      {"quantity", 10},
                      {"forzen", 4},
                      {"non_closable", 2},
                      {"avg_price", 100.5},
                      {"ignored", "x"}});
  EXPECT_EQ(book.order_book_id(), kBond);
  expect_holding(book.holding(), {10, 100.5, 2, 4, 3.5}, "every key");
  EXPECT_EQ(book.last_price(), 101.0);

  const host::Value before = book.get_state();
  test_support::expect_error(
      [&] {
        // The quantity is valid and the average is not; neither may be stored, so the whole map is
        // checked before the book changes.
        book.set_sharebook({{"quantity", 5}, {"avg_price", "cheap"}});
      },
      ErrorKind::TypeError);
  EXPECT_EQ(book.get_state(), before);
}

TEST_F(ShareBookTest, RealAccountSynchronisation) {
  ShareBook book = restored({{"max_profit_rate", 0.3}, {"non_closable", 100}, {"transaction_cost", 9.0}});
  // Replaces all five holding fields at once, zeros included. The last price stays, in contrast to
  // set_sharebook, which clears it when the map has none.
  book.sync_fields({.quantity = 800, .avg_price = 7.5, .non_closable = 0, .frozen = 200, .transaction_cost = 0.0});
  expect_holding(book.holding(), {800, 7.5, 0, 200, 0.0}, "synchronised");
  EXPECT_EQ(book.max_profit_rate(), 0.3);
  EXPECT_EQ(book.last_price(), 11.0);
}

TEST_F(ShareBookTest, RetiredPropertiesWarnOnEveryRead) {
  struct Case {
    std::string property;
    std::function<double(const ShareBook&)> read;
    double expected;
  };
  // The rows follow the order of kAbandonProperties, because the loop pairs the two by index. The
  // bought figures now simply mirror the holding, 100 shares and 100 times 10.0, and the sold ones
  // are zero.
  const std::vector<Case> cases{
      {"bought_quantity", [](const ShareBook& b) { return b.bought_quantity().to_double(); }, 100.0},
      {"sold_quantity", [](const ShareBook& b) { return b.sold_quantity().to_double(); }, 0.0},
      {"bought_value", [](const ShareBook& b) { return b.bought_value(); }, 1000.0},
      {"sold_value", [](const ShareBook& b) { return b.sold_value(); }, 0.0},
      {"average_cost", [](const ShareBook& b) { return b.average_cost(); }, 10.0},
  };
  // Guards the indexing in the loop: a property added to the list without a row here stops the
  // test at once.
  ASSERT_EQ(cases.size(), ShareBook::kAbandonProperties.size());
  auto sink = std::make_shared<ztquant::CapturingSink>();
  ztquant::set_log_sink(sink);
  const ShareBook book = restored();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(ShareBook::kAbandonProperties[i], c.property);
    // Drops the messages of the property before, so that the count covers just the two reads that
    // follow.
    sink->clear();
    EXPECT_EQ(c.read(book), c.expected) << c.property;
    // The second read is deliberate: a warning given once per property would leave one message
    // where two are expected.
    EXPECT_EQ(c.read(book), c.expected) << c.property;
    const std::string warning = "[已弃用] sharebook." + c.property + " 已不再有效。";
    EXPECT_EQ(sink->messages(), (std::vector<std::string>{warning, warning})) << c.property;
    const std::vector<ztquant::LogRecord> records = sink->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].logger, ztquant::user_system_log().name());
    EXPECT_EQ(records[0].level, ztquant::LogLevel::WARNING);
  }
  // The sink is shared by the whole process, so the loggers are put back for the tests that run
  // afterwards.
  ztquant::reset_loggers();
}

}  // namespace
