/*
 * Tests an account that puts all its cash into the benchmark at the first valid price and then
 * holds it. A test sets up the environment, builds a RefBook, which takes its benchmark from
 * there, and registers it on the event bus. bar and tick then publish prices, and the account
 * answers by creating a HoldingPosition through its factory and writing quantity and price into
 * it. The outcome is read from that position's fields and counters and from the cash left. The
 * environment is one shared instance, so it must exist before an account is built.
 */
#include "corvanta/mod/stock/account_model/refbook.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/expect_error.hpp"
#include "support/fake_bars.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/events.hpp"
#include "ztquant/tick_view.hpp"

namespace {

using corvanta::mod::stock::account_model::RefBook;
using corvanta::mod::stock::account_model::StockPosition;
using corvanta::mod::stock::account_model::StockPositions;
using host::ErrorKind;
using test_support::expect_error;
using ztquant::EVENT;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A stock position that keeps what the benchmark purchase writes.
class HoldingPosition final : public ztquant::BasePosition, public StockPosition {
 public:
  explicit HoldingPosition(const std::string& order_book_id) : BasePosition(order_book_id) {}

  const ztquant::BasePosition& base() const override { return *this; }
  host::Number held_quantity() const override { return quantity; }
  host::Number sellable_quantity() const override { return quantity; }
  host::Number sellable_next_day() const override { return quantity; }
  double position_market_value() const override { return quantity.to_double() * 4.0; }
  double position_transaction_cost() const override { return 0; }
  // A purchase must go through set_holding alone. The other writing calls share one counter, so a
  // single check for 0 covers them, while settle is counted apart because the account does pass
  // settlements on.
  void book_trade(const ztquant::AbstractTrade&) override { ++other_writes; }
  void settle(const ztquant::Event&) override { ++settlements; }
  void update_last_price(const ztquant::Event&) override { ++other_writes; }
  void order_pending_new(const ztquant::AbstractOrder&) override { ++other_writes; }
  void order_closed(const ztquant::AbstractOrder&) override { ++other_writes; }
  void set_holding(host::Number held, double price) override {
    quantity = held;
    avg_price = price;
    ++holding_writes;
  }
  void sync_fields(const Holding&) override { ++other_writes; }
  host::Value position_state() const override { return host::Dict{}; }
  void restore_position_state(const host::Value&) override {}
  void split(double) override { ++other_writes; }
  void dividend(double) override { ++other_writes; }
  bool cash_return_by_stock_delisted() const override { return true; }

  host::Number quantity = 0;
  double avg_price = 0;
  int holding_writes = 0;
  int other_writes = 0;
  int settlements = 0;
};

std::unique_ptr<StockPositions> holding_positions() {
  // Called with a code when its entry is first needed. Until then the collection is empty, which
  // is how the tests tell that nothing was bought.
  return std::make_unique<StockPositions>([](const std::string& order_book_id) -> std::unique_ptr<StockPosition> {
    return std::make_unique<HoldingPosition>(order_book_id);
  });
}

struct FakeTick final : ztquant::AbstractTick {
  FakeTick(std::string code, std::optional<double> price) : code(std::move(code)), price(price) {}
  const std::string& order_book_id() const override { return code; }
  std::optional<double> last() const override { return price; }
  std::string code;
  std::optional<double> price;
};

class RefBookTest : public ::testing::Test {
 protected:
  explicit RefBookTest(host::Value benchmark = "000300.SH") { start_run(std::move(benchmark)); }
  // This body runs before the members are destroyed, so the environment is already gone when book
  // is.
  ~RefBookTest() override { ztquant::Environment::del_instance(); }

  // A new run, whose bus has none of the listeners of the last.
  static void start_run(host::Value benchmark = "000300.SH") {
    ztquant::Environment::create(
        host::Dict{{"base", host::Dict{{"benchmark", std::move(benchmark)}, {"frequency", "1d"}}}});
  }
  static ztquant::Environment& env() { return ztquant::Environment::get_instance(); }

  RefBook& make(double cash) {
    book = std::make_unique<RefBook>(cash, holding_positions());
    book->register_event();
    return *book;
  }
  void bar(std::optional<double> close) {
    auto fake = std::make_shared<test_support::FakeBar>();
    fake->close_price = close;
    bars.bars["000300.SH"] = fake;
    ztquant::Event event(EVENT::PRE_BAR);
    event.with<ztquant::BarMap>("bar_dict", &bars);
    env().event_bus.publish_event(event);
  }
  void tick(const std::string& code, std::optional<double> price) {
    FakeTick fake(code, price);
    ztquant::Event event(EVENT::TICK);
    // The event only points to the local tick. That works because the listeners run before
    // publish_event returns, so a listener must not keep the pointer.
    event.with<const ztquant::AbstractTick>("tick", &fake);
    env().event_bus.publish_event(event);
  }
  const HoldingPosition* held() const {
    const auto& positions = book->stock_positions().typed();
    // Null means that no purchase was made so far. A purchase of 0 units does leave an entry, and
    // the two must not be confused.
    return positions.contains("000300.SH") ? dynamic_cast<const HoldingPosition*>(&positions.at("000300.SH")) : nullptr;
  }

  test_support::FakeBarMap bars;
  std::unique_ptr<RefBook> book;
};

// The benchmark is fixed at construction, so the later change of the setting has no effect. The
// counts of 0 before registration show that the listeners found afterwards are the account's own.
// It takes none for trades or orders, as its holding does not come from them.
TEST_F(RefBookTest, ReadsTheBenchmarkOnceAndSubscribesOnlyWhenAsked) {
  RefBook quiet(100, holding_positions());
  EXPECT_EQ(quiet.benchmark, host::Value("000300.SH"));
  env().config()["base"]["benchmark"] = "000905.SH";
  EXPECT_EQ(quiet.benchmark, host::Value("000300.SH"));
  for (EVENT type : {EVENT::SETTLEMENT, EVENT::PRE_BEFORE_TRADING, EVENT::PRE_BAR, EVENT::TICK, EVENT::TRADE}) {
    EXPECT_EQ(env().event_bus.listener_count(type), 0u);
  }
  quiet.register_event();
  for (EVENT type : {EVENT::SETTLEMENT, EVENT::PRE_BEFORE_TRADING, EVENT::PRE_BAR, EVENT::TICK}) {
    EXPECT_EQ(env().event_bus.listener_count(type), 1u) << host::name_of(type);
  }
  for (EVENT type : {EVENT::TRADE, EVENT::ORDER_PENDING_NEW, EVENT::ORDER_CANCELLATION_PASS}) {
    EXPECT_EQ(env().event_bus.listener_count(type), 0u) << host::name_of(type);
  }
}

TEST_F(RefBookTest, BuysWholeUnitsWithAllCashAtTheFirstValidClose) {
  struct Case {
    std::string name;
    double cash;
    std::vector<std::optional<double>> closes;
    int64_t quantity;
    double avg_price;
    double cash_left;
  };
  // 500 / 3 gives 166 whole units, which cost 498 and leave 2. NaN, 0, a negative price and no
  // price are passed over. With cash of 2 at a price of 3 the purchase still happens, with 0
  // units, so the later price of 1 buys nothing more.
  const std::vector<Case> cases = {
      {"not rounded to lots", 500, {3.0, 7.0}, 166, 3, 2},
      {"waits past a missing bar", 500, {kNaN, 10.0}, 50, 10, 0},
      {"waits past a price of 0 and none", 500, {0.0, std::nullopt, -1.0, 4.0}, 125, 4, 0},
      {"less cash than one unit", 2, {3.0, 1.0}, 0, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the case a bus of its own, on which the account of the case before does not listen.
    start_run();
    RefBook& account = make(c.cash);
    for (const auto& close : c.closes) bar(close);
    ASSERT_NE(held(), nullptr);
    EXPECT_EQ(held()->quantity, c.quantity);
    EXPECT_EQ(held()->avg_price, c.avg_price);
    EXPECT_EQ(held()->holding_writes, 1);
    EXPECT_EQ(held()->other_writes, 0);
    EXPECT_DOUBLE_EQ(account.total_cash(), c.cash_left);
    EXPECT_EQ(account.stock_positions().size(), 1u);
  }
}

TEST_F(RefBookTest, CashBeyondAnIntCountOfUnitsBuysAWholeFloatCount) {
  RefBook& account = make(1e23);
  bar(3.0);
  ASSERT_NE(held(), nullptr);
  // About 3.3e22 units exceed a 64-bit integer, which ends near 9.2e18, so the count is kept as a
  // float. The cash matches exactly only because the test repeats the same operations.
  const double units = std::trunc(1e23 / 3.0);
  EXPECT_FALSE(held()->quantity.is_int());
  EXPECT_EQ(held()->quantity.to_double(), units);
  EXPECT_EQ(account.total_cash(), 1e23 - units * 3.0);
}

TEST_F(RefBookTest, TicksBuyOnlyForTheBenchmarkAtAValidLastPrice) {
  RefBook& account = make(1000);
  tick("000905.SH", 5.0);
  tick("000300.SH", 0.0);
  tick("000300.SH", kNaN);
  EXPECT_EQ(account.stock_positions().size(), 0u);
  tick("000300.SH", 6.0);
  ASSERT_NE(held(), nullptr);
  EXPECT_EQ(held()->quantity, 166);
  EXPECT_DOUBLE_EQ(account.total_cash(), 4);
  // The purchase of 166 units at 6 left 4 in cash, enough for two more at a price of 2, yet
  // neither the bar nor the tick buys again.
  bar(2.0);
  tick("000300.SH", 2.0);
  EXPECT_EQ(held()->holding_writes, 1);
}

// What blocks a purchase is that an entry exists, whatever its code: 600000.SH with nothing held
// is enough.
TEST_F(RefBookTest, AHeldEntryOfAnyQuantityStopsEveryPurchase) {
  auto positions = holding_positions();
  positions->typed().get_or_create("600000.SH");
  book = std::make_unique<RefBook>(1000, std::move(positions));
  book->register_event();
  bar(5.0);
  tick("000300.SH", 5.0);
  EXPECT_EQ(held(), nullptr);
  EXPECT_EQ(book->total_cash(), 1000);
}

// register_event puts the account's listeners at the front. A listener added earlier therefore
// runs after the purchase and sees it, while one prepended later runs ahead of it and does not.
TEST_F(RefBookTest, ListenersRunAheadOfEarlierOnesAndBehindLaterOnes) {
  std::vector<std::string> calls;
  env().event_bus.add_listener(EVENT::PRE_BAR, [&](ztquant::Event&) { calls.push_back("earlier"); });
  env().event_bus.add_listener(EVENT::SETTLEMENT, [&](ztquant::Event&) { calls.push_back("earlier settlement"); });
  make(100);
  env().event_bus.prepend_listener(EVENT::PRE_BAR, [&](ztquant::Event&) {
    calls.push_back(held() ? "later, after a purchase" : "later, before the purchase");
  });
  env().event_bus.add_listener(EVENT::PRE_BAR, [&](ztquant::Event&) {
    calls.push_back(held() ? "earlier saw the purchase" : "no purchase yet");
  });
  bar(10.0);
  EXPECT_EQ(calls, (std::vector<std::string>{"later, before the purchase", "earlier", "earlier saw the purchase"}));
  ztquant::Event settlement(EVENT::SETTLEMENT);
  env().event_bus.publish_event(settlement);
  EXPECT_EQ(held()->settlements, 1);
  EXPECT_EQ(calls.back(), "earlier settlement");
}

TEST_F(RefBookTest, BarMapRefusalsReachThePublisherAndChangeNothing) {
  RefBook& account = make(100);
  // The event is published by hand, because the bar helper would put the benchmark into the map.
  // The refusal must come before cash or positions are touched.
  bars.bars.clear();
  ztquant::Event event(EVENT::PRE_BAR);
  event.with<ztquant::BarMap>("bar_dict", &bars);
  expect_error([&] { env().event_bus.publish_event(event); }, ErrorKind::ValueError,
               "invalid order book id or symbol: 000300.SH");
  EXPECT_EQ(account.stock_positions().size(), 0u);
  EXPECT_EQ(account.total_cash(), 100);
}

class RefBookWithoutBenchmarkTest : public RefBookTest {
 protected:
  RefBookWithoutBenchmarkTest() : RefBookTest(host::None) {}
};

// The account is built and registered without complaint. The bar fails because None is looked up
// as a key in the bar map, while a tick's code simply does not match the benchmark and is passed
// over.
TEST_F(RefBookWithoutBenchmarkTest, ABenchmarkThatIsNoTextFailsAtTheBarAndIgnoresTicks) {
  RefBook& account = make(100);
  expect_error([&] { bar(10.0); }, ErrorKind::ValueError, "invalid key None (use order_book_id please)");
  tick("000300.SH", 10.0);
  EXPECT_EQ(account.stock_positions().size(), 0u);
  EXPECT_EQ(account.total_cash(), 100);
}

}  // namespace
