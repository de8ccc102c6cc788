/*
 * Checks that a trade keeps its values and their number kinds from creation, through its stored
 * state, to its result row. Creation takes the times from the environment and, unless an id is
 * given, draws one from a shared sequence. The state travels as a keyed record, and a bad record
 * must leave the receiving trade as it was. The result row also needs the instrument and, for
 * futures, a margin rate, so clock, instruments and rates have to be in place before the calls
 * that read them.
 */
#include "corvanta/mod/stock/trade.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "host/json.hpp"
#include "support/expect_error.hpp"
#include "support/fake_env.hpp"
#include "support/record_text.hpp"

namespace {

using corvanta::mod::stock::Trade;
using corvanta::mod::stock::model::INSTRUMENT_TYPE;
using host::ErrorKind;
using host::Timestamp;
using test_support::expect_error;
using ztquant::POSITION_EFFECT;
using ztquant::SIDE;

class TradeTest : public ::testing::Test {
 protected:
  // The stock carries no contract_multiplier, while the future and the option do. The two margin
  // rates differ, so the futures sell row in ResultRows can show that the short rate, 0.1, was the
  // one picked.
  TradeTest() {
    run_.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000001.SZ"}});
    run_.proxy->add_instrument(INSTRUMENT_TYPE::FUTURE, {{"order_book_id", "IF2401"}, {"contract_multiplier", 300}});
    run_.proxy->add_instrument(INSTRUMENT_TYPE::OPTION, {{"order_book_id", "10006000"}, {"contract_multiplier", 10000}});
    run_.broker->set_margin_rate("IF2401", "short", 0.1);
    run_.broker->set_margin_rate("IF2401", "long", 0.12);
  }

  // The broker is switched on because the constructor body sets margin rates on it. Members are
  // initialized before that body runs, even though this one is declared below it.
  test_support::FakeEnv run_{{.broker = true}};
};

TEST_F(TradeTest, DefaultsKeepTheirKinds) {
  // The two clocks are set one minute apart so that a trade mixing them up fails the checks below.
  run_.env.calendar_dt = Timestamp::of(2024, 1, 3, 9, 31);
  run_.env.trading_dt = Timestamp::of(2024, 1, 3, 9, 32);
  Trade trade = Trade::from_create(7, 10.5, 300, SIDE::BUY, POSITION_EFFECT::OPEN, "000001.SZ");
  host::Value state = trade.get_state();
  // Commission and tax default to floats, close_today_amount and frozen_price to ints. The kind
  // matters because the stored text and the JSON row write 0.0 and 0 differently.
  EXPECT_TRUE(state["commission"].is_float());
  EXPECT_TRUE(state["tax"].is_float());
  EXPECT_TRUE(state["amount"].is_int());
  EXPECT_TRUE(state["close_today_amount"].is_int());
  EXPECT_TRUE(state["frozen_price"].is_int());
  EXPECT_TRUE(trade.frozen_price().is_int());
  EXPECT_EQ(trade.transaction_cost(), 0.0);
  EXPECT_TRUE(trade.simple_object().at("transaction_cost").is_float());
  EXPECT_EQ(trade.order_id(), 7);
  EXPECT_EQ(trade.calendar_dt(), Timestamp::of(2024, 1, 3, 9, 31));
  EXPECT_EQ(trade.trading_datetime(), Timestamp::of(2024, 1, 3, 9, 32));
  EXPECT_EQ(trade.last_price(), 10.5);
  EXPECT_EQ(trade.last_quantity(), 300);
}

TEST_F(TradeTest, IdsComeFromTheSequenceUnlessGiven) {
  Trade first = Trade::from_create(1, 10.0, 100, SIDE::BUY, POSITION_EFFECT::OPEN, "000001.SZ");
  Trade second = Trade::from_create(1, 10.0, 100, SIDE::BUY, POSITION_EFFECT::OPEN, "000001.SZ");
  Trade given = Trade::from_create(1, 10.0, 100, SIDE::BUY, POSITION_EFFECT::OPEN, "000001.SZ", 0.0, 0.0, 0);
  Trade third = Trade::from_create(1, 10.0, 100, SIDE::BUY, POSITION_EFFECT::OPEN, "000001.SZ");
  EXPECT_LT(first.trade_id(), second.trade_id());
  // A given id of 0 is kept as an id and not taken as a request for a new one. The sequence checks
  // compare order alone, so they do not depend on where the counter stood.
  EXPECT_EQ(given.trade_id(), 0);
  EXPECT_LT(second.trade_id(), third.trade_id());
  EXPECT_LT(third.trade_id(), Trade::trade_id_gen());
}

TEST_F(TradeTest, StateRoundTrip) {
  // The optional arguments are all given and distinct, so a field lost or swapped on the way shows
  // up. Commission 3.5 plus tax 0.25 makes the transaction cost 3.75 checked at the end.
  Trade trade =
      Trade::from_create(11, 4000.0, 2, SIDE::SELL, POSITION_EFFECT::CLOSE_TODAY, "IF2401", 3.5, 0.25, 99, 1, 3990.0);
  host::Value state = trade.get_state();
  std::vector<std::string> keys{"order_id", "calendar_dt", "trading_dt",        "order_book_id", "price",
                                "amount",   "side",        "position_effect",   "frozen_price",  "commission",
                                "tax",      "trade_id",    "close_today_amount"};
  // Both sides are lists, so the order of the keys is checked as well as their names.
  EXPECT_EQ(state.as_dict().keys(), keys);
  EXPECT_EQ(state["side"], host::Value("SELL"));
  EXPECT_EQ(state["position_effect"], host::Value("CLOSE_TODAY"));
  EXPECT_EQ(state["trade_id"], host::Value(99));
  // A trade built without arguments holds nothing of its own, so whatever it reports afterwards
  // came through set_state.
  Trade restored;
  restored.set_state(state);
  EXPECT_EQ(restored.get_state(), state);
  EXPECT_EQ(restored.simple_object(), trade.simple_object());
  EXPECT_EQ(restored.repr(), trade.repr());
  EXPECT_EQ(restored.close_today_amount(), 1);
  EXPECT_EQ(restored.frozen_price(), 3990.0);
  EXPECT_DOUBLE_EQ(restored.transaction_cost(), 3.75);
}

// Records written by the host runtime come back byte for byte, ints as ints; a new trade
// writes what the runtime's creation writes.
TEST_F(TradeTest, StoredRecordsRoundTripUnchanged) {
  const auto records = test_support::fixture_records();
  for (const auto& [name, text] : records) {
    // The fixture set is keyed by name, and the prefix picks out the trade records.
    if (!name.starts_with("stored_trade_")) continue;
    SCOPED_TRACE(name);
    Trade trade;
    trade.set_state(test_support::record_from_text(text));
    // Comparing text and not values also catches an int that turned into a float, such as 10 into
    // 10.0.
    EXPECT_EQ(test_support::record_text(trade.get_state()), text);
  }
  // The times come from the fixture's clock, so this matches the stored text only as long as the
  // clock and these arguments agree with it.
  Trade made = Trade::from_create(7, 10.5, 300, SIDE::BUY, POSITION_EFFECT::OPEN, "000001.SZ", 0.0, 0.0, 21);
  EXPECT_EQ(test_support::record_text(made.get_state()), records.at("stored_trade_fresh"));
}

TEST_F(TradeTest, NullPositionEffectTravelsAsNull) {
  Trade trade = Trade::from_create(1, 10.0, 100, SIDE::BUY, std::nullopt, "000001.SZ");
  host::Value state = trade.get_state();
  EXPECT_TRUE(state["position_effect"].is_none());
  // Starting from OPEN proves that set_state overwrites the old effect with null and does not skip
  // a null field.
  Trade restored = Trade::from_create(1, 10.0, 100, SIDE::BUY, POSITION_EFFECT::OPEN, "000001.SZ");
  restored.set_state(state);
  EXPECT_EQ(restored.position_effect(), std::nullopt);
}

TEST_F(TradeTest, BadRecordFailsBeforeAnyFieldChanges) {
  struct Case {
    std::string name;
    std::function<void(host::Dict&)> spoil;
    ErrorKind kind;
  };
  // close_today_amount is the last of the 13 keys. Code that assigned fields while reading them
  // would already have changed twelve when it found this one missing, which is the partial update
  // the test rules out. An unknown side name counts as a failed key lookup, hence KeyError and not
  // TypeError.
  std::vector<Case> cases{
      {"missing last key", [](host::Dict& d) { d.erase("close_today_amount"); }, ErrorKind::KeyError},
      {"unknown side", [](host::Dict& d) { d.set("side", "HOLD"); }, ErrorKind::KeyError},
      {"text amount", [](host::Dict& d) { d.set("amount", "2"); }, ErrorKind::TypeError},
      {"text date", [](host::Dict& d) { d.set("trading_dt", "2024-01-02"); }, ErrorKind::TypeError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record differs from the trade below in order id, price, amount, side and code, so even a
    // partly applied record would change the state compared at the end.
    host::Value record = Trade::from_create(3, 4000.0, 2, SIDE::SELL, POSITION_EFFECT::OPEN, "IF2401").get_state();
    c.spoil(record.as_dict());
    Trade trade = Trade::from_create(1, 10.0, 100, SIDE::BUY, POSITION_EFFECT::OPEN, "000001.SZ");
    host::Value before = trade.get_state();
    expect_error([&] { trade.set_state(record); }, c.kind);
    EXPECT_EQ(trade.get_state(), before);
  }
}

TEST_F(TradeTest, EmptyTradeHasNoRecord) {
  // A trade has to be filled by from_create or set_state before its state can be read; until then
  // the read raises an error and returns no empty record.
  expect_error([] { Trade().get_state(); }, ErrorKind::AttributeError);
}

TEST_F(TradeTest, ResultRows) {
  // Set before the list below creates its trades, because each row is expected to carry this time
  // as dt.
  run_.env.trading_dt = Timestamp::of(2024, 1, 2, 10, 0);
  struct Case {
    std::string name;
    Trade trade;
    std::string json;
  };
  // Sells negate amount and value: 10.5 times 300 gives -3150.0. Cost is null for buys and the tax
  // without its sign for sells, so -0.5 becomes 0.5 and -0.0 becomes 0.0. For 1.005 shares the
  // amount is rounded to -1.0, but the value -2.01 uses the unrounded quantity. The option
  // multiplies by its contract size, 0.25 * 3 * 10000 = 7500.0. Futures margin uses the frozen
  // price, 3990 * 2 * 0.1 = 798.0, and is 0.0 when that price is left at its default. Integer
  // inputs give integer results.
  std::vector<Case> cases{
      {"stock buy", Trade::from_create(1, 10.5, 300, SIDE::BUY, POSITION_EFFECT::OPEN, "000001.SZ", 5.0, 0.0, 21),
       R"({"symbol_ty": "CUSTOM", "order_id": 21, "asset_code": "000001.SZ", "trade_price": 10.5, )"
       R"("commissions": 5.0, "trade_amount": 300, "trade_value": 3150.0, "operation_type": "BUY", "cost": null})"},
      {"stock sell", Trade::from_create(1, 10.5, 300, SIDE::SELL, POSITION_EFFECT::CLOSE, "000001.SZ", 5.0, 3.15, 22),
       R"({"symbol_ty": "CUSTOM", "order_id": 22, "asset_code": "000001.SZ", "trade_price": 10.5, )"
       R"("commissions": 5.0, "trade_amount": -300, "trade_value": -3150.0, "operation_type": "SALE", "cost": 3.15})"},
      {"float sell", Trade::from_create(1, 2.0, 1.005, SIDE::SELL, POSITION_EFFECT::CLOSE, "000001.SZ", 0.0, -0.5, 23),
       R"({"symbol_ty": "CUSTOM", "order_id": 23, "asset_code": "000001.SZ", "trade_price": 2.0, )"
       R"("commissions": 0.0, "trade_amount": -1.0, "trade_value": -2.01, "operation_type": "SALE", "cost": 0.5})"},
      {"futures sell",
       Trade::from_create(1, 4000.0, 2, SIDE::SELL, POSITION_EFFECT::OPEN, "IF2401", 0.0, 0.0, 24, 0, 3990.0),
       R"({"symbol_ty": "CUSTOM", "order_id": 24, "asset_code": "IF2401", "trade_price": 4000.0, )"
       R"("commissions": 0.0, "trade_amount": -2, "trade_value": -8000.0, "operation_type": "SALE", "cost": 0.0, )"
       R"("margin": 798.0})"},
      {"futures buy at default frozen price",
       Trade::from_create(1, 4000.0, 2, SIDE::BUY, POSITION_EFFECT::OPEN, "IF2401", 0.0, 0.0, 25),
       R"({"symbol_ty": "CUSTOM", "order_id": 25, "asset_code": "IF2401", "trade_price": 4000.0, )"
       R"("commissions": 0.0, "trade_amount": 2, "trade_value": 8000.0, "operation_type": "BUY", "cost": null, )"
       R"("margin": 0.0})"},
      {"option buy", Trade::from_create(1, 0.25, 3, SIDE::BUY, POSITION_EFFECT::OPEN, "10006000", 15.0, 0.0, 26),
       R"({"symbol_ty": "CUSTOM", "order_id": 26, "asset_code": "10006000", "trade_price": 0.25, )"
       R"("commissions": 15.0, "trade_amount": 3, "trade_value": 7500.0, "operation_type": "BUY", "cost": null})"},
      {"int stock sell", Trade::from_create(1, 10, 300, SIDE::SELL, POSITION_EFFECT::CLOSE, "000001.SZ", 5, -3, 27),
       R"({"symbol_ty": "CUSTOM", "order_id": 27, "asset_code": "000001.SZ", "trade_price": 10, )"
       R"("commissions": 5, "trade_amount": -300, "trade_value": -3000, "operation_type": "SALE", "cost": 3})"},
      {"sell taxed minus zero",
       Trade::from_create(1, 10.0, 300, SIDE::SELL, POSITION_EFFECT::CLOSE, "000001.SZ", 5.0, -0.0, 28),
       R"({"symbol_ty": "CUSTOM", "order_id": 28, "asset_code": "000001.SZ", "trade_price": 10.0, )"
       R"("commissions": 5.0, "trade_amount": -300, "trade_value": -3000.0, "operation_type": "SALE", "cost": 0.0})"},
      {"int option sell", Trade::from_create(1, 2, 3, SIDE::SELL, POSITION_EFFECT::CLOSE, "10006000", 15, 0, 29),
       R"({"symbol_ty": "CUSTOM", "order_id": 29, "asset_code": "10006000", "trade_price": 2, )"
       R"("commissions": 15, "trade_amount": -3, "trade_value": -60000, "operation_type": "SALE", "cost": 0})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::Dict row = c.trade.output_json();
    // The position of dt is checked here because the JSON comparison below no longer contains it.
    EXPECT_EQ(row.keys()[1], "dt");
    EXPECT_EQ(row.at("dt"), host::Value(Timestamp::of(2024, 1, 2, 10, 0)));
    // Removed only after its checks, so that the expected JSON strings can leave the timestamp
    // out.
    row.erase("dt");
    // The dump is compared as text, which fixes key order and number kinds too, such as -3000
    // against -3000.0.
    EXPECT_EQ(host::json_dumps(row), c.json);
  }
}

TEST_F(TradeTest, RowNeedsAKnownInstrumentAndMarginRate) {
  // Creating a trade for an unregistered code succeeds; the instrument is first missed when the
  // row is built.
  Trade unknown = Trade::from_create(1, 10.0, 100, SIDE::BUY, POSITION_EFFECT::OPEN, "999999.SZ");
  EXPECT_THROW(unknown.output_json(), host::Error);
  // This future is registered, but the broker has no margin rate for it, and its row cannot be
  // built without one.
  run_.proxy->add_instrument(INSTRUMENT_TYPE::FUTURE, {{"order_book_id", "RB2405"}});
  Trade no_rate = Trade::from_create(1, 3800.0, 1, SIDE::BUY, POSITION_EFFECT::OPEN, "RB2405");
  EXPECT_THROW(no_rate.output_json(), host::Error);
}

TEST_F(TradeTest, TextFormReadsTheProperties) {
  Trade trade = Trade::from_create(5, 10.0, 100, SIDE::BUY, std::nullopt, "000001.SZ", 5.0, 0.0, 8);
  std::string text = trade.repr();
  // No clock is set in this test, so the time printed is the fake environment's own starting time.
  EXPECT_TRUE(
      text.starts_with("Trade(order_book_id='000001.SZ', trading_datetime=datetime.datetime(2024, 1, 2, 9, 31)"))
      << text;
  // The trade id 8 appears under the label exec_id, and a missing position effect is printed as
  // None without quotes.
  EXPECT_NE(text.find("side='BUY', position_effect=None, exec_id=8"), std::string::npos) << text;
  EXPECT_EQ(trade.simple_object().at("transaction_cost"), host::Value(5.0));
}

}  // namespace
