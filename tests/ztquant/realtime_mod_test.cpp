#include "ztquant/realtime_mod.hpp"

#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanta/mod/stock/model.hpp"
#include "host/clock.hpp"
#include "host/file.hpp"
#include "support/expect_error.hpp"
#include "support/fake_env.hpp"
#include "support/fake_fills.hpp"
#include "support/temp_folder.hpp"
#include "ztquant/events.hpp"
#include "ztquant/logger.hpp"
#include "ztquant/order_relay.hpp"
#include "ztquant/trading_model.hpp"

namespace {

using corvanta::mod::stock::model::INSTRUMENT_TYPE;
using host::Dict;
using host::Value;

// A fill whose record form is the trade's own result row, signed as the trade record
// signs it.
struct LoggedFill final : ztquant::AbstractTrade {
  // The accessors below forward to this fill; just the record form is added here.
  test_support::FakeTrade fill;
  const std::string& order_book_id() const override { return fill.id; }
  host::Timestamp trading_datetime() const override { return fill.when; }
  double last_price() const override { return fill.price; }
  host::Number last_quantity() const override { return fill.quantity; }
  double commission() const override { return fill.commission_value; }
  double tax() const override { return fill.tax_value; }
  double transaction_cost() const override { return fill.transaction_cost(); }
  std::optional<ztquant::SIDE> side() const override { return fill.side_value; }
  std::optional<ztquant::POSITION_EFFECT> position_effect() const override { return fill.effect; }
  host::Number close_today_amount() const override { return fill.close_today; }
  Dict output_json() const override {
    // Every side other than a buy counts as negative, a fill without a side included.
    const double sign = fill.side_value == ztquant::SIDE::BUY ? 1 : -1;
    return Dict{{"dt", Value(fill.when)},
                {"asset_code", fill.id},
                {"trade_amount", fill.quantity.to_double() * sign},
                {"trade_value", fill.quantity.to_double() * fill.price * sign}};
  }
};

// The event carries a pointer to the caller's trade, so the trade must outlive the publishing.
void publish(ztquant::Environment& env, const ztquant::AbstractTrade& trade) {
  ztquant::Event event(ztquant::EVENT::TRADE);
  event.with<const ztquant::AbstractTrade>("trade", &trade);
  env.event_bus.publish_event(event);
}

// The mod keeps a run's fills in trade_logs, one line each, appended when the run ends
// well: a futures contract's value times its multiplier, nothing for a failed run, and no
// file at all unless the section enables it.
// A run of the fake environment with a stock and a futures contract of multiplier 300.
struct TwoInstrumentRun {
  TwoInstrumentRun() {
    run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000001.SZ"}});
    run.proxy->add_instrument(INSTRUMENT_TYPE::FUTURE, {{"order_book_id", "IF2401"}, {"contract_multiplier", 300}});
    // Only IF2401 counts as a futures contract; any other code is taken for a stock.
    run.env.models.set_account_type_lookup(
        [](const std::string& code) -> std::string_view { return code == "IF2401" ? "FUTURE" : "STOCK"; });
  }
  test_support::FakeEnv run;
};

TEST(RealtimeModTest, AppendsTheFillsOfARunThatEndsWell) {
  test_support::TempFolder folder;
  const ztquant::ModEntry entry = ztquant::realtime_mod_entry();
  EXPECT_EQ(entry.name, "realtime");
  EXPECT_EQ(entry.priority, 110);
  const std::string logs = folder / "trade_logs";
  {
    // An empty section leaves the mod off and writes no file, while enabling it without a
    // persist_path is refused.
    TwoInstrumentRun off;
    entry.factory()->start_up(off.run.env, Dict{});
    EXPECT_FALSE(std::filesystem::exists(logs));
    test_support::expect_error(
        [&] {
          entry.factory()->start_up(off.run.env, Dict{{"enabled", true}});
        },
        host::ErrorKind::ValueError);
  }
  const Value section = Dict{{"enabled", true}, {"persist_path", folder.path()}};
  // The failed run comes first, so the second round's check for an empty file also proves that the
  // failed run wrote nothing.
  for (const bool fails : {true, false}) {
    TwoInstrumentRun on;
    auto mod = entry.factory();
    mod->start_up(on.run.env, section);
    // Starting creates the file at once, still empty; the fills follow at the tear-down.
    EXPECT_EQ(host::read_file(logs), "");
    LoggedFill stock;
    stock.fill = test_support::fill_of("000001.SZ", 10.5, 100);
    LoggedFill future;
    // The record itself gives 2 * 4000 with a minus sign, -8000; times the multiplier of 300 the
    // expected line has -2400000.0.
    future.fill = test_support::fill_of("IF2401", 4000, 2, ztquant::SIDE::SELL);
    publish(on.run.env, stock);
    publish(on.run.env, future);
    // The error text, or its absence, is how the mod learns whether the run ended well.
    mod->tear_down(fails ? std::optional<std::string>("the run failed") : std::nullopt);
  }
  // The stock's value stays at 100 * 10.5 = 1050, with no multiplier applied.
  EXPECT_EQ(host::read_file(logs),
            "{\"dt\": \"2024-01-02 09:31:00\", \"asset_code\": \"000001.SZ\", \"trade_amount\": 100.0, "
            "\"trade_value\": 1050.0}\n"
            "{\"dt\": \"2024-01-02 09:31:00\", \"asset_code\": \"IF2401\", \"trade_amount\": -2.0, "
            "\"trade_value\": -2400000.0}\n");
}

// An order as the matcher hands it on once the account accepted it.
struct AcceptedOrder final : ztquant::EngineOrder {
  std::string id;
  ztquant::SIDE side_value = ztquant::SIDE::BUY;
  std::optional<ztquant::POSITION_EFFECT> effect;
  int64_t amount = 100;
  // Also decides the order type: a limit order when set, a market order when empty.
  std::optional<double> limit;

  const std::string& order_book_id() const override { return id; }
  std::optional<ztquant::SIDE> side() const override { return side_value; }
  std::optional<ztquant::POSITION_EFFECT> offset_flag() const override { return effect; }
  host::Number quantity() const override { return amount; }
  // Nothing is filled yet, so the open quantity equals the full one.
  host::Number unfilled_quantity() const override { return amount; }
  int64_t order_id() const override { return 1; }
  std::optional<ztquant::ORDER_TYPE> type() const override {
    return limit ? ztquant::ORDER_TYPE::LIMIT : ztquant::ORDER_TYPE::MARKET;
  }
  // A market order still reports a price, 9.99, so relaying this value instead of the absent limit
  // would show up in the test.
  host::Number frozen_price() const override { return limit.value_or(9.99); }
  std::optional<ztquant::ORDER_STATUS> status() const override { return ztquant::ORDER_STATUS::ACTIVE; }
  bool is_final() const override { return false; }
  const std::string& message() const override { return id; }
  // The state changes are empty: the order stays active whatever is called on it.
  void active() override {}
  void fill(const ztquant::AbstractTrade&) override {}
  void mark_rejected(const std::string&) override {}
  void mark_cancelled(const std::string&) override {}
};

// A relay that keeps what it was sent; the slot's text is the bound account's name.
struct KeptRelay final : ztquant::OrderRelay {
  std::string bound;
  bool signal = true;
  bool ordering = true;
  std::vector<ztquant::RelayedOrder> sent;

  // An empty name stands for no bound account.
  bool has_trade_api() const override { return !bound.empty(); }
  bool signal_mode() const override { return signal; }
  bool takes_orders() const override { return ordering; }
  host::Value relay_order(const ztquant::RelayedOrder& order) override {
    // Keeps a copy, so the test can read the orders after the mod has been torn down.
    sent.push_back(order);
    return host::None;
  }
  ztquant::AbstractPortfolio& sync_to_portfolio(ztquant::AbstractPortfolio& portfolio) override { return portfolio; }
};

class RealtimeRelayTest : public testing::Test {
 protected:
  // Installs a factory that captures this fixture, so it must not stay registered after the
  // fixture is gone.
  RealtimeRelayTest() {
    ztquant::set_order_relay_factory([this](const ztquant::TradeApiSlot& slot, bool signal_mode) {
      made = std::make_shared<KeptRelay>();
      // The cast needs exactly a std::string in the slot, which is why the tests wrap their
      // literals in one; other types would throw.
      if (slot.has_value()) made->bound = std::any_cast<std::string>(slot);
      made->signal = signal_mode;
      // Read when the relay is made, so a test must set the fixture's flag before it calls
      // place().
      made->ordering = ordering;
      return made;
    });
    ztquant::set_log_sink(log);
  }
  ~RealtimeRelayTest() override {
    // Removes the factory that points into this fixture before its members are destroyed.
    ztquant::set_order_relay_factory(nullptr);
    ztquant::reset_loggers();
  }

  // Starts the mod in `run` with the trigger at 09:31 of 2 January and publishes `orders`
  // as they are accepted, the clock reading `now`.
  void place(TwoInstrumentRun& run, std::vector<AcceptedOrder> orders, host::Timestamp now,
             const ztquant::TradeApiSlot& slot = std::string("futures account")) {
    // The clock is fixed at `now` and stays installed until the mod has been torn down.
    host::ManualClock clock(now);
    const host::ClockOverride installed(clock);
    // The trigger time comes from the configuration and must be set before the mod starts.
    run.run.env.config() = Dict{{"base", Dict{{"current_dt", "2024-01-02 09:31:00"}}}};
    auto mod = ztquant::realtime_mod_entry(slot).factory();
    // An explicit None for trade_api is accepted, unlike a value, which is refused in the last
    // test.
    mod->start_up(run.run.env, Dict{{"enabled", true}, {"persist_path", folder.path()}, {"trade_api", host::None}});
    // Taken by non-const reference because the event carries a mutable pointer to the order.
    for (AcceptedOrder& order : orders) {
      ztquant::Event event(ztquant::EVENT::ORDER_CREATION_PASS);
      event.with<ztquant::EngineOrder>("order", &order);
      run.run.env.event_bus.publish_event(event);
    }
    mod->tear_down(std::nullopt);
  }

  test_support::TempFolder folder;
  // The relay made last, shared with the run so that it can be inspected after the run has gone.
  std::shared_ptr<KeptRelay> made;
  bool ordering = true;
  std::shared_ptr<ztquant::CapturingSink> log = std::make_shared<ztquant::CapturingSink>();
};

// The same moment as the current_dt text in place(); the two must be changed together.
const host::Timestamp kTrigger = host::Timestamp::of(2024, 1, 2, 9, 31);

// Each order relayed with its signed quantity, its limit or none, and a futures
// contract's offset flag from its position effect.
TEST_F(RealtimeRelayTest, RelaysEachAcceptedOrderWithItsOffsetFlag) {
  using ztquant::POSITION_EFFECT;
  using ztquant::SIDE;
  // The quantity expected is signed, while the order itself carries a positive amount and a side:
  // a sale of 200 is relayed as -200.
  struct Case {
    AcceptedOrder order;
    double quantity;
    std::optional<double> price;
    // Opening is expected as "0", closing as "1" and closing today's position as "3"; a stock
    // order has no flag.
    std::optional<std::string> flag;
  };
  auto order = [](std::string id, SIDE side, std::optional<POSITION_EFFECT> effect, int64_t amount,
                  std::optional<double> limit) {
    AcceptedOrder made;
    made.id = std::move(id);
    made.side_value = side;
    made.effect = effect;
    made.amount = amount;
    made.limit = limit;
    return made;
  };
  const std::vector<Case> cases{
      {order("000001.SZ", SIDE::BUY, std::nullopt, 100, std::nullopt), 100, std::nullopt, std::nullopt},
      {order("000001.SZ", SIDE::SELL, std::nullopt, 200, 10.5), -200, 10.5, std::nullopt},
      {order("IF2401", SIDE::SELL, POSITION_EFFECT::OPEN, 1, 4000.0), -1, 4000.0, "0"},
      {order("IF2401", SIDE::SELL, POSITION_EFFECT::CLOSE, 2, std::nullopt), -2, std::nullopt, "1"},
      {order("IF2401", SIDE::BUY, POSITION_EFFECT::CLOSE_TODAY, 3, std::nullopt), 3, std::nullopt, "3"},
  };
  std::vector<AcceptedOrder> orders;
  for (const Case& item : cases) orders.push_back(item.order);
  TwoInstrumentRun run;
  // Half a minute after the trigger the run is on time.
  place(run, orders, kTrigger + std::chrono::seconds(30));
  EXPECT_EQ(run.run.env.dealrelay, made);
  EXPECT_EQ(made->bound, "futures account");
  // Asserted before the loop, which indexes the sent orders by the cases' positions.
  ASSERT_EQ(made->sent.size(), cases.size());
  for (size_t at = 0; at < cases.size(); ++at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(made->sent[at].order_book_id, cases[at].order.id);
    EXPECT_EQ(made->sent[at].quantity, cases[at].quantity);
    EXPECT_EQ(made->sent[at].price, cases[at].price);
    EXPECT_EQ(made->sent[at].comb_offset_flag, cases[at].flag);
  }
  // An order relayed on time gives no warning.
  EXPECT_TRUE(log->records().empty());
}

// A catch-up run relays nothing and warns once per order; an account that takes no orders
// is warned of once; nothing bound relays nothing and says nothing.
TEST_F(RealtimeRelayTest, RelaysNothingLateToAnAccountWithoutOrdersOrWithNothingBound) {
  AcceptedOrder buy;
  buy.id = "000001.SZ";
  AcceptedOrder sell = buy;
  // Copied from the buy, so the two differ in nothing but the side, and the second message shows
  // -100.
  sell.side_value = ztquant::SIDE::SELL;
  {
    TwoInstrumentRun run;
    // 61 seconds past the trigger is late, while the 30 seconds of the test above are on time.
    place(run, {buy, sell}, kTrigger + std::chrono::seconds(61));
    EXPECT_TRUE(made->sent.empty());
    EXPECT_EQ(log->messages(),
              (std::vector<std::string>{
                  "not relayed: trigger 2024-01-02 09:31:00 is past (the clock reads 2024-01-02 09:32:01); the order "
                  "of 000001.SZ for 100 is booked in the paper portfolio only",
                  "not relayed: trigger 2024-01-02 09:31:00 is past (the clock reads 2024-01-02 09:32:01); the order "
                  "of 000001.SZ for -100 is booked in the paper portfolio only"}));
  }
  // The sink keeps its messages across runs, so it is emptied before the next count.
  log->clear();
  ordering = false;
  {
    TwoInstrumentRun run;
    place(run, {buy, sell}, kTrigger);
    EXPECT_TRUE(made->sent.empty());
    // Two orders, but one warning, as the reason lies in the account and not in the order.
    EXPECT_EQ(log->messages(),
              std::vector<std::string>{"orders are not relayed: the bound trading account takes no orders"});
  }
  log->clear();
  {
    TwoInstrumentRun run;
    // The factory is called for an empty slot as well, so a relay exists, but one without a
    // trading API.
    place(run, {buy}, kTrigger, ztquant::TradeApiSlot{});
    EXPECT_FALSE(made->has_trade_api());
    EXPECT_TRUE(made->sent.empty());
    EXPECT_TRUE(log->records().empty());
  }
}

TEST_F(RealtimeRelayTest, RefusesATradeApiInTheConfigurationAndABindingWithoutAFactory) {
  TwoInstrumentRun run;
  const ztquant::ModEntry entry = ztquant::realtime_mod_entry(std::string("account"));
  test_support::expect_error(
      [&] {
        // The account is bound through the entry, so naming one in the configuration is refused
        // even though the rest of the section is valid.
        entry.factory()->start_up(run.run.env,
                                  Dict{{"enabled", true}, {"persist_path", folder.path()}, {"trade_api", "8001"}});
      },
      host::ErrorKind::ValueError);
  // Without a factory, the account bound in the entry has nothing to relay through, and the start
  // must fail rather than run silently.
  ztquant::set_order_relay_factory(nullptr);
  test_support::expect_error(
      [&] {
        entry.factory()->start_up(run.run.env, Dict{{"enabled", true}, {"persist_path", folder.path()}});
      },
      host::ErrorKind::RuntimeError, "a trading API is bound, but no order relay is registered");
  // Nothing bound and no factory: no relay, as in a run of the engine alone.
  ztquant::realtime_mod_entry().factory()->start_up(run.run.env,
                                                    Dict{{"enabled", true}, {"persist_path", folder.path()}});
  // Neither the refused starts nor the unbound one leaves a relay in the environment they shared.
  EXPECT_EQ(run.run.env.dealrelay, nullptr);
}

}  // namespace
