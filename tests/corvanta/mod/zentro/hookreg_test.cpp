/*
 * Checks how a strategy's `on_order` and `on_trade` callbacks get bound to the event bus.
 * `register_event` makes the hooks listen for `PRE_STRATEGY_RUN`; when that event is published,
 * the names in the strategy's scope are looked up and the true ones become listeners. A test
 * therefore defines callbacks first, then calls `start`, then publishes orders or trades and
 * inspects `calls_`, where the callbacks note the addresses they were given. The last test covers
 * a separate registry of functions, which is reached through static methods and needs no
 * environment.
 */
#include "corvanta/mod/zentro/hookreg.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/expect_error.hpp"
#include "ztquant/abstract_order.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/strategy.hpp"

namespace {

using corvanta::mod::zentro::HookReg;
using ztquant::EVENT;

// Only identity matters here: the callbacks note which object they got.
class NoOrder final : public ztquant::AbstractOrder {
 public:
  const std::string& order_book_id() const override { return code_; }
  std::optional<ztquant::SIDE> side() const override { return std::nullopt; }
  std::optional<ztquant::POSITION_EFFECT> offset_flag() const override { return std::nullopt; }
  host::Number quantity() const override { return host::Number(0); }
  host::Number unfilled_quantity() const override { return host::Number(0); }

 private:
  std::string code_ = "000001.SZ";
};

// Gives neutral values for what the interface demands; the tests compare its address and nothing
// else.
class NoTrade final : public ztquant::AbstractTrade {
 public:
  const std::string& order_book_id() const override { return code_; }
  host::Timestamp trading_datetime() const override { return {}; }
  double last_price() const override { return 0; }
  host::Number last_quantity() const override { return host::Number(0); }
  double commission() const override { return 0; }
  double tax() const override { return 0; }
  double transaction_cost() const override { return 0; }
  std::optional<ztquant::SIDE> side() const override { return std::nullopt; }
  std::optional<ztquant::POSITION_EFFECT> position_effect() const override { return std::nullopt; }
  host::Number close_today_amount() const override { return host::Number(0); }

 private:
  std::string code_ = "000001.SZ";
};

class HookRegTest : public ::testing::Test {
 protected:
  // The strategy is put into the environment before the hooks are built and registered, and no
  // event is published yet, so a test can still fill the scope before `start`.
  void SetUp() override {
    env_ = &ztquant::Environment::create(host::Dict{{"base", host::Dict{}}});
    env_->user_strategy = strategy_;
    hooks_.emplace(*env_);
    hooks_->register_event();
  }
  // The hooks were built on a reference to the environment, so they go first. Removing the
  // instance lets the next test create its own.
  void TearDown() override {
    hooks_.reset();
    ztquant::Environment::del_instance();
  }

  // Setting the name binds nothing by itself; the scope is looked at when `start` publishes its
  // event. The callback keeps the addresses of its arguments, not copies, so that identity can be
  // compared later.
  void define_on_order() {
    strategy_->scope.set("on_order",
                         ztquant::OrderCallback([this](ztquant::UserContext& c, const ztquant::AbstractOrder& o) {
                           calls_.push_back({"on_order", &c, &o});
                         }));
  }
  void define_on_trade() {
    strategy_->scope.set("on_trade",
                         ztquant::TradeCallback([this](ztquant::UserContext& c, const ztquant::AbstractTrade& t) {
                           calls_.push_back({"on_trade", &c, &t});
                         }));
  }
  // The order is attached to whatever event is published, the trade just on request. Both are
  // pointers to fixture members, which outlive the call.
  void publish(EVENT type, bool with_trade = false) {
    ztquant::Event event(type);
    event.with<ztquant::AbstractOrder>("order", &order_);
    if (with_trade) event.with<const ztquant::AbstractTrade>("trade", &trade_);
    env_->event_bus.publish_event(event);
  }
  void start() { publish(EVENT::PRE_STRATEGY_RUN); }

  // Untyped pointers let one record hold an order or a trade.
  struct Call {
    std::string name;
    const void* context;
    const void* object;
  };
  ztquant::Environment* env_ = nullptr;
  std::shared_ptr<ztquant::UserStrategy> strategy_ = std::make_shared<ztquant::UserStrategy>();
  std::optional<HookReg> hooks_;
  NoOrder order_;
  NoTrade trade_;
  std::vector<Call> calls_;
};

TEST_F(HookRegTest, OnOrderForEveryOrderEventAndFill) {
  define_on_order();
  start();
  const EVENT order_events[] = {EVENT::ORDER_PENDING_NEW,       EVENT::ORDER_CREATION_PASS,
                                EVENT::ORDER_CREATION_REJECT,   EVENT::ORDER_PENDING_CANCEL,
                                EVENT::ORDER_CANCELLATION_PASS, EVENT::ORDER_CANCELLATION_REJECT,
                                EVENT::ORDER_UNSOLICITED_UPDATE};
  for (EVENT type : order_events) publish(type);
  // `on_trade` is not defined here, so the fill reaches `on_order` alone. With the seven order
  // events that makes eight calls, and the settlement adds none.
  publish(EVENT::TRADE, true);
  publish(EVENT::POST_SETTLEMENT);
  ASSERT_EQ(calls_.size(), 8u);
  for (const Call& call : calls_) {
    EXPECT_EQ(call.name, "on_order");
    EXPECT_EQ(call.object, &order_);
    EXPECT_EQ(call.context, strategy_->user_context.get());
  }
}

TEST_F(HookRegTest, OnOrderBeforeOnTradeOnAFill) {
  // `on_trade` is defined first on purpose: the order of the calls must come from the binding, not
  // from the order in which the names entered the scope.
  define_on_trade();
  define_on_order();
  int earlier = 0;
  // Notes the number of calls made so far plus one. A result of 1 means it ran before both
  // callbacks, while 0 would mean it did not run at all.
  env_->event_bus.add_listener(EVENT::TRADE, [&](ztquant::Event&) { earlier = static_cast<int>(calls_.size()) + 1; });
  start();
  publish(EVENT::TRADE, true);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(earlier, 1) << "listeners from before the binding run first";
  EXPECT_EQ(calls_[0].name, "on_order");
  EXPECT_EQ(calls_[0].object, &order_);
  EXPECT_EQ(calls_[1].name, "on_trade");
  EXPECT_EQ(calls_[1].object, &trade_);
}

TEST_F(HookRegTest, NothingBoundForAbsentOrEmptyNames) {
  // An empty callback of the right type counts as absent, and `on_trade` is not in the scope at
  // all.
  strategy_->scope.set("on_order", ztquant::OrderCallback());
  start();
  publish(EVENT::TRADE, true);
  publish(EVENT::ORDER_PENDING_NEW);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(env_->event_bus.listener_count(EVENT::TRADE), 0u);
}

// A name that holds none, false, or nothing else that is true binds nothing either.
TEST_F(HookRegTest, NothingBoundForNamesThatHoldAFalseValue) {
  // Eleven false values, as host values and as plain C++ types. The last is a null character
  // pointer, which must be tested for null before it is looked at as text.
  const std::any falsy[] = {host::Value(),
                            host::Value(false),
                            host::Value(""),
                            false,
                            std::string(),
                            nullptr,
                            0,
                            int64_t{0},
                            0.0,
                            "",
                            static_cast<const char*>(nullptr)};
  for (const std::any& value : falsy) {
    strategy_->scope.set("on_order", value);
    strategy_->scope.set("on_trade", value);
    // The same environment serves all rounds and bindings add up, so a value bound by mistake
    // would also show in the counts of the rounds after it.
    start();
    EXPECT_EQ(env_->event_bus.listener_count(EVENT::ORDER_PENDING_NEW), 0u) << value.type().name();
    EXPECT_EQ(env_->event_bus.listener_count(EVENT::TRADE), 0u) << value.type().name();
  }
}

TEST_F(HookRegTest, ContextIsReadAtEachCall) {
  define_on_trade();
  start();
  publish(EVENT::TRADE, true);
  // The new context is allocated while the old one is still alive, so the two addresses are bound
  // to differ.
  strategy_->user_context = std::make_shared<ztquant::UserContext>();
  publish(EVENT::TRADE, true);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_NE(calls_[0].context, calls_[1].context);
  EXPECT_EQ(calls_[1].context, strategy_->user_context.get());
}

TEST_F(HookRegTest, EachStartBindsOnceMore) {
  define_on_trade();
  start();
  // A second start does not replace the first binding, so one trade gives two calls.
  start();
  publish(EVENT::TRADE, true);
  EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(HookRegTest, CallbackErrorsReachThePublisher) {
  // The exception passes through the bus to whoever published the event.
  strategy_->scope.set("on_trade", ztquant::TradeCallback([](ztquant::UserContext&, const ztquant::AbstractTrade&) {
                         throw host::ValueError("strategy failed");
                       }));
  start();
  test_support::expect_error([&] { publish(EVENT::TRADE, true); }, host::ErrorKind::ValueError, "strategy failed");
  // A non-empty text is a true value, so it does get bound; the type error comes when the event
  // tries to call it.
  strategy_->scope.set("on_order", std::string("not a function"));
  start();
  test_support::expect_error([&] { publish(EVENT::ORDER_PENDING_NEW); }, host::ErrorKind::TypeError);
}

TEST(HookRegRegister, InstallsUnderTheNameOrTheFunctionsOwn) {
  auto twice = [](int x) { return 2 * x; };
  using Fn = std::function<int(int)>;
  // The arguments are an optional name, the function's own name and the function, which is handed
  // back ready to call.
  Fn returned = HookReg::register_function<Fn>("double_it", "twice", twice);
  EXPECT_EQ(returned(4), 8);
  ASSERT_NE(HookReg::find_registered("double_it"), nullptr);
  // The registry holds `std::any`, so the cast must name the very type used at registration.
  EXPECT_EQ(std::any_cast<Fn>(*HookReg::find_registered("double_it"))(5), 10);
  // No name and an empty name both fall back to the function's own.
  HookReg::register_function<Fn>(std::nullopt, "twice", twice);
  HookReg::register_function<Fn>("", "thrice", [](int x) { return 3 * x; });
  EXPECT_NE(HookReg::find_registered("twice"), nullptr);
  EXPECT_EQ(std::any_cast<Fn>(*HookReg::find_registered("thrice"))(1), 3);
  EXPECT_EQ(HookReg::find_registered("never"), nullptr);
}

}  // namespace
