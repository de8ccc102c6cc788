// The engine's ports, each taken by something of the test's own rather than by the
// backtest's pieces: accounts order through a broker that is not the matcher, and a run
// walks the events of a source the test installs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/account_model/stock_account.hpp"
#include "corvanta/mod/stock/position_model/hedgeledger.hpp"
#include "corvanta/mod/stock/position_model/sharebook.hpp"
#include "support/fake_bars.hpp"
#include "support/fake_env.hpp"
#include "ztquant/event_source.hpp"
#include "ztquant/futures_account.hpp"
#include "ztquant/main.hpp"
#include "ztquant/mod_handler.hpp"
#include "ztquant/strategy_loader.hpp"

namespace {

using corvanta::mod::stock::account_model::StockAccount;
using corvanta::mod::stock::model::INSTRUMENT_TYPE;
using host::Timestamp;
using test_support::FakeBroker;
using ztquant::EVENT;
using ztquant::POSITION_EFFECT;
using ztquant::SIDE;

const std::string kStock = "600000.SH";
const std::string kFuture = "IF2401";

// Built with no reference to a run, so the caller must have its FakeEnv standing first. A `held`
// of zero seeds no position at all, leaving the account as it is on a first purchase.
std::shared_ptr<StockAccount> stock_account(int64_t held) {
  using corvanta::mod::stock::position_model::ShareBook;
  auto account = std::dynamic_pointer_cast<StockAccount>(
      StockAccount::model()(100000, corvanta::mod::stock::account_model::stock_position_model<ShareBook>()()));
  if (held > 0) account->stock_positions().typed().get_or_create(kStock).set_holding(held, 10.0);
  return account;
}

// The ledger starts empty, so neither a purchase nor a sale finds an opposite side to close.
std::shared_ptr<ztquant::FuturesAccount> futures_account() {
  using corvanta::mod::stock::position_model::HedgeLedger;
  return std::dynamic_pointer_cast<ztquant::FuturesAccount>(
      ztquant::FuturesAccount::model()(100000, ztquant::futures_position_model<HedgeLedger>()()));
}

// One order and the single submission it must turn into. The first fields set up the account and
// the call, those from `side` on are compared with what the fake broker recorded.
struct BrokerCase {
  std::string name;
  std::string account;  // "stock" or "futures"
  int64_t held;         // shares of the stock held before
  // Signed when `target` is false: a negative quantity sells. When `target` is true it is the
  // holding to end with, not the amount to trade.
  double quantity;
  bool target;
  std::optional<double> limit;
  // What reaches the broker.
  SIDE side;
  // Carries no sign, since `side` tells the direction: an order of -2 is expected as SELL with 2
  // placed. For the stock target, 200 wanted less 500 held gives -300, so SELL with 300 placed.
  double placed;
  // Empty for stock orders, which reach the broker with no position effect.
  std::optional<POSITION_EFFECT> effect;
};

TEST(BrokerPortTest, AccountsOrderThroughTheRunsBroker) {
  const std::vector<BrokerCase> cases{
      {"a stock purchase at a limit", "stock", 0, 300, false, 10.5, SIDE::BUY, 300, std::nullopt},
      {"a stock target below the holding sells the difference", "stock", 500, 200, true, std::nullopt, SIDE::SELL, 300,
       std::nullopt},
      {"a futures purchase with nothing to close opens", "futures", 0, 3, false, std::nullopt, SIDE::BUY, 3,
       POSITION_EFFECT::OPEN},
      {"a futures sale opens a short", "futures", 0, -2, false, 3500.0, SIDE::SELL, 2, POSITION_EFFECT::OPEN},
  };
  for (const BrokerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each case gives it a broker with nothing submitted, which the count of
    // exactly one below relies on.
    test_support::FakeEnv run({.frequency = "1d", .broker = true, .price_board = true});
    run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", kStock}});
    run.add_future(kFuture, INSTRUMENT_TYPE::FUTURE, 300, 0.12, 0.12);
    std::shared_ptr<ztquant::Account> account;
    if (c.account == "stock") {
      account = stock_account(c.held);
    } else {
      account = futures_account();
    }
    const std::string& code = c.account == "stock" ? kStock : kFuture;
    // An empty `limit` makes a price style without a limit, and the broker is expected to see it
    // empty too rather than filled with some price.
    account->order(code, c.quantity, ztquant::PriceStyle{c.limit}, c.target);
    // Has to be an ASSERT: `front()` on an empty vector is undefined, so the test stops here if
    // nothing was submitted.
    ASSERT_EQ(run.broker->submitted.size(), 1u);
    const FakeBroker::Submitted& submitted = run.broker->submitted.front();
    EXPECT_EQ(submitted.account, account.get());
    EXPECT_EQ(submitted.order_book_id, code);
    EXPECT_EQ(submitted.side, c.side);
    EXPECT_EQ(submitted.quantity.to_double(), c.placed);
    EXPECT_EQ(submitted.limit_price, c.limit);
    EXPECT_EQ(submitted.position_effect, c.effect);
  }
}

// A split at the start of a day withdraws the account's waiting sales from the run's
// broker before the shares split, and has the broker tell of them after.
TEST(BrokerPortTest, ASplitWithdrawsWaitingSalesFromTheRunsBroker) {
  test_support::FakeEnv run({.frequency = "1d", .broker = true, .price_board = true});
  run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", kStock}});
  const Timestamp day = Timestamp::of(2024, 1, 3);
  // Keyed by the bare day, while the event below comes at 09:00 of that day.
  run.proxy->splits[{kStock, day}] = 2.0;
  std::shared_ptr<StockAccount> account = stock_account(1000);
  ztquant::Event start(EVENT::PRE_BEFORE_TRADING, day.with_time(9, 0), day.with_time(9, 0));
  // The environment's clock is set to the event's own moment before publishing, so a listener
  // reads the same time from either.
  run.env.calendar_dt = run.env.trading_dt = day.with_time(9, 0);
  run.env.event_bus.publish_event(start);
  // No order was placed in this test, so the withdrawal is asked for on the strength of the
  // holding alone. ASSERT guards the indexing that follows.
  ASSERT_EQ(run.broker->withdrawals.size(), 1u);
  EXPECT_EQ(run.broker->withdrawals[0].order_book_id, kStock);
  EXPECT_EQ(run.broker->withdrawals[0].side, SIDE::SELL);
  EXPECT_EQ(run.broker->withdrawals[0].reason,
            "Order Cancelled: 600000.SH splits its shares before the order filled.");
  EXPECT_EQ(run.broker->published.size(), 1u);
  // 1,000 shares at a ratio of 2.0 become 2,000. The account was never handed the event directly;
  // it acted on what the environment's bus published.
  EXPECT_EQ(account->stock_positions().typed().at(kStock).held_quantity(), host::Number(2000));
}

// An event source of the test's own: one day of two bars at odd times, settled at noon.
class TwoBarSource final : public ztquant::AbstractEventSource {
 public:
  static inline const Timestamp kDay = Timestamp::of(2024, 1, 3);

  // Ignores the range asked for, so a run has one trading day in total whatever its dates.
  std::vector<Timestamp> trading_dates(Timestamp, Timestamp) const override { return {kDay}; }
  // Each call returns a stream with its own list of events, so reading one to its end leaves a
  // later one full.
  std::unique_ptr<ztquant::EventStream> events(Timestamp, Timestamp, const std::string& frequency) const override {
    frequencies.push_back(frequency);
    struct Stream final : ztquant::EventStream {
      std::vector<ztquant::ScheduledEvent> left;
      // An empty optional marks the end of the stream. The event is copied out before the erase,
      // which would invalidate a reference to it.
      std::optional<ztquant::ScheduledEvent> next() override {
        if (left.empty()) return std::nullopt;
        ztquant::ScheduledEvent event = left.front();
        left.erase(left.begin());
        return event;
      }
    };
    auto stream = std::make_unique<Stream>();
    // The first entry spells out std::tuple to fix the element type; the bare braces after it
    // could not be deduced by themselves. The stream hands events out in the order listed, without
    // sorting, so they must be written in time order.
    for (auto [type, hour, minute] : {std::tuple{EVENT::BEFORE_TRADING, 9, 0},
                                      {EVENT::BAR, 10, 7},
                                      {EVENT::BAR, 11, 13},
                                      {EVENT::SETTLEMENT, 12, 0},
                                      {EVENT::AFTER_TRADING, 12, 5}}) {
      stream->left.push_back({type, kDay.with_time(hour, minute), kDay.with_time(hour, minute)});
    }
    return stream;
  }

  // Static because the mod creates the source inside the run, where the test holds no pointer to
  // it; this also lets the const `events` append to it.
  static inline std::vector<std::string> frequencies;
};

// Puts the source in the environment at start-up, before the run asks for any events, together
// with a bar map of the test's own.
class SourceMod final : public ztquant::Mod {
 public:
  void start_up(ztquant::Environment& env, const host::Value&) override {
    env.event_source = std::make_shared<TwoBarSource>();
    env.bar_dict = std::make_shared<test_support::FakeBarMap>();
  }
};

// Outside the class because the registry's factory makes the strategy and the test never holds it.
// Nothing clears it, so another test that runs Noting would have to do so first.
std::vector<std::string> seen;

class Noting final : public ztquant::StrategyProgram {
 public:
  void before_trading(ztquant::UserContext&) override { note("before"); }
  void handle_bar(ztquant::UserContext&, ztquant::BarMap&) override { note("bar"); }
  void after_trading(ztquant::UserContext&) override { note("after"); }

 private:
  // Reads the environment's clock rather than an event, so a line such as "bar 10:07" shows that
  // the run had moved its clock to the source's time before the callback.
  static void note(const std::string& what) {
    seen.push_back(what + " " + ztquant::Environment::get_instance().calendar_dt.strftime("%H:%M"));
  }
};

// The strategy's callbacks come at the times the installed source gives, and the run's
// progress counts its settlements.
TEST(EventSourcePortTest, ARunWalksTheEventsOfTheInstalledSource) {
  // Registering is enough for the run to start the mod; the configuration below does not name it.
  ztquant::register_mod({"two_bar_source", 100, [] { return std::make_unique<SourceMod>(); }});
  ztquant::StrategyRegistry::instance().add("noting", [] { return std::make_unique<Noting>(); });
  std::vector<std::pair<size_t, size_t>> progress;
  host::Value result = ztquant::run(
      host::Dict{{"base", host::Dict{{"start_date", "2024-01-03"}, {"end_date", "2024-01-03"}, {"frequency", "1m"}}}},
      "noting", [&](size_t done, size_t total) { progress.emplace_back(done, total); });
  // Five events leave four lines, since Noting has no callback for the settlement at 12:00.
  EXPECT_EQ(seen, (std::vector<std::string>{"before 09:00", "bar 10:07", "bar 11:13", "after 12:05"}));
  // A single entry shows that the run asked for its events once, passing on the configured
  // frequency.
  EXPECT_EQ(TwoBarSource::frequencies, std::vector<std::string>{"1m"});
  EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{1, 1}}));
  EXPECT_EQ(result.at("summary").at("start_date"), host::Value("2024-01-03"));
}

}  // namespace
