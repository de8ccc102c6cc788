/*
 * Follows an order record from creation through fills and status changes to its stored form and
 * back, and checks the order styles that price it. Orders are created from the clocks of a fake
 * run and a style; fills then move quantity, average price, cost and time together, or fail and
 * move nothing. get_state and set_state carry the whole record, and the fixture also uses them to
 * put an order straight into a wanted status. Warnings go to a log sink that is shared by the
 * process, so it is installed before each test and reset afterwards. Many checks look at int or
 * float as well as the value, because the two are written differently.
 */
#include "corvanta/mod/stock/order.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "support/expect_error.hpp"
#include "support/fake_env.hpp"
#include "support/fake_fills.hpp"
#include "support/record_text.hpp"
#include "ztquant/logger.hpp"

namespace {

using corvanta::mod::stock::cal_style;
using corvanta::mod::stock::LimitOrder;
using corvanta::mod::stock::MarketOrder;
using corvanta::mod::stock::Order;
using corvanta::mod::stock::OrderStyle;
using corvanta::mod::stock::StylePtr;
using host::ErrorKind;
using host::Timestamp;
using test_support::expect_error;
using test_support::fill_of;
using ztquant::ORDER_STATUS;
using ztquant::ORDER_TYPE;
using ztquant::POSITION_EFFECT;
using ztquant::SIDE;

// Bounds for the failing fills: the largest int shows whether a sum can wrap, and the infinity
// whether a float that is no quantity is refused.
constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives each test a fresh run and a fresh log sink, with helpers that build orders and fills for
// one stock.
class OrderTest : public ::testing::Test {
 protected:
  void SetUp() override { ztquant::set_log_sink(sink_); }
  // The sink is set globally, so without this reset later tests would go on logging into the sink
  // of a finished one.
  void TearDown() override { ztquant::reset_loggers(); }

  // The style is a local that ends with this call, while the order is used afterwards; from_create
  // therefore has to take the type and price out of it and not rely on the pointer later.
  Order limit_order(host::Number quantity, SIDE side = SIDE::BUY, double limit = 10) {
    LimitOrder style(limit);
    return Order::from_create("000001.SZ", quantity, side, &style, POSITION_EFFECT::OPEN);
  }

  // Rewrites the status in the order's own record and loads it back. This reaches any status
  // without going through the transitions, whose guards, messages and warnings are themselves
  // under test.
  Order with_status(ORDER_STATUS status) {
    Order order = limit_order(100);
    host::Value state = order.get_state();
    state["status"] = host::name_of(status);
    order.set_state(state);
    return order;
  }

  // Each fill costs 5.0 + 1.5 = 6.5 in total, the figure behind the transaction costs expected
  // below.
  static test_support::FakeTrade fill(host::Number quantity, double price, Timestamp when) {
    return fill_of("000001.SZ", price, quantity).at(when).costing(5.0, 1.5);
  }

  std::vector<std::string> warnings() const { return sink_->messages(); }

  test_support::FakeEnv run_{{.broker = true}};
  std::shared_ptr<ztquant::CapturingSink> sink_ = std::make_shared<ztquant::CapturingSink>();
};

// Compares only the order of the ids, so it holds wherever the sequence stands when the test
// begins. order_id_gen draws from the same sequence as creation does.
TEST_F(OrderTest, IdsComeFromOneSequenceAndNeverRepeat) {
  int64_t first = limit_order(100).order_id();
  int64_t second = limit_order(100).order_id();
  int64_t drawn = Order::order_id_gen();
  EXPECT_LT(first, second);
  EXPECT_LT(second, drawn);
}

TEST_F(OrderTest, CreationTakesTheRunClocksAndTheStyle) {
  struct Case {
    std::string name;
    StylePtr style;
    ORDER_TYPE type;
    double frozen_price;
  };
  // A type derived from LimitOrder must count as a limit too, so a test for the exact type would
  // not be enough.
  struct CheaperLimit : LimitOrder {
    CheaperLimit() : LimitOrder(8) {}
  };
  // A null style and a plain OrderStyle both become market orders. The plain one throws when asked
  // for its price, so creation must not ask it.
  std::vector<Case> cases{
      {"market", std::make_shared<MarketOrder>(), ORDER_TYPE::MARKET, 0.0},
      {"none", nullptr, ORDER_TYPE::MARKET, 0.0},
      {"plain style", std::make_shared<OrderStyle>(), ORDER_TYPE::MARKET, 0.0},
      {"limit", std::make_shared<LimitOrder>(10), ORDER_TYPE::LIMIT, 10.0},
      {"derived limit", std::make_shared<CheaperLimit>(), ORDER_TYPE::LIMIT, 8.0},
  };
  // The two clocks are a minute apart so that a mix-up between them shows.
  run_.env.calendar_dt = Timestamp::of(2024, 1, 3, 9, 31);
  run_.env.trading_dt = Timestamp::of(2024, 1, 3, 9, 32);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Order order = Order::from_create("600000.SH", 300, SIDE::SELL, c.style.get(), std::nullopt);
    host::Dict properties = order.simple_object();
    EXPECT_EQ(order.type(), c.type);
    EXPECT_EQ(order.frozen_price(), c.frozen_price);
    EXPECT_TRUE(order.frozen_price().is_float());
    EXPECT_EQ(order.limit_price(), c.frozen_price);
    // A market order freezes the float 0.0 but reports its limit price as the int 0; a limit order
    // reports the float it froze.
    EXPECT_EQ(order.limit_price().is_int(), c.type == ORDER_TYPE::MARKET);
    EXPECT_EQ(order.calendar_dt(), Timestamp::of(2024, 1, 3, 9, 31));
    EXPECT_EQ(order.trading_dt(), Timestamp::of(2024, 1, 3, 9, 32));
    EXPECT_EQ(order.order_book_id(), "600000.SH");
    EXPECT_EQ(properties.at("symbol"), host::Value("600000.SH"));
    EXPECT_EQ(order.side(), SIDE::SELL);
    EXPECT_EQ(properties.at("order_type"), host::Value("SELL"));
    EXPECT_EQ(order.offset_flag(), std::nullopt);
    EXPECT_TRUE(order.quantity().is_int());
    EXPECT_EQ(properties.at("amount"), host::Value(300));
    EXPECT_EQ(order.status(), ORDER_STATUS::PENDING_NEW);
    EXPECT_EQ(order.message(), "");
    EXPECT_EQ(order.secondary_order_id(), std::nullopt);
    EXPECT_TRUE(order.filled_quantity().is_int());
    EXPECT_EQ(order.filled_quantity(), 0);
    EXPECT_TRUE(order.avg_price().is_int());
    EXPECT_EQ(order.avg_price(), 0);
    EXPECT_TRUE(order.transaction_cost().is_int());
    EXPECT_EQ(order.transaction_cost(), 0);
  }
}

TEST_F(OrderTest, FrozenPriceIsReplacedWhateverTheStatus) {
  Order order = with_status(ORDER_STATUS::FILLED);
  order.set_frozen_price(9.5);
  EXPECT_EQ(order.frozen_price(), 9.5);
  EXPECT_EQ(order.limit_price(), 9.5);
  // The setter keeps the kind of number it is given, so an int comes back as an int. LimitOrder
  // differs: it turns its price into a float.
  order.set_frozen_price(9);
  EXPECT_TRUE(order.limit_price().is_int());
}

TEST_F(OrderTest, FillsAverageTheirPricesByQuantity) {
  Order order = limit_order(200);
  order.fill(fill(100, 10.0, Timestamp::of(2024, 1, 2, 10, 0)));
  // A partial fill leaves the status alone; only the fill that completes the quantity moves it to
  // FILLED.
  EXPECT_EQ(order.status(), ORDER_STATUS::PENDING_NEW);
  EXPECT_EQ(order.unfilled_quantity(), 100);
  order.fill(fill(100, 11.0, Timestamp::of(2024, 1, 2, 10, 5)));
  // (100 * 10.0 + 100 * 11.0) / 200 = 10.5. The costs add up as well, 6.5 + 6.5 = 13.0, and the
  // trading time becomes that of the latest fill.
  EXPECT_DOUBLE_EQ(order.avg_price().to_double(), 10.5);
  EXPECT_EQ(order.filled_quantity(), 200);
  EXPECT_TRUE(order.filled_quantity().is_int());
  EXPECT_EQ(order.unfilled_quantity(), 0);
  EXPECT_EQ(order.status(), ORDER_STATUS::FILLED);
  EXPECT_DOUBLE_EQ(order.transaction_cost().to_double(), 13.0);
  EXPECT_EQ(order.trading_dt(), Timestamp::of(2024, 1, 2, 10, 5));
}

TEST_F(OrderTest, FillsOfUnequalSizesWeighTheirPrices) {
  Order order = limit_order(400);
  // Starts from ACTIVE, where the test above starts from PENDING_NEW; both must end as FILLED. The
  // sizes differ so that a plain mean, 11.0, is told apart from (100 * 10.0 + 300 * 12.0) / 400 =
  // 11.5.
  order.active();
  order.fill(fill(100, 10.0, Timestamp::of(2024, 1, 2, 10, 0)));
  order.fill(fill(300, 12.0, Timestamp::of(2024, 1, 2, 10, 1)));
  EXPECT_DOUBLE_EQ(order.avg_price().to_double(), 11.5);
  EXPECT_EQ(order.status(), ORDER_STATUS::FILLED);
}

TEST_F(OrderTest, FloatQuantitiesFillAsFloats) {
  Order order = limit_order(1.5);
  order.fill(fill(1.5, 2.0, Timestamp::of(2024, 1, 2, 10, 0)));
  EXPECT_TRUE(order.filled_quantity().is_float());
  EXPECT_EQ(order.status(), ORDER_STATUS::FILLED);
}

// The records the host runtime's own arithmetic gives for the same fills.
TEST_F(OrderTest, FillsWriteTheRecordsOfTheHost) {
  const auto expected = test_support::fixture_records();
  Order order = limit_order(400, SIDE::SELL, 10.01);
  auto record_of = [](const Order& o) {
    host::Value state = o.get_state();
    // Ids come from a running sequence, so the id is pinned to 1 before the text is compared with
    // the fixture.
    state["order_id"] = 1;
    return test_support::record_text(state);
  };
  order.fill(fill_of("000001.SZ", 10.01, 300).at(Timestamp::of(2024, 1, 2, 10, 0)).costing(2.5025, 0.0));
  EXPECT_EQ(record_of(order), expected.at("made_order_one_fill"));
  Timestamp second = Timestamp::from_civil({2024, 1, 2, 10, 5, 30, 500'000'000});
  // Brings the average to (300 * 10.01 + 100 * 10.07) / 400 = 10.025 and the cost to 2.5025 + 5.0
  // + 1.007 = 8.5095. Such sums depend on the order of the float operations, so regrouping the
  // arithmetic in fill can change the text. The time has a part below the second, which the record
  // must keep.
  order.fill(fill_of("000001.SZ", 10.07, 100).at(second).costing(5.0, 1.007));
  EXPECT_EQ(record_of(order), expected.at("made_order_filled"));
  EXPECT_EQ(record_of(Order::from_create("000001.SZ", 100, SIDE::BUY, nullptr, POSITION_EFFECT::OPEN)),
            expected.at("stored_order_fresh"));
}

TEST_F(OrderTest, FailedFillLeavesTheOrderAsItWas) {
  struct Case {
    std::string name;
    host::Number ordered;
    // An amount of 0 here means that no fill comes before the failing one.
    host::Number earlier_fill;
    host::Number quantity;
    ErrorKind kind;
    std::optional<std::string> message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each bad quantity needs its own guard. 100 + 150 exceeds 200, and kMaxInt - 10 + 100 exceeds
  // 64 bits, so the sum must not wrap to a negative that looks small enough. Zero on an unfilled
  // order would average over a quantity of 0. NaN compares false with everything, and -50 would
  // bring 100 down to 50, so a check for too much would let both through.
  std::vector<Case> cases{
      {"over-fill", 200, 100, 150, ErrorKind::Exception, ""},
      {"over-fill past 64 bits", kMaxInt, kMaxInt - 10, 100, ErrorKind::Exception, ""},
      {"nothing on nothing", 200, 0, 0, ErrorKind::ZeroDivisionError, "float division by zero"},
      {"NaN", 200, 100, nan, ErrorKind::ValueError, "cannot fill an order with a quantity of nan"},
      {"infinity", 200, 100, kInf, ErrorKind::ValueError, "cannot fill an order with a quantity of inf"},
      {"minus infinity", 200, 100, -kInf, ErrorKind::ValueError, "cannot fill an order with a quantity of -inf"},
      {"negative int", 200, 100, -50, ErrorKind::ValueError, "cannot fill an order with a quantity of -50"},
      {"negative float of a filled order", 200, 200, -0.5, ErrorKind::ValueError,
       "cannot fill an order with a quantity of -0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Order order = limit_order(c.ordered);
    if (c.earlier_fill > 0) order.fill(fill(c.earlier_fill, 10.0, Timestamp::of(2024, 1, 2, 10, 0)));
    host::Value before = order.get_state();
    expect_error([&] { order.fill(fill(c.quantity, 12.0, Timestamp::of(2024, 1, 2, 11, 0))); }, c.kind, c.message);
    // The whole record is compared, so fill has to finish its checks and its division before it
    // writes the first field.
    EXPECT_EQ(test_support::record_text(order.get_state()), test_support::record_text(before));
  }
}

TEST_F(OrderTest, OverFillErrorCarriesNoMessage) {
  Order order = limit_order(100);
  // One share more than ordered is already too much, also when nothing has been filled yet.
  expect_error([&] { order.fill(fill(101, 10.0, Timestamp::of(2024, 1, 2, 10, 0))); }, ErrorKind::Exception, "");
}

TEST_F(OrderTest, StatusTransitions) {
  struct Case {
    std::string name;
    ORDER_STATUS from;
    // Takes an Order, yet the engine_cancel case holds a lambda on the engine's base type. Its
    // default argument is then the one declared in that base, and the case shows that it warns as
    // well.
    std::function<void(Order&)> operation;
    ORDER_STATUS to;
    std::string message;
    std::vector<std::string> warnings;
  };
  auto reject = [](Order& o) { o.mark_rejected("no cash"); };
  auto cancel = [](Order& o) { o.mark_cancelled("by user"); };
  auto cancel_quietly = [](Order& o) { o.mark_cancelled("by user", false); };
  // The matcher moves the record through the engine's interface.
  auto engine_cancel = [](ztquant::EngineOrder& o) { o.mark_cancelled("by user"); };
  auto pending_cancel = [](Order& o) { o.set_pending_cancel(); };
  auto activate = [](Order& o) { o.active(); };
  // Rejecting, cancelling and asking for a cancel do nothing to an order in a final status: the
  // message stays empty and no warning is logged. active() has no such guard and moves even a
  // filled order to ACTIVE. A quiet cancel still stores its message and leaves out only the
  // warning.
  std::vector<Case> cases{
      {"reject open", ORDER_STATUS::PENDING_NEW, reject, ORDER_STATUS::REJECTED, "no cash", {"no cash"}},
      {"reject filled", ORDER_STATUS::FILLED, reject, ORDER_STATUS::FILLED, "", {}},
      {"cancel active", ORDER_STATUS::ACTIVE, cancel, ORDER_STATUS::CANCELLED, "by user", {"by user"}},
      {"cancel quietly", ORDER_STATUS::ACTIVE, cancel_quietly, ORDER_STATUS::CANCELLED, "by user", {}},
      {"engine cancel", ORDER_STATUS::ACTIVE, engine_cancel, ORDER_STATUS::CANCELLED, "by user", {"by user"}},
      {"cancel pending cancel", ORDER_STATUS::PENDING_CANCEL, cancel, ORDER_STATUS::CANCELLED, "by user", {"by user"}},
      {"cancel rejected", ORDER_STATUS::REJECTED, cancel, ORDER_STATUS::REJECTED, "", {}},
      {"pending cancel new", ORDER_STATUS::PENDING_NEW, pending_cancel, ORDER_STATUS::PENDING_CANCEL, "", {}},
      {"pending cancel cancelled", ORDER_STATUS::CANCELLED, pending_cancel, ORDER_STATUS::CANCELLED, "", {}},
      {"activate filled", ORDER_STATUS::FILLED, activate, ORDER_STATUS::ACTIVE, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink serves the whole loop, so the warnings of the case before have to go first.
    sink_->clear();
    Order order = with_status(c.from);
    c.operation(order);
    EXPECT_EQ(order.status(), c.to);
    EXPECT_EQ(order.message(), c.message);
    EXPECT_EQ(warnings(), c.warnings);
  }
}

TEST_F(OrderTest, FinalAndActive) {
  // The two answers are not opposites: PENDING_NEW and PENDING_CANCEL are neither final nor
  // active, so code must not take one for the negation of the other.
  struct Case {
    ORDER_STATUS status;
    bool final;
    bool active;
  };
  std::vector<Case> cases{
      {ORDER_STATUS::PENDING_NEW, false, false},    {ORDER_STATUS::ACTIVE, false, true},
      {ORDER_STATUS::PENDING_CANCEL, false, false}, {ORDER_STATUS::FILLED, true, false},
      {ORDER_STATUS::REJECTED, true, false},        {ORDER_STATUS::CANCELLED, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(host::name_of(c.status));
    Order order = with_status(c.status);
    EXPECT_EQ(order.is_final(), c.final);
    EXPECT_EQ(order.is_active(), c.active);
  }
}

TEST_F(OrderTest, FillOfAFinalOrderStillBooks) {
  Order order = with_status(ORDER_STATUS::CANCELLED);
  // A fill of 40 out of 100 on a cancelled order is counted, and the status stays as it was.
  order.fill(fill(40, 10.0, Timestamp::of(2024, 1, 2, 10, 0)));
  EXPECT_EQ(order.status(), ORDER_STATUS::CANCELLED);
  EXPECT_EQ(order.filled_quantity(), 40);
}

TEST_F(OrderTest, StateRecordKeysAndValues) {
  Order order = limit_order(200, SIDE::SELL);
  // The secondary id is given as an int but kept as text, which is why the record below holds
  // "880012".
  order.set_secondary_order_id(880012);
  order.fill(fill(100, 10.0, Timestamp::of(2024, 1, 2, 10, 0)));
  host::Value state = order.get_state();
  // The keys are compared as a sequence, so their order is part of the record's form; a new field
  // or a changed order breaks this check and the stored texts.
  std::vector<std::string> keys{"order_id",      "secondary_order_id", "calendar_dt", "trading_dt",
                                "order_book_id", "quantity",           "side",        "position_effect",
                                "message",       "filled_quantity",    "status",      "frozen_price",
                                "type",          "transaction_cost",   "avg_price"};
  EXPECT_EQ(state.as_dict().keys(), keys);
  EXPECT_EQ(state["order_id"], host::Value(order.order_id()));
  EXPECT_EQ(state["secondary_order_id"], host::Value("880012"));
  EXPECT_EQ(state["calendar_dt"], host::Value(Timestamp::of(2024, 1, 2, 9, 31)));
  // The fill moved trading_dt to its own time, while calendar_dt keeps the time of creation.
  EXPECT_EQ(state["trading_dt"], host::Value(Timestamp::of(2024, 1, 2, 10, 0)));
  EXPECT_EQ(state["side"], host::Value("SELL"));
  EXPECT_EQ(state["position_effect"], host::Value("OPEN"));
  EXPECT_EQ(state["status"], host::Value("PENDING_NEW"));
  EXPECT_EQ(state["type"], host::Value("LIMIT"));
  EXPECT_TRUE(state["quantity"].is_int());
  EXPECT_TRUE(state["filled_quantity"].is_int());
  EXPECT_EQ(state["frozen_price"], host::Value(10.0));
  EXPECT_EQ(state["avg_price"], host::Value(10.0));
  EXPECT_EQ(state["transaction_cost"], host::Value(6.5));

  // A default order is an empty shell for set_state to fill. Comparing the text form and the
  // properties as well catches a field that is stored but not restored to what they read.
  Order restored;
  restored.set_state(state);
  EXPECT_EQ(restored.get_state(), state);
  EXPECT_EQ(restored.repr(), order.repr());
  EXPECT_EQ(restored.simple_object(), order.simple_object());
}

// Records written by the host runtime come back byte for byte, ints as ints.
TEST_F(OrderTest, StoredRecordsRoundTripUnchanged) {
  for (const auto& [name, text] : test_support::fixture_records()) {
    // The fixtures also hold the records of orders made by fills, which are compared elsewhere;
    // only the stored ones are read back here.
    if (!name.starts_with("stored_order_")) continue;
    SCOPED_TRACE(name);
    Order order;
    order.set_state(test_support::record_from_text(text));
    EXPECT_EQ(test_support::record_text(order.get_state()), text);
  }
}

TEST_F(OrderTest, NullPositionEffectTravelsAsNull) {
  Order order = Order::from_create("000001.SZ", 100, SIDE::BUY, nullptr, std::nullopt);
  host::Value state = order.get_state();
  EXPECT_TRUE(state["position_effect"].is_none());
  // Starts with the effect OPEN, so the null in the record has to overwrite it and cannot simply
  // be skipped.
  Order restored = limit_order(100);
  restored.set_state(state);
  EXPECT_EQ(restored.offset_flag(), std::nullopt);
}

TEST_F(OrderTest, RecordWithoutSecondaryIdKeepsTheCurrentOne) {
  host::Value state = limit_order(100).get_state();
  // This key alone is shown to be optional: without it a fresh order has no secondary id and a
  // linked one keeps "B-1". A missing avg_price or position_effect is an error in the next test.
  state.as_dict().erase("secondary_order_id");
  Order fresh;
  fresh.set_state(state);
  EXPECT_EQ(fresh.secondary_order_id(), std::nullopt);
  Order linked = limit_order(100);
  linked.set_secondary_order_id("B-1");
  linked.set_state(state);
  EXPECT_EQ(linked.secondary_order_id(), "B-1");
}

TEST_F(OrderTest, BadRecordFailsBeforeAnyFieldChanges) {
  struct Case {
    std::string name;
    std::function<void(host::Dict&)> spoil;
    ErrorKind kind;
    std::optional<std::string> message;
  };
  // avg_price is the last key of the record, so its absence is noticed too late if fields are
  // assigned while they are read. A missing position effect fails, although a null one is
  // accepted.
  std::vector<Case> cases{
      {"missing last key", [](host::Dict& d) { d.erase("avg_price"); }, ErrorKind::KeyError, "'avg_price'"},
      {"missing position effect", [](host::Dict& d) { d.erase("position_effect"); }, ErrorKind::KeyError,
       "'position_effect'"},
      {"unknown status", [](host::Dict& d) { d.set("status", "DONE"); }, ErrorKind::KeyError, "'DONE'"},
      {"unknown effect", [](host::Dict& d) { d.set("position_effect", "SHUT"); }, ErrorKind::KeyError, "'SHUT'"},
      {"text quantity", [](host::Dict& d) { d.set("quantity", "100"); }, ErrorKind::TypeError, std::nullopt},
      {"text price", [](host::Dict& d) { d.set("frozen_price", "9"); }, ErrorKind::TypeError, std::nullopt},
  };
  Order source = limit_order(300, SIDE::SELL);
  source.set_secondary_order_id("B-2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::Value record = source.get_state();
    // The record differs from the target order in its code, quantity, side and secondary id, so a
    // partial write would be visible in the comparison.
    record["order_book_id"] = "600000.SH";
    c.spoil(record.as_dict());
    Order order = limit_order(100);
    host::Value before = order.get_state();
    expect_error([&] { order.set_state(record); }, c.kind, c.message);
    EXPECT_EQ(order.get_state(), before);
  }
}

TEST_F(OrderTest, EmptyOrderHasNoRecord) {
  // An order that was neither created nor restored has no enum values to name, so a default order
  // needs set_state before get_state.
  expect_error([] { Order().get_state(); }, ErrorKind::AttributeError, "'NoneType' object has no attribute 'name'");
}

TEST_F(OrderTest, TextForm) {
  // Both clocks are set to the same minute because the expected text spells out both times.
  run_.env.calendar_dt = Timestamp::of(2024, 1, 2, 9, 31);
  run_.env.trading_dt = Timestamp::of(2024, 1, 2, 9, 31);
  Order sell = limit_order(300, SIDE::SELL);
  std::string id = std::to_string(sell.order_id());
  // The text says SHORT and LONG where the record and the properties say SELL and BUY. Ints print
  // without a decimal point, so 0 and 10.0 also pin the kind of each number.
  EXPECT_EQ(sell.repr(), "Order({'order_id': " + id +
                             ", 'symbol': '000001.SZ', 'created': datetime.datetime(2024, 1, 2, 9, 31), "
                             "'order_type': 'SHORT', 'limit_price': 10.0, 'amount': 300, 'filled_amount': 0, "
                             "'type': ORDER_TYPE.LIMIT, 'transaction_cost': 0, 'avg_price': 0, "
                             "'status': ORDER_STATUS.PENDING_NEW, 'datetime': datetime.datetime(2024, 1, 2, 9, 31), "
                             "'offset_flag': 'OPEN'})");
  Order buy = Order::from_create("000001.SZ", 100, SIDE::BUY, nullptr, std::nullopt);
  std::string text = buy.repr();
  EXPECT_NE(text.find("'order_type': 'LONG'"), std::string::npos);
  EXPECT_NE(text.find("'limit_price': 0, "), std::string::npos);
  // The closing brace belongs to the searched text, so offset_flag must also be the last entry.
  EXPECT_NE(text.find("'offset_flag': None}"), std::string::npos);
}

TEST_F(OrderTest, SimpleObjectListsTheProperties) {
  Order order = limit_order(100);
  host::Dict properties = order.simple_object();
  EXPECT_EQ(properties.at("order_type"), host::Value("BUY"));
  EXPECT_EQ(properties.at("unfilled_quantity"), host::Value(100));
  EXPECT_EQ(properties.at("limit_price"), host::Value(10.0));
  EXPECT_TRUE(properties.at("avg_price").is_int());
  // The count makes the test fail when a property is added or dropped, even one that no check here
  // reads.
  EXPECT_EQ(properties.size(), 21u);
  Order market = Order::from_create("000001.SZ", 100, SIDE::BUY, nullptr, std::nullopt);
  EXPECT_TRUE(market.simple_object().at("limit_price").is_int());
}

TEST(OrderStyleTest, CalStyle) {
  auto market = std::make_shared<MarketOrder>();
  auto limit = std::make_shared<LimitOrder>(7);
  EXPECT_NE(dynamic_cast<const MarketOrder*>(cal_style(host::None, nullptr).get()), nullptr);
  // Compares pointers: with neither price nor style, two calls must give two separate market
  // orders and not one shared object.
  EXPECT_NE(cal_style(host::None, nullptr), cal_style(host::None, nullptr));
  StylePtr priced = cal_style(host::Value(10), nullptr);
  ASSERT_NE(dynamic_cast<const LimitOrder*>(priced.get()), nullptr);
  EXPECT_EQ(priced->get_limit_price(), 10.0);
  // An explicit style wins over the first argument, whether that is a price or a style itself. The
  // very object passed in comes back, not a copy.
  EXPECT_EQ(cal_style(host::Value(10), market), market);
  EXPECT_EQ(cal_style(StylePtr(limit), nullptr), limit);
  EXPECT_EQ(cal_style(StylePtr(limit), market), market);
  expect_error([] { cal_style(host::Value("ten"), nullptr); }, ErrorKind::ValueError);
}

TEST(OrderStyleTest, LimitConvertsLikeTheHost) {
  // Text is accepted when it reads as a number, with blanks around it ignored. Text that does not
  // is a ValueError, while None is a TypeError, so callers can tell the two apart.
  EXPECT_EQ(LimitOrder(host::Value(" 12.5 ")).limit_price, 12.5);
  EXPECT_EQ(LimitOrder(host::Value(7)).get_limit_price(), 7.0);
  expect_error([] { LimitOrder(host::Value("abc")); }, ErrorKind::ValueError);
  expect_error([] { LimitOrder(host::Value(host::None)); }, ErrorKind::TypeError);
}

TEST(OrderStyleTest, PricesAndTextForms) {
  EXPECT_EQ(MarketOrder().get_limit_price(), std::nullopt);
  EXPECT_EQ(MarketOrder().repr(), "ORDER_TYPE.MARKET");
  // The text form names only the type, so two limits with different prices look the same; it
  // cannot serve to compare styles.
  EXPECT_EQ(LimitOrder(1).repr(), LimitOrder(2).repr());
  EXPECT_EQ(LimitOrder(1).repr(), "ORDER_TYPE.LIMIT");
  OrderStyle plain;
  // The base style has no price to give and throws, whereas a market order answers nullopt. Code
  // that may meet a plain style must check the type first.
  expect_error([&] { plain.get_limit_price(); }, ErrorKind::NotImplementedError, "");
  // The address differs from run to run, so only the text before it is compared.
  EXPECT_TRUE(plain.repr().starts_with("<corvanta.mod.stock.order.OrderStyle object at 0x"));
}

}  // namespace
