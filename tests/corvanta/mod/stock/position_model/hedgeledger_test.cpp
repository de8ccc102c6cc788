/*
 * Checks the books of one hedged contract, where long and short holdings are kept apart, from
 * single fills up to two whole trading days. Fills go through apply_trade, which returns the cash
 * change and moves holdings, fees and realised profit; seed and set_fields set a starting state
 * through the stored record instead. Prices, margin rates, open orders and settle prices come from
 * the fixture's fake run, so a test changes those between calls. At the end of a day the
 * settlement fixes a price and the roll then merges a side's holdings into one carried holding at
 * that price. The last tests replay a day script with a save and restore at different points and
 * compare the figures.
 */
#include "corvanta/mod/stock/position_model/hedgeledger.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "host/json.hpp"
#include "support/expect_error.hpp"
#include "support/fake_env.hpp"
#include "support/fake_fills.hpp"
#include "support/fixtures.hpp"
#include "ztquant/logger.hpp"

namespace {

using corvanta::mod::stock::model::INSTRUMENT_TYPE;
using corvanta::mod::stock::position_model::HedgeLedger;
using corvanta::mod::stock::position_model::Holding;
using corvanta::mod::stock::position_model::HoldingList;
using host::ErrorKind;
using host::Timestamp;
using test_support::expect_error;
using test_support::FakeOrder;
using test_support::FakeTrade;
using ztquant::POSITION_EFFECT;
using ztquant::SIDE;

// Stands for a missing price. It compares unequal to itself, so checks on it go through std::isnan
// or same_holdings.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The effect is optional and the quantity is a host number, not an integer, so that tests can also
// build fills with a fractional quantity, which the ledger has to refuse.
FakeTrade make_fill(SIDE side, std::optional<POSITION_EFFECT> effect, host::Number quantity, double price,
                    double fee = 0.0) {
  FakeTrade fill;
  fill.side_value = side;
  fill.effect = effect;
  fill.quantity = quantity;
  fill.price = price;
  fill.commission_value = fee;
  return fill;
}

using E = POSITION_EFFECT;

// With an opening effect a buy adds to the long side; with a closing effect it reduces the short
// side.
FakeTrade buy(E effect, host::Number quantity, double price, double fee = 0.0) {
  return make_fill(SIDE::BUY, effect, quantity, price, fee);
}

// The mirror of buy: it opens the short side or closes the long side.
FakeTrade sell(E effect, host::Number quantity, double price, double fee = 0.0) {
  return make_fill(SIDE::SELL, effect, quantity, price, fee);
}

// An open order of the ledger's contract.
FakeOrder ledger_order(SIDE side, std::optional<E> effect, host::Number quantity, host::Number filled = 0) {
  return FakeOrder("IF2401", side, effect, quantity, filled);
}

// Writes each holding as a [price, quantity] pair, the form the stored record uses.
host::Value holdings_value(const HoldingList& holdings) {
  host::List items;
  for (const Holding& holding : holdings) items.push_back(host::Value::list({holding.price, holding.quantity}));
  return items;
}

// NaN prices compare equal here, so that a carried holding at NaN can be checked.
bool same_holdings(const HoldingList& a, const HoldingList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    bool same_price = a[i].price == b[i].price || (std::isnan(a[i].price) && std::isnan(b[i].price));
    if (!same_price || a[i].quantity != b[i].quantity) return false;
  }
  return true;
}

// Text for failure messages, so that a mismatch shows the holdings themselves.
std::string show(const HoldingList& holdings) { return holdings_value(holdings).py_repr(); }

// The four holding lists of a ledger. Today's lists run from newest to oldest, while a carried
// list holds at most one entry.
struct Lists {
  HoldingList long_old;
  HoldingList long_today;
  HoldingList short_old;
  HoldingList short_today;
};

// Starts from the ledger's current record and replaces the four lists, so average prices, fees and
// flags keep their values; a freshly seeded ledger therefore has holdings but a cost basis of 0.
// Going through set_state also applies the checks on stored records.
void seed(HedgeLedger& ledger, const Lists& lists) {
  host::Value record = ledger.get_state();
  record["buy_old_holding_list"] = holdings_value(lists.long_old);
  record["buy_today_holding_list"] = holdings_value(lists.long_today);
  record["sell_old_holding_list"] = holdings_value(lists.short_old);
  record["sell_today_holding_list"] = holdings_value(lists.short_today);
  ledger.set_state(record);
}

// Overwrites single fields and keeps the rest, so it can follow seed without losing the holdings.
void set_fields(HedgeLedger& ledger, const host::Dict& fields) {
  host::Value record = ledger.get_state();
  for (const auto& [key, value] : fields) record[key] = value;
  ledger.set_state(record);
}

class HedgeLedgerTest : public ::testing::Test {
 protected:
  HedgeLedgerTest() {
    // The last three numbers are the contract multiplier, the long margin rate and the short
    // margin rate. The two rates differ so that a mix-up of sides changes the result.
    run.add_future("IF2401", INSTRUMENT_TYPE::FUTURE, 10.0, 0.1, 0.12);
    run.add_future("T2403", INSTRUMENT_TYPE::BOND_FUTURES, 10.0, 0.1, 0.12);
    run.add_future("10006000", INSTRUMENT_TYPE::OPTION, 10.0, 0.1, 0.12);
    run.board->last["IF2401"] = 3500.0;
  }

  // Declared before the ledger, so the run exists when the ledger is built. The contracts are
  // added later, in the constructor body, which works because the ledger looks up contract facts
  // when they are asked for.
  test_support::FakeEnv run{{.broker = true, .data_source = true, .price_board = true}};
  HedgeLedger ledger{"IF2401"};
};

// --- Opening and closing fills -------------------------------------------------------

// One side's figures after a fill.
struct SideFigures {
  double cost_basis;
  double fees;
  double realized;
};

struct BookingStep {
  FakeTrade fill;
  // Expected return value of apply_trade: negative when margin is tied up, positive when a close
  // releases margin and adds its profit. The fee is not part of it.
  double cash;
  HoldingList long_today;
  HoldingList short_today;
  double margin_after;
  SideFigures long_side;
  SideFigures short_side;
};

// The expected figures come first and the ledger's actual ones after, in the order cost basis,
// fees, realised profit.
void expect_side(const SideFigures& expected, double cost_basis, double fees, double realized) {
  EXPECT_DOUBLE_EQ(cost_basis, expected.cost_basis);
  EXPECT_DOUBLE_EQ(fees, expected.fees);
  EXPECT_DOUBLE_EQ(realized, expected.realized);
}

TEST_F(HedgeLedgerTest, FillsOpenAndCloseOnTheirSides) {
  // The second open brings the average to (3500 x 2 + 3530) / 3 = 3510. Closing two at 3550
  // releases 7000 of margin and realises (3550 - 3500) x 2 x 10 = 1000, hence 8000. The buy close
  // at 3450 releases 3500 x 10 x 0.12 = 4200 and realises 500, hence 4700.
  const std::vector<BookingStep> steps = {
      {buy(E::OPEN, 2, 3500.0, 3.0), -7000.0, {{3500.0, 2}}, {}, 7000.0, {3500.0, 3.0, 0.0}, {0.0, 0.0, 0.0}},
      {buy(E::OPEN, 1, 3530.0, 1.5), -3530.0, {{3530.0, 1}, {3500.0, 2}}, {}, 10530.0, {3510.0, 4.5, 0.0}, {}},
      // The oldest holding of today goes first; the average open price stays.
      {sell(E::CLOSE_ONLY_TODAY, 2, 3550.0, 2.0), 8000.0, {{3530.0, 1}}, {}, 3530.0, {3510.0, 6.5, 1000.0}, {}},
      // The short side's own margin rate (0.12).
      {sell(E::OPEN, 2, 3500.0, 1.0),
       -8400.0,
       {{3530.0, 1}},
       {{3500.0, 2}},
       11930.0,
       {3510.0, 6.5, 1000.0},
       {3500.0, 1.0, 0.0}},
      // A buy close books its fee and profit on the short side.
      {buy(E::CLOSE, 1, 3450.0, 0.5),
       4700.0,
       {{3530.0, 1}},
       {{3500.0, 1}},
       7730.0,
       {3510.0, 6.5, 1000.0},
       {3500.0, 1.5, 500.0}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const BookingStep& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_NEAR(ledger.apply_trade(step.fill), step.cash, 1e-6);
    EXPECT_EQ(ledger.buy_today_holdings(), step.long_today) << show(ledger.buy_today_holdings());
    EXPECT_EQ(ledger.sell_today_holdings(), step.short_today) << show(ledger.sell_today_holdings());
    EXPECT_NEAR(ledger.margin(), step.margin_after, 1e-6);
    expect_side(step.long_side, ledger.long_cost_basis(), ledger.long_transaction_cost(), ledger.buy_realized_pnl());
    expect_side(step.short_side, ledger.short_cost_basis(), ledger.short_transaction_cost(),
                ledger.sell_realized_pnl());
  }
}

// Closing the last contract does not reset the average price. The next open is averaged over zero
// held contracts, so the old 400 has no weight and the basis becomes 420.
TEST_F(HedgeLedgerTest, AFlatSideKeepsItsAverageAndTheNextOpenSetsIt) {
  ledger.apply_trade(buy(E::OPEN, 2, 400.0));
  ledger.apply_trade(sell(E::CLOSE, 2, 410.0));
  EXPECT_EQ(ledger.long_amount(), 0);
  EXPECT_DOUBLE_EQ(ledger.long_cost_basis(), 400.0);
  ledger.apply_trade(buy(E::OPEN, 1, 420.0));
  EXPECT_DOUBLE_EQ(ledger.long_cost_basis(), 420.0);
}

// A whole number that arrives as a float is stored as an integer, because the type shows in the
// saved record; a fraction of a contract is refused elsewhere.
TEST_F(HedgeLedgerTest, AWholeFloatQuantityBooksAsContracts) {
  ledger.apply_trade(buy(E::OPEN, 2.0, 400.0));
  EXPECT_EQ(ledger.buy_today_holdings(), (HoldingList{{400.0, 2}}));
  const host::Value state = ledger.get_state();
  EXPECT_TRUE(state.at("buy_today_holding_list").as_list()[0].as_list()[1].is_int());
}

// The holdings of the side that a fill closes.
struct SideLists {
  HoldingList old_holdings;
  HoldingList today_holdings;
};

// One closing fill with the holdings of the side it closes before and after it; the profit is in
// money, multiplier included.
struct CloseCase {
  std::string name;
  std::string order_book_id;
  FakeTrade fill;
  SideLists before;
  SideLists after;
  double profit;
};

// IF2401 is a future, T2403 a bond future, 10006000 an option; multiplier 10 for each.
const std::vector<CloseCase>& close_cases() {
  // The price differences are worked out per holding. In the first case the close of 4 at 105
  // takes 3 at 100 and 1 at 101, so (15 + 4) x 10 = 190. The option case of 6 takes the 5 carried
  // at 95 first and then 1 at 100, so 25 x 10 = 250. The NaN carried price checks that a close
  // covered by today's holdings never reads the carried one, since the profit would turn NaN.
  static const std::vector<CloseCase> cases = {
      {"today first, oldest first",
       "IF2401",
       sell(E::CLOSE, 4, 105.0),
       {{}, {{101.0, 2}, {100.0, 3}}},
       {{}, {{101.0, 1}}},
       190.0},
      {"today first, then carried",
       "IF2401",
       sell(E::CLOSE, 4, 100.0),
       {{{95.0, 5}}, {{100.0, 3}}},
       {{{95.0, 4}}, {}},
       50.0},
      {"today covers",
       "IF2401",
       sell(E::CLOSE, 3, 104.0),
       {{{kNaN, 5}}, {{101.0, 1}, {100.0, 2}}},
       {{{kNaN, 5}}, {}},
       110.0},
      {"close today is a close",
       "IF2401",
       sell(E::CLOSE_TODAY, 2, 100.0),
       {{{95.0, 5}}, {{100.0, 1}}},
       {{{95.0, 4}}, {}},
       50.0},
      {"bond futures", "T2403", sell(E::CLOSE, 4, 100.0), {{{95.0, 5}}, {{100.0, 3}}}, {{{95.0, 4}}, {}}, 50.0},
      {"others, carried first",
       "10006000",
       sell(E::CLOSE, 6, 100.0),
       {{{95.0, 5}}, {{100.0, 2}}},
       {{}, {{100.0, 1}}},
       250.0},
      {"others, part of carried",
       "10006000",
       sell(E::CLOSE, 3, 100.0),
       {{{95.0, 5}}, {{100.0, 2}}},
       {{{95.0, 2}}, {{100.0, 2}}},
       150.0},
      {"others, empty carried",
       "10006000",
       sell(E::CLOSE, 1, 101.0),
       {{{99.0, 0}}, {{100.0, 2}}},
       {{}, {{100.0, 1}}},
       10.0},
      {"close only today, any kind",
       "10006000",
       sell(E::CLOSE_ONLY_TODAY, 1, 3550.0),
       {{{95.0, 5}}, {{3530.0, 1}, {3500.0, 2}}},
       {{{95.0, 5}}, {{3530.0, 1}, {3500.0, 1}}},
       500.0},
      {"buy back short at a profit", "IF2401", buy(E::CLOSE, 2, 98.0), {{}, {{100.0, 2}}}, {}, 40.0},
      {"buy back short at a loss", "IF2401", buy(E::CLOSE, 2, 102.0), {{}, {{100.0, 2}}}, {}, -40.0},
  };
  return cases;
}

// For one fill, checks the holdings left on the closed side, the fee and profit booked there, and
// that the opposite side stays as it was.
TEST_F(HedgeLedgerTest, ClosesTakeHoldingsInTheOrderOfTheirKind) {
  for (const CloseCase& c : close_cases()) {
    SCOPED_TRACE(c.name);
    HedgeLedger position(c.order_book_id);
    // The other side holds one contract that no close may touch.
    Lists lists{{}, {{200.0, 1}}, {}, {{200.0, 1}}};
    bool closes_short = c.fill.side_value == SIDE::BUY;
    (closes_short ? lists.short_old : lists.long_old) = c.before.old_holdings;
    (closes_short ? lists.short_today : lists.long_today) = c.before.today_holdings;
    // Comes after both assignments, which replace the closing side's placeholder list with the
    // case's own holdings and leave the contract at 200 on the other side.
    seed(position, lists);
    double margin_before = position.margin();
    FakeTrade fill = c.fill;
    // A fixed fee shows that the commission lands on the side being closed and stays out of the
    // cash change.
    fill.commission_value = 0.75;

    double cash = position.apply_trade(fill);

    const HoldingList& old_after = closes_short ? position.sell_old_holdings() : position.buy_old_holdings();
    const HoldingList& today_after = closes_short ? position.sell_today_holdings() : position.buy_today_holdings();
    EXPECT_TRUE(same_holdings(old_after, c.after.old_holdings)) << show(old_after);
    EXPECT_TRUE(same_holdings(today_after, c.after.today_holdings)) << show(today_after);
    const HoldingList& untouched = closes_short ? position.buy_today_holdings() : position.sell_today_holdings();
    EXPECT_EQ(untouched, (HoldingList{{200.0, 1}}));
    // The cost basis is 0 because seeding sets holdings without average prices, and a close does
    // not change the average.
    SideFigures long_side{0.0, closes_short ? 0.0 : 0.75, closes_short ? 0.0 : c.profit};
    SideFigures short_side{0.0, closes_short ? 0.75 : 0.0, closes_short ? c.profit : 0.0};
    expect_side(long_side, position.long_cost_basis(), position.long_transaction_cost(), position.buy_realized_pnl());
    expect_side(short_side, position.short_cost_basis(), position.short_transaction_cost(),
                position.sell_realized_pnl());
    // The cash change is the margin the close releases plus its profit; a NaN carried
    // holding makes the margin NaN before and after.
    if (std::isnan(margin_before)) {
      EXPECT_TRUE(std::isnan(cash));
    } else {
      EXPECT_NEAR(cash, margin_before - position.margin() + c.profit, 1e-6);
      // The margin has to fall. Without this check the line above would also pass for a close that
      // released nothing and returned just its profit.
      EXPECT_GT(margin_before, position.margin());
    }
  }
}

struct RefusedFill {
  std::string name;
  std::string order_book_id;
  FakeTrade fill;
  std::string message;
};

// A fill is booked whole or refused: the complete record must be the same afterwards, fees
// included. The ledger holds one carried contract and two of today, so a plain close fails beyond
// 3 and a close limited to today fails beyond 2.
TEST_F(HedgeLedgerTest, FillsThatCannotBeBookedWholeChangeNothing) {
  FakeTrade sideless = buy(E::OPEN, 1, 100.0);
  // Clearing the side makes a fill that names neither buyer nor seller, which is refused although
  // its effect and quantity are fine.
  sideless.side_value.reset();
  const std::vector<RefusedFill> cases = {
      {"close only today beyond today's holdings", "IF2401", sell(E::CLOSE_ONLY_TODAY, 3, 100.0, 1.0),
       "cannot close 3 contracts of IF2401: the long side holds 2 opened today"},
      {"close beyond all holdings, today first", "IF2401", sell(E::CLOSE, 4, 100.0, 1.0),
       "cannot close 4 contracts of IF2401: the long side holds 3"},
      {"close beyond all holdings, carried first", "10006000", sell(E::CLOSE_TODAY, 4, 100.0, 1.0),
       "cannot close 4 contracts of 10006000: the long side holds 3"},
      {"a buy close of a flat short side", "IF2401", buy(E::CLOSE, 1, 100.0, 1.0),
       "cannot close 1 contracts of IF2401: the short side holds 0"},
      {"part of a contract", "IF2401", buy(E::OPEN, 1.5, 100.0), "1.5 is not a whole number of contracts"},
      {"no contracts", "IF2401", buy(E::OPEN, 0, 100.0), "a fill of 0 contracts books nothing"},
      {"negative contracts", "IF2401", sell(E::CLOSE, -1, 100.0), "a fill of -1 contracts books nothing"},
      {"no side", "IF2401", sideless, "a fill without a side books nothing"},
  };
  for (const RefusedFill& c : cases) {
    SCOPED_TRACE(c.name);
    HedgeLedger position(c.order_book_id);
    seed(position, {{{95.0, 1}}, {{101.0, 1}, {100.0, 1}}, {}, {}});
    host::Value before = position.get_state();
    expect_error([&] { position.apply_trade(c.fill); }, ErrorKind::ValueError, c.message);
    EXPECT_EQ(position.get_state(), before);
  }
}

// The fill closes the long side, yet removing the short margin rate makes it fail, so both rates
// are needed to book it. The engine lookup must not leave a half-booked close behind.
TEST_F(HedgeLedgerTest, AnEngineFailureLeavesTheCloseUnbooked) {
  seed(ledger, {{}, {{100.0, 2}}, {}, {}});
  host::Value before = ledger.get_state();
  run.broker->rates.erase({"IF2401", "short"});
  expect_error([&] { ledger.apply_trade(sell(E::CLOSE, 1, 101.0, 2.0)); }, ErrorKind::KeyError);
  EXPECT_EQ(ledger.get_state(), before);
}

// The first fill stamps its calendar time into positions_days. Going flat, rolling the day and
// opening the other side leave that stamp alone.
TEST_F(HedgeLedgerTest, TheFirstFillSetsThePositionDaysForGood) {
  EXPECT_TRUE(ledger.get_state()["positions_days"].is_none());
  run.env.calendar_dt = Timestamp::of(2024, 1, 2, 14, 0);
  ledger.apply_trade(buy(E::OPEN, 1, 100.0));
  run.env.calendar_dt = Timestamp::of(2024, 1, 3, 9, 30);
  ledger.apply_trade(sell(E::CLOSE, 1, 100.0));
  ledger.init_position_state();
  ledger.apply_trade(sell(E::OPEN, 1, 100.0));
  EXPECT_EQ(ledger.get_state()["positions_days"], host::Value(Timestamp::of(2024, 1, 2, 14, 0)));
}

// The close-today part of a fill is what its close takes of today's holdings: a futures
// close takes them first, where the part was counted as if it took the carried holding
// first (a close of 3 of 5 carried and 4 of today's was charged no close-today fee);
// other kinds take the carried holding first.
TEST_F(HedgeLedgerTest, CloseTodayAmountsAreTheTodaysContractsTheCloseTakes) {
  struct Case {
    std::string order_book_id;
    HoldingList long_old;
    int64_t amount;
    SIDE side;
    int64_t close_today;
  };
  // Each ledger has 4 of today's contracts on the long side and 6 on the short side. For futures
  // the answer is the smaller of the close and today's holding: a close of 5 against 4 gives 4.
  // For the option it is what is left after the carried holding: 3 - 1 = 2, and 0 when 5 are
  // carried.
  const std::vector<Case> cases = {
      {"IF2401", {{3400.0, 5}}, 3, SIDE::SELL, 3},
      {"IF2401", {{3400.0, 1}}, 5, SIDE::SELL, 4},
      {"IF2401", {}, 3, SIDE::SELL, 3},
      {"T2403", {{3400.0, 5}}, 2, SIDE::SELL, 2},
      // A buy closes the short side, which carries nothing here.
      {"IF2401", {{3400.0, 5}}, 3, SIDE::BUY, 3},
      {"10006000", {{3400.0, 5}}, 3, SIDE::SELL, 0},
      {"10006000", {{3400.0, 1}}, 3, SIDE::SELL, 2},
      {"10006000", {}, 3, SIDE::SELL, 3},
      {"10006000", {{3400.0, 5}}, 3, SIDE::BUY, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order_book_id + " " + std::to_string(c.amount));
    HedgeLedger position(c.order_book_id);
    seed(position, {c.long_old, {{3500.0, 4}}, {}, {{3500.0, 6}}});
    EXPECT_EQ(position.cal_close_today_amount(c.amount, c.side), c.close_today);
  }
  seed(ledger, {{{3400.0, 5}}, {{3500.0, 4}}, {}, {{3500.0, 6}}});
  // Without an amount the answer is the whole of today's holding on the side that such an order
  // would close.
  EXPECT_EQ(ledger.get_close_today_amount(SIDE::SELL), 4);
  EXPECT_EQ(ledger.get_close_today_amount(SIDE::BUY), 6);
}

// --- Quantities and open orders ------------------------------------------------------

struct OrderCase {
  std::string name;
  std::vector<FakeOrder> orders;
  int64_t buy_open;
  int64_t sell_open;
  int64_t buy_close;
  int64_t sell_close;
  int64_t closable_buy;
  int64_t closable_sell;
};

TEST_F(HedgeLedgerTest, OpenOrdersCountTheirUnfilledQuantities) {
  // The ledger holds 3 long and 2 short. A sell close of 5 with 2 filled leaves 3 pending, so 3 -
  // 3 = 0 long contracts stay closable. Orders with no effect or with the close-only-today effect
  // enter none of the counts. The result is not cut off at zero: pending closes of 6 give 3 - 6 =
  // -3.
  const std::vector<OrderCase> cases = {
      {"none", {}, 0, 0, 0, 0, 3, 2},
      {"a sell close, partly filled", {ledger_order(SIDE::SELL, E::CLOSE, 5, 2)}, 0, 0, 0, 3, 0, 2},
      {"a buy close today", {ledger_order(SIDE::BUY, E::CLOSE_TODAY, 1)}, 0, 0, 1, 0, 3, 1},
      {"both opens", {ledger_order(SIDE::BUY, E::OPEN, 4), ledger_order(SIDE::SELL, E::OPEN, 2, 1)}, 4, 1, 0, 0, 3, 2},
      {"a buy close only today", {ledger_order(SIDE::BUY, E::CLOSE_ONLY_TODAY, 1)}, 0, 0, 0, 0, 3, 2},
      {"a sell close only today", {ledger_order(SIDE::SELL, E::CLOSE_ONLY_TODAY, 1)}, 0, 0, 0, 0, 3, 2},
      {"no effect", {ledger_order(SIDE::SELL, std::nullopt, 1)}, 0, 0, 0, 0, 3, 2},
      {"beyond the holding",
       {ledger_order(SIDE::SELL, E::CLOSE, 5), ledger_order(SIDE::SELL, E::CLOSE_TODAY, 1)},
       0,
       0,
       0,
       6,
       -3,
       2},
  };
  seed(ledger, {{{3400.0, 1}}, {{3500.0, 2}}, {}, {{3500.0, 2}}});
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The ledger keeps no orders of its own but reads the broker's list, so replacing that list is
    // enough between cases.
    run.broker->orders.clear();
    for (const FakeOrder& order : c.orders) run.broker->orders.push_back(std::make_shared<FakeOrder>(order));
    EXPECT_EQ(ledger.open_orders().size(), c.orders.size());
    EXPECT_EQ(ledger.buy_open_order_quantity(), c.buy_open);
    EXPECT_EQ(ledger.sell_open_order_quantity(), c.sell_open);
    EXPECT_EQ(ledger.buy_close_order_quantity(), c.buy_close);
    EXPECT_EQ(ledger.sell_close_order_quantity(), c.sell_close);
    EXPECT_EQ(ledger.closable_buy_quantity(), c.closable_buy);
    EXPECT_EQ(ledger.closable_sell_quantity(), c.closable_sell);
    // The two sides are added as they stand, so a negative side lowers the total: -3 + 2 = -1 in
    // the last case.
    EXPECT_EQ(ledger.closeablemat(), c.closable_buy + c.closable_sell);
  }
}

// A count makes one request for the whole order list, and closeablemat makes two, one for each
// side, hence 1 + 2 = 3 calls. More requests would let the list change within one answer.
TEST_F(HedgeLedgerTest, EachOrderCountAsksTheBrokerOnce) {
  run.broker->orders.push_back(std::make_shared<FakeOrder>(ledger_order(SIDE::SELL, POSITION_EFFECT::CLOSE, 1)));
  run.broker->open_orders_calls = 0;
  ledger.sell_close_order_quantity();
  EXPECT_EQ(run.broker->open_orders_calls, 1);
  ledger.closeablemat();
  EXPECT_EQ(run.broker->open_orders_calls, 3);
}

// Long and short contracts add up rather than cancel: 3 long and 2 short make 5. The carried short
// entry with quantity 0 counts as nothing.
TEST_F(HedgeLedgerTest, QuantitiesAddBothSidesWithoutNetting) {
  seed(ledger, {{{3400.0, 1}}, {{3500.0, 2}}, {{3450.0, 0}}, {{3500.0, 1}, {3510.0, 1}}});
  EXPECT_EQ(ledger.buy_old_quantity(), 1);
  EXPECT_EQ(ledger.sell_old_quantity(), 0);
  EXPECT_EQ(ledger.long_today_amount(), 2);
  EXPECT_EQ(ledger.short_today_amount(), 2);
  EXPECT_EQ(ledger.long_amount(), 3);
  EXPECT_EQ(ledger.short_amount(), 2);
  EXPECT_EQ(ledger.quantity(), 5);
  EXPECT_EQ(ledger.totalamt(), 5);
  EXPECT_EQ(ledger.todayamt(), 4);
}

TEST_F(HedgeLedgerTest, EngineFactsComeFromTheRun) {
  EXPECT_EQ(ledger.long_margin_rate(), 0.1);
  EXPECT_EQ(ledger.short_margin_rate(), 0.12);
  EXPECT_EQ(ledger.contract_multiplier(), 10.0);
  EXPECT_EQ(ledger.underlying_symbol(), "IF");
  EXPECT_EQ(ledger.symbol(), ledger.order_book_id());
  EXPECT_EQ(ledger.type(), "FUTURE");
  // A night session on Friday 5 January already belongs to the trading day of Monday 8 January, so
  // the calendar time and the trading date differ; datetime reads the former and date the latter.
  run.env.calendar_dt = Timestamp::of(2024, 1, 5, 21, 1);
  run.env.trading_dt = Timestamp::of(2024, 1, 8, 21, 1);
  EXPECT_EQ(ledger.datetime(), Timestamp::of(2024, 1, 5, 21, 1));
  EXPECT_EQ(ledger.date(), Timestamp::of(2024, 1, 8, 21, 1));
  // Building a ledger for an unknown contract works; the failure comes from the first call that
  // needs a contract fact.
  HedgeLedger unknown("XX9999");
  expect_error([&] { unknown.contract_multiplier(); }, ErrorKind::LookupError);
}

// --- Margins and holding figures -----------------------------------------------------

TEST_F(HedgeLedgerTest, MarginsFollowTheHoldingPricesUntilSettled) {
  seed(ledger, {{{3400.0, 1}}, {{3500.0, 2}}, {}, {}});
  EXPECT_EQ(ledger.buy_holding_list(), (HoldingList{{3400.0, 1}, {3500.0, 2}}));
  EXPECT_NEAR(ledger.long_margin(), 10400.0, 1e-9);
  EXPECT_EQ(ledger.margin(), ledger.long_margin());
  EXPECT_DOUBLE_EQ(ledger.buy_avg_holding_price(), 104000.0 / 3 / 10);

  run.source->settle_price = 3450.0;
  ledger.apply_settlement();
  EXPECT_NEAR(ledger.long_margin(), 10350.0, 1e-9);
  EXPECT_DOUBLE_EQ(ledger.buy_avg_holding_price(), 104000.0 / 3 / 10);
  ledger.end_settlement();
  EXPECT_NEAR(ledger.long_margin(), 10400.0, 1e-9);
}

// The carried holding leads, followed by today's from newest to oldest, so this is not the order
// in which a futures close takes them.
TEST_F(HedgeLedgerTest, HoldingListsPutTheCarriedHoldingFirst) {
  seed(ledger, {{}, {}, {{3450.0, 2}}, {}});
  ledger.apply_trade(sell(E::OPEN, 1, 3460.0));
  ledger.apply_trade(sell(E::OPEN, 1, 3470.0));
  EXPECT_EQ(ledger.sell_holding_list(), (HoldingList{{3450.0, 2}, {3470.0, 1}, {3460.0, 1}}));
  EXPECT_NEAR(ledger.short_margin(), (3450.0 * 2 + 3470.0 + 3460.0) * 10 * 0.12, 1e-9);
  EXPECT_TRUE(ledger.buy_holding_list().empty());
}

// A roll leaves a carried entry with quantity 0 on each side. Margin and average price must read 0
// with that entry as well as with no entry, so the average may not divide by the count of
// contracts unchecked.
TEST_F(HedgeLedgerTest, EmptyAndRolledEmptyPositionsHoldNoMargin) {
  for (bool rolled : {false, true}) {
    HedgeLedger position("IF2401");
    if (rolled) position.init_position_state();
    EXPECT_EQ(position.margin(), 0.0);
    EXPECT_EQ(position.buy_avg_holding_price(), 0.0);
    EXPECT_EQ(position.sell_avg_holding_price(), 0.0);
    // The list has one entry after a roll although nothing is held, so an empty list is no test
    // for a flat side; the quantity is.
    EXPECT_EQ(position.buy_holding_list().size(), rolled ? 1U : 0U);
  }
}

// Markup is the last price relative to the previous settle price: (3450 - 3400) / 3400. The lookup
// passes the contract and the calendar time. A previous settle price of 0 gives NaN instead of a
// division error.
TEST_F(HedgeLedgerTest, MarkupComparesWithThePreviousSettlePrice) {
  run.board->last["IF2401"] = 3450.0;
  run.source->pre_settle_price = 3400.0;
  run.env.calendar_dt = Timestamp::of(2024, 1, 3, 10, 0);
  EXPECT_DOUBLE_EQ(ledger.markup(), 50.0 / 3400.0);
  ASSERT_FALSE(run.source->pre_settle_calls.empty());
  EXPECT_EQ(run.source->pre_settle_calls.back().order_book_id, "IF2401");
  EXPECT_EQ(run.source->pre_settle_calls.back().date, Timestamp::of(2024, 1, 3, 10, 0));
  run.source->pre_settle_price = 0.0;
  EXPECT_TRUE(std::isnan(ledger.markup()));
}

// --- Values and profit ---------------------------------------------------------------

TEST_F(HedgeLedgerTest, ProfitViewsOfALongPosition) {
  seed(ledger, {{}, {{4000.0, 2}}, {}, {}});
  set_fields(ledger, {{"buy_avg_open_price", 4000.0}});
  run.board->last["IF2401"] = 4010.0;
  EXPECT_DOUBLE_EQ(ledger.buy_pnl(), 200.0);
  EXPECT_DOUBLE_EQ(ledger.buy_holding_pnl(), 200.0);
  EXPECT_DOUBLE_EQ(ledger.pnl(), 200.0);
  EXPECT_DOUBLE_EQ(ledger.buy_market_value(), 80200.0);
  EXPECT_DOUBLE_EQ(ledger.market_value(), 80200.0);
  EXPECT_DOUBLE_EQ(ledger.avg_price(), 4000.0);
  EXPECT_DOUBLE_EQ(ledger.cost(), 8000.0);
  EXPECT_DOUBLE_EQ(ledger.profit_rate(), 200.0 / 8000.0);
  EXPECT_DOUBLE_EQ(ledger.daily_pnl(), 200.0);
}

// Holding profit runs from the holding's price and pnl from the average open price. For two short
// contracts at 3440 that is (3450 - 3440) x 20 = 200 against (3500 - 3440) x 20 = 1200. The daily
// profit adds the realised 30 to the first, giving 230.
TEST_F(HedgeLedgerTest, HoldingProfitMeasuresFromTheCarriedPrice) {
  seed(ledger, {{}, {}, {{3450.0, 2}}, {}});
  set_fields(ledger, {{"sell_avg_open_price", 3500.0}, {"sell_realized_pnl", 30.0}});
  run.board->last["IF2401"] = 3440.0;
  EXPECT_DOUBLE_EQ(ledger.sell_holding_pnl(), 200.0);
  EXPECT_DOUBLE_EQ(ledger.sell_pnl(), 1200.0);
  EXPECT_DOUBLE_EQ(ledger.sell_daily_pnl(), 230.0);
  EXPECT_DOUBLE_EQ(ledger.sell_market_value(), 68800.0);
  // The short side's own value is positive, but it enters the net market value with a minus sign.
  EXPECT_DOUBLE_EQ(ledger.market_value(), -68800.0);
}

// Nets to exactly zero while both sides report a positive value, so a zero market value does not
// mean a flat position.
TEST_F(HedgeLedgerTest, OneLongAndOneShortNetToNoMarketValue) {
  seed(ledger, {{}, {{100.0, 1}}, {}, {{100.0, 1}}});
  EXPECT_EQ(ledger.market_value(), 0.0);
  EXPECT_GT(ledger.buy_market_value(), 0.0);
  EXPECT_GT(ledger.sell_market_value(), 0.0);
}

// With nothing held, pnl is 0 because it leaves out realised profit; daily_pnl includes it and
// gives 120 - 20 = 100. The profit rate answers 0 when the cost is 0 instead of dividing by it.
TEST_F(HedgeLedgerTest, AFlatPositionHasOnlyItsRealizedProfit) {
  set_fields(ledger, {{"buy_realized_pnl", 120.0}, {"sell_realized_pnl", -20.0}});
  EXPECT_EQ(ledger.market_value(), 0.0);
  EXPECT_EQ(ledger.holding_pnl(), 0.0);
  EXPECT_EQ(ledger.pnl(), 0.0);
  EXPECT_EQ(ledger.daily_pnl(), ledger.realized_pnl());
  EXPECT_EQ(ledger.realized_pnl(), 100.0);
  EXPECT_EQ(ledger.cost(), 0.0);
  EXPECT_EQ(ledger.profit_rate(), 0.0);
}

TEST_F(HedgeLedgerTest, AveragePriceIsThePlainMeanOfTheCostBases) {
  struct Case {
    double long_basis;
    double short_basis;
    double average;
  };
  // A basis of 0 counts as absent: 4000 and 0 average to 4000, while 4000 and 4100 give 4050.
  const std::vector<Case> cases = {
      {4000.0, 0.0, 4000.0}, {4000.0, 4100.0, 4050.0}, {0.0, 0.0, 0.0}, {0.0, 3900.0, 3900.0}};
  // Quantities do not weigh in, and a flat side keeps its basis.
  seed(ledger, {{}, {{1.0, 5}}, {}, {}});
  for (const Case& c : cases) {
    set_fields(ledger, {{"buy_avg_open_price", c.long_basis}, {"sell_avg_open_price", c.short_basis}});
    EXPECT_DOUBLE_EQ(ledger.avg_price(), c.average);
  }
  // NaN is not treated as an absent basis, so it carries through to the average.
  set_fields(ledger, {{"buy_avg_open_price", kNaN}});
  EXPECT_TRUE(std::isnan(ledger.avg_price()));
}

// Growth factors are 1 plus the rate. A peak of 0.5 and a rate of 0.2 give (1.5 - 1.2) / 1.5 =
// 0.2. A rate of 0.8, above the stored peak, gives the same 0.2, since the result is a size
// without sign.
TEST_F(HedgeLedgerTest, DrawDownComparesGrowthFactors) {
  struct Case {
    double peak;
    double rate;
    double draw_down;
  };
  const std::vector<Case> cases = {{0.5, 0.2, 0.2}, {0.5, 0.8, 0.2}, {0.0, -0.1, 0.1}, {0.5, 0.5, 0.0}};
  // One long contract opened at 100 with multiplier 10: the rate is (price - 100) / 10.
  seed(ledger, {{}, {{100.0, 1}}, {}, {}});
  set_fields(ledger, {{"buy_avg_open_price", 100.0}});
  for (const Case& c : cases) {
    set_fields(ledger, {{"max_profit_rate", c.peak}});
    // Turns the wanted rate into a board price: 0.2 becomes 100 + 0.2 x 10 = 102.
    run.board->last["IF2401"] = 100.0 + c.rate * 10.0;
    EXPECT_NEAR(ledger.profit_rate(), c.rate, 1e-12);
    EXPECT_NEAR(ledger.draw_down(), c.draw_down, 1e-12);
  }
}

// Days are full spans of 24 hours from the first fill, not calendar dates. The next morning at
// 9:30 is still 0 after a fill at 14:00, and 12 January at 13:59, one minute short of ten days,
// gives 9.
TEST_F(HedgeLedgerTest, PositionDaysCountWholeDaysSinceTheFirstFill) {
  struct Case {
    Timestamp now;
    int64_t days;
  };
  EXPECT_EQ(ledger.position_days(), 0);
  run.env.calendar_dt = Timestamp::of(2024, 1, 2, 14, 0);
  ledger.apply_trade(buy(E::OPEN, 1, 100.0));
  const std::vector<Case> cases = {{Timestamp::of(2024, 1, 2, 14, 0), 0},
                                   {Timestamp::of(2024, 1, 3, 9, 30), 0},
                                   {Timestamp::of(2024, 1, 3, 14, 0), 1},
                                   {Timestamp::of(2024, 1, 12, 13, 59), 9}};
  for (const Case& c : cases) {
    run.env.calendar_dt = c.now;
    EXPECT_EQ(ledger.position_days(), c.days) << c.now.py_str();
  }
}

// --- Settlement and the day roll -----------------------------------------------------

TEST_F(HedgeLedgerTest, TheLastPriceIsTheSettlePriceOnlyWhileSettled) {
  run.source->settle_price = 3450.0;
  ledger.update_settle_price();
  EXPECT_EQ(ledger.last_price(), 3500.0);
  ledger.start_settlement();
  run.board->last["IF2401"] = 3600.0;
  EXPECT_EQ(ledger.last_price(), 3450.0);
  ledger.end_settlement();
  EXPECT_EQ(ledger.last_price(), 3600.0);
}

// A contract without a price now (no bar today) is valued at its last settle price, where
// its value was NaN; one that never settled knows no price.
TEST_F(HedgeLedgerTest, AContractWithoutAPriceNowIsValuedAtItsLastSettlePrice) {
  seed(ledger, {{{3450.0, 2}}, {}, {}, {}});
  run.board->last["IF2401"] = kNaN;
  // Nothing has been settled yet and the stored settle price is still 0, which counts as no price,
  // so the value is NaN and not 0.
  EXPECT_TRUE(std::isnan(ledger.market_value()));
  set_fields(ledger, {{"settle_price", 3450.0}});
  EXPECT_EQ(ledger.last_price(), 3450.0);
  EXPECT_DOUBLE_EQ(ledger.market_value(), 2 * 3450.0 * 10);
  // The carried holding stands at the same 3450, so its profit is 0 and not NaN.
  EXPECT_DOUBLE_EQ(ledger.holding_pnl(), 0.0);
  run.board->last["IF2401"] = 3500.0;
  EXPECT_DOUBLE_EQ(ledger.market_value(), 2 * 3500.0 * 10);
}

// The request passes the contract and the full calendar time, not just the date, and one
// settlement makes a single request.
TEST_F(HedgeLedgerTest, SettlementAsksForTheDaysSettlePrice) {
  run.env.calendar_dt = Timestamp::of(2024, 1, 2, 15, 30);
  run.source->settle_price = 3450.0;
  ledger.apply_settlement();
  EXPECT_TRUE(ledger.is_settled());
  EXPECT_EQ(ledger.settle_price(), 3450.0);
  ASSERT_EQ(run.source->settle_calls.size(), 1U);
  EXPECT_EQ(run.source->settle_calls[0].order_book_id, "IF2401");
  EXPECT_EQ(run.source->settle_calls[0].date, Timestamp::of(2024, 1, 2, 15, 30));
}

// The peak moves up only. A settle price of 100.3 gives a rate of 0.03 and leaves a stored 0.05,
// while 100.8 gives 0.08 and replaces it. A stored NaN is replaced by the new rate, since
// otherwise no comparison with it could succeed.
TEST_F(HedgeLedgerTest, SettlementRaisesThePeakProfitRate) {
  struct Case {
    host::Value stored_peak;
    double settle_price;
    double peak_after;
  };
  // One long contract opened at 100 with multiplier 10: the rate is (settle - 100) / 10.
  const std::vector<Case> cases = {{0.05, 100.3, 0.05}, {0.05, 100.8, 0.08}, {kNaN, 100.3, 0.03}, {0.08, 100.8, 0.08}};
  for (const Case& c : cases) {
    HedgeLedger position("IF2401");
    seed(position, {{}, {{100.0, 1}}, {}, {}});
    set_fields(position, {{"buy_avg_open_price", 100.0}, {"max_profit_rate", c.stored_peak}});
    run.source->settle_price = c.settle_price;
    position.apply_settlement();
    EXPECT_NEAR(position.max_profit_rate(), c.peak_after, 1e-12);
  }
}

// A position with no cost leaves the starting peak as the integer 0. Turning it into 0.0 would
// change the stored record even though the value is equal.
TEST_F(HedgeLedgerTest, APositionWithoutCostKeepsAnIntegerPeak) {
  run.source->settle_price = 3450.0;
  ledger.apply_settlement();
  EXPECT_TRUE(ledger.get_state()["max_profit_rate"].is_int());
}

// A day without a published settle price keeps the last settle price, as exchanges do
// (the day's close came first, though the position's own note named the last settle
// price); a position that never settled takes the day's close, never the last price,
// which a daily bar gives as its open (3490 here).
TEST_F(HedgeLedgerTest, AMissingSettlePriceKeepsTheLastSettleOneBeforeTheDaysCloseAndWarns) {
  struct Case {
    std::string name;
    double previous;
    double board;
    double kept;
  };
  // The order of fallback is the last settle price, the day's close, then the holdings' cost. A
  // previous price of 0.0 means the position has not settled before.
  const std::vector<Case> cases = {
      {"the last settle price over the day's close", 3400.0, 3500.0, 3400.0},
      {"the last settle price without a close", 3400.0, kNaN, 3400.0},
      {"the day's close when there was none", 0.0, 3500.0, 3500.0},
      {"the holdings' cost when there is no price at all", 0.0, kNaN, 3450.0},
  };
  auto sink = std::make_shared<ztquant::CapturingSink>();
  ztquant::set_log_sink(sink);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the single record counted below is the warning of that settlement.
    sink->clear();
    HedgeLedger position("IF2401");
    seed(position, {{}, {{3450.0, 2}}, {}, {}});
    set_fields(position, {{"settle_price", c.previous}});
    run.board->last["IF2401"] = 3490.0;
    run.board->close["IF2401"] = c.board;
    run.source->settle_price = kNaN;
    position.apply_settlement();
    EXPECT_EQ(position.settle_price(), c.kept);
    EXPECT_EQ(sink->records().size(), 1U);
    // Rolling afterwards shows why a price has to be found: the carried holding takes it over, and
    // NaN here would spread into the margin of later days.
    position.init_position_state();
    EXPECT_EQ(position.buy_old_holdings(), (HoldingList{{c.kept, 2}}));
    EXPECT_FALSE(std::isnan(position.margin()));
  }
  // Held on both sides at different costs, with no price at all: the price at which the
  // two together show no profit, (3400 - 3 x 3500) / (1 - 3).
  {
    HedgeLedger position("IF2401");
    seed(position, {{}, {{3400.0, 1}}, {}, {{3500.0, 3}}});
    run.board->last["IF2401"] = kNaN;
    run.board->close["IF2401"] = kNaN;
    run.source->settle_price = kNaN;
    position.apply_settlement();
    // At 3550 the long contract gains 150 and the three short ones lose 3 x 50 = 150, each before
    // the multiplier, so together they come to zero.
    EXPECT_DOUBLE_EQ(position.settle_price(), 3550.0);
    EXPECT_DOUBLE_EQ(position.holding_pnl(), 0.0);
  }
  run.env.calendar_dt = Timestamp::of(2024, 1, 2, 15, 0);
  run.board->close["IF2401"] = 3500.0;
  sink->clear();
  ledger.update_settle_price();
  EXPECT_EQ(sink->messages(), std::vector<std::string>{"IF2401 has no settle price on 2024-01-02 15:00:00; it "
                                                       "settles at 3500.0"});
  ztquant::reset_loggers();
}

// Holdings before a roll, and the one carried entry expected on each side after it.
struct RollCase {
  std::string name;
  Lists before;
  double settle_price;
  HoldingList long_old;
  HoldingList short_old;
};

TEST_F(HedgeLedgerTest, TheRollCarriesOneHoldingPerSideAtTheSettlePrice) {
  // Carried and today's quantities add up: 3 + 1 + 2 = 6 contracts at 99 in the third case. A side
  // with nothing held still gets an entry with quantity 0. With no settle price yet the roll takes
  // the stored 0 as the price, so a settlement has to come first.
  const std::vector<RollCase> cases = {
      {"never filled", {}, 3450.0, {{3450.0, 0}}, {{3450.0, 0}}},
      {"carried and today's long holdings",
       {{{3400.0, 1}}, {{3530.0, 1}, {3500.0, 1}}, {}, {}},
       3450.0,
       {{3450.0, 3}},
       {{3450.0, 0}}},
      {"both sides", {{{95.0, 3}}, {{101.0, 1}, {100.0, 2}}, {}, {{98.0, 2}}}, 99.0, {{99.0, 6}}, {{99.0, 2}}},
      {"no settle price yet", {{}, {{100.0, 2}}, {}, {}}, 0.0, {{0.0, 2}}, {{0.0, 0}}},
  };
  for (const RollCase& c : cases) {
    SCOPED_TRACE(c.name);
    HedgeLedger position("IF2401");
    seed(position, c.before);
    // Fees and realised profit start at nonzero values to show that the roll clears them. The
    // average open price, the settle price and the settled flag must come through unchanged.
    set_fields(position, {{"settle_price", c.settle_price},
                          {"buy_transaction_cost", 4.0},
                          {"sell_transaction_cost", 2.0},
                          {"buy_realized_pnl", 50.0},
                          {"sell_realized_pnl", -5.0},
                          {"buy_avg_open_price", 3510.0},
                          {"is_settled", true}});
    position.init_position_state();
    EXPECT_EQ(position.buy_old_holdings(), c.long_old) << show(position.buy_old_holdings());
    EXPECT_EQ(position.sell_old_holdings(), c.short_old) << show(position.sell_old_holdings());
    EXPECT_TRUE(position.buy_today_holdings().empty());
    EXPECT_TRUE(position.sell_today_holdings().empty());
    EXPECT_EQ(position.transaction_cost(), 0.0);
    EXPECT_EQ(position.realized_pnl(), 0.0);
    EXPECT_EQ(position.long_cost_basis(), 3510.0);
    EXPECT_EQ(position.settle_price(), c.settle_price);
    EXPECT_TRUE(position.is_settled());
  }
}

// The call toggles the flag and sets no fixed state, so calling it twice by mistake undoes it.
TEST_F(HedgeLedgerTest, TheTradingFlagFlips) {
  ledger.update_trading_state();
  EXPECT_TRUE(ledger.is_trading());
  ledger.update_trading_state();
  EXPECT_FALSE(ledger.is_trading());
}

// --- Text form and result rows -------------------------------------------------------

double price_or_nan(const host::Value& value) { return value.is_none() ? kNaN : value.to_double(); }

// Every case of the fixture sets up its own market and position, then compares the text form and
// the result rows character by character, so number formatting counts too.
TEST_F(HedgeLedgerTest, TextFormsAndRowsMatchTheHostsFigures) {
  host::Value cases = host::json_loads(test_support::read_fixture("futures_position/text_forms.json"));
  ASSERT_FALSE(cases.as_list().empty());
  for (const host::Value& c : cases.as_list()) {
    SCOPED_TRACE(c.at("case").as_str());
    const host::Value& market = c.at("market");
    // Adds the same contract with this case's multiplier and rates, before the position that reads
    // them is used.
    run.add_future("IF2401", INSTRUMENT_TYPE::FUTURE, market.at("multiplier").to_double(),
                   market.at("long_rate").to_double(), market.at("short_rate").to_double());
    run.board->last["IF2401"] = price_or_nan(market.at("board"));
    run.source->pre_settle_price = price_or_nan(market.at("prev_settle"));
    run.env.calendar_dt = Timestamp::strptime(market.at("now").as_str(), "%Y-%m-%d %H:%M:%S");
    host::Value record = c.at("state");
    if (!record.at("positions_days").is_none()) {
      // The fixture holds times as text, but a stored record must hold a timestamp here; set_state
      // refuses a string for this field.
      record["positions_days"] = Timestamp::strptime(record.at("positions_days").as_str(), "%Y-%m-%d %H:%M:%S");
    }
    HedgeLedger position("IF2401");
    position.set_state(record);
    EXPECT_EQ(position.repr(), c.at("repr").as_str());
    EXPECT_EQ(host::Value(position.output_json()).py_repr(), c.at("rows").as_str());
  }
}

// The row's value goes from 45 x 2 x 10 = 900 to 46 x 2 x 10 = 920 once settled, although the
// board still shows 45. The amount stays an integer.
TEST_F(HedgeLedgerTest, ResultRowsFollowTheSettlePriceWhileSettled) {
  seed(ledger, {{}, {{40.0, 2}}, {}, {}});
  run.source->pre_settle_price = 44.0;
  run.board->last["IF2401"] = 45.0;
  EXPECT_EQ(ledger.output_json().at(0).at("pos_value"), host::Value(900.0));
  run.source->settle_price = 46.0;
  ledger.apply_settlement();
  host::Value row = ledger.output_json().at(0);
  EXPECT_EQ(row.at("close_price"), host::Value(46.0));
  EXPECT_EQ(row.at("pos_value"), host::Value(920.0));
  EXPECT_EQ(row.at("pos_amount"), host::Value(2));
}

// --- Stored record -------------------------------------------------------------------

// The keys a stored record must hold, in the order it is written; the optional ones follow.
const std::vector<std::string> kRequiredStateKeys = {"order_book_id",
                                                     "buy_old_holding_list",
                                                     "sell_old_holding_list",
                                                     "buy_today_holding_list",
                                                     "sell_today_holding_list",
                                                     "buy_transaction_cost",
                                                     "sell_transaction_cost",
                                                     "buy_avg_open_price",
                                                     "sell_avg_open_price",
                                                     "settle_price",
                                                     "is_settled",
                                                     "is_trading"};

// The types matter as much as the values: money fields start as floats, the peak profit rate as an
// integer and the first-fill time as none.
TEST_F(HedgeLedgerTest, ANewPositionStoresItsStartingFields) {
  host::Value state = ledger.get_state();
  std::vector<std::string> keys = kRequiredStateKeys;
  keys.insert(keys.end(), {"positions_days", "max_profit_rate", "buy_realized_pnl", "sell_realized_pnl"});
  EXPECT_EQ(state.as_dict().keys(), keys);
  EXPECT_EQ(state.at("order_book_id"), host::Value("IF2401"));
  for (const char* key :
       {"buy_old_holding_list", "sell_old_holding_list", "buy_today_holding_list", "sell_today_holding_list"}) {
    EXPECT_TRUE(state.at(key).as_list().empty()) << key;
  }
  for (const char* key : {"buy_transaction_cost", "sell_transaction_cost", "buy_avg_open_price", "sell_avg_open_price",
                          "settle_price", "buy_realized_pnl", "sell_realized_pnl"}) {
    EXPECT_TRUE(state.at(key).is_float()) << key;
    EXPECT_EQ(state.at(key).as_float(), 0.0) << key;
  }
  EXPECT_EQ(state.at("is_settled"), host::Value(false));
  EXPECT_EQ(state.at("is_trading"), host::Value(false));
  EXPECT_TRUE(state.at("positions_days").is_none());
  EXPECT_TRUE(state.at("max_profit_rate").is_int());
  EXPECT_EQ(state.at("max_profit_rate").as_int(), 0);
}

// The two sides get different quantities, fees and profits, so a restore that swapped them would
// fail. Closing one of three long contracts at 405 realises 5 x 10 = 50 and leaves two at 400.
TEST_F(HedgeLedgerTest, ARecordRestoresEveryFieldOnItsOwnSide) {
  run.env.calendar_dt = Timestamp::of(2024, 1, 2, 9, 45);
  ledger.apply_trade(buy(E::OPEN, 3, 400.0, 12.5));
  ledger.apply_trade(sell(E::OPEN, 1, 410.0, 3.0));
  ledger.apply_trade(sell(E::CLOSE, 1, 405.0));
  ledger.update_trading_state();
  host::Value state = ledger.get_state();
  EXPECT_EQ(state.at("buy_transaction_cost"), host::Value(12.5));
  EXPECT_EQ(state.at("sell_transaction_cost"), host::Value(3.0));

  HedgeLedger restored("IF2401");
  restored.set_state(state);
  EXPECT_EQ(restored.get_state(), state);
  EXPECT_EQ(restored.buy_today_holdings(), (HoldingList{{400.0, 2}}));
  EXPECT_EQ(restored.long_transaction_cost(), 12.5);
  EXPECT_EQ(restored.short_transaction_cost(), 3.0);
  EXPECT_EQ(restored.buy_realized_pnl(), 50.0);
  EXPECT_EQ(restored.repr(), ledger.repr());
}

// An absent optional key keeps the value the ledger already has and does not reset it to a
// default. Restoring a shorter record into a used ledger therefore mixes both; a new ledger avoids
// that.
TEST_F(HedgeLedgerTest, OptionalKeysMayBeAbsent) {
  HedgeLedger source("IF2401");
  seed(source, {{}, {{400.0, 1}}, {}, {}});
  host::Value state = source.get_state();
  for (const char* key : {"positions_days", "max_profit_rate", "buy_realized_pnl", "sell_realized_pnl"}) {
    state.as_dict().erase(key);
  }
  set_fields(ledger, {{"positions_days", Timestamp::of(2023, 5, 4)},
                      {"max_profit_rate", 0.25},
                      {"buy_realized_pnl", 7.0},
                      {"sell_realized_pnl", 8.0}});
  ledger.set_state(state);
  EXPECT_EQ(ledger.buy_today_holdings(), (HoldingList{{400.0, 1}}));
  host::Value after = ledger.get_state();
  EXPECT_EQ(after.at("positions_days"), host::Value(Timestamp::of(2023, 5, 4)));
  EXPECT_EQ(after.at("max_profit_rate"), host::Value(0.25));
  EXPECT_EQ(ledger.buy_realized_pnl(), 7.0);
  EXPECT_EQ(ledger.sell_realized_pnl(), 8.0);
}

// The contract code in the record must match the ledger's own, and it is checked before a field is
// replaced.
TEST_F(HedgeLedgerTest, ARecordOfAnotherInstrumentChangesNothing) {
  seed(ledger, {{}, {{400.0, 1}}, {}, {}});
  host::Value before = ledger.get_state();
  HedgeLedger other("RB2405");
  expect_error([&] { ledger.set_state(other.get_state()); }, ErrorKind::Exception, "");
  EXPECT_EQ(ledger.get_state(), before);
}

// The error message is the missing key in quotes. The source has a holding and the target has
// none, so an empty list afterwards shows that the keys are checked before the holdings are taken
// over.
TEST_F(HedgeLedgerTest, AMissingRequiredKeyFailsNamingIt) {
  HedgeLedger source("IF2401");
  seed(source, {{}, {{400.0, 1}}, {}, {}});
  for (const std::string& key : kRequiredStateKeys) {
    host::Value state = source.get_state();
    state.as_dict().erase(key);
    expect_error([&] { ledger.set_state(state); }, ErrorKind::KeyError, host::py_repr_str(key));
    EXPECT_TRUE(ledger.buy_today_holdings().empty()) << key;
  }
}

TEST_F(HedgeLedgerTest, MalformedRecordsChangeNothing) {
  struct Case {
    std::string name;
    std::string key;
    host::Value value;
    ErrorKind kind;
  };
  // The last case is about overflow: two holdings of 2^62 contracts each fit a 64-bit integer, but
  // their sum of 2^63 is one more than its largest value.
  const std::vector<Case> cases = {
      {"a holding that is not a pair", "buy_today_holding_list", host::Value::list({host::Value::list({1.0})}),
       ErrorKind::ValueError},
      {"two carried holdings", "sell_old_holding_list",
       host::Value::list({host::Value::list({1.0, 1}), host::Value::list({2.0, 1})}), ErrorKind::ValueError},
      {"part of a contract", "buy_old_holding_list", host::Value::list({host::Value::list({1.0, 0.5})}),
       ErrorKind::ValueError},
      {"a negative quantity", "sell_today_holding_list", host::Value::list({host::Value::list({1.0, -1})}),
       ErrorKind::ValueError},
      {"a text price", "buy_today_holding_list", host::Value::list({host::Value::list({"1.0", 1})}),
       ErrorKind::TypeError},
      {"a text fee", "sell_transaction_cost", "3.0", ErrorKind::TypeError},
      {"a number for a flag", "is_settled", 1, ErrorKind::TypeError},
      {"a text first-fill time", "positions_days", "2024-01-02", ErrorKind::TypeError},
      {"more contracts in all than a count holds", "buy_today_holding_list",
       host::Value::list({host::Value::list({1.0, int64_t{1} << 62}), host::Value::list({1.0, int64_t{1} << 62})}),
       ErrorKind::ValueError},
  };
  seed(ledger, {{}, {{400.0, 1}}, {}, {}});
  host::Value before = ledger.get_state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::Value state = before;
    state[c.key] = c.value;
    // A valid change next to the bad one: if fields were assigned before the whole record had been
    // checked, this 999 would show up in the comparison.
    state["sell_avg_open_price"] = 999.0;
    expect_error([&] { ledger.set_state(state); }, c.kind);
    EXPECT_EQ(ledger.get_state(), before);
  }
}

// --- A trading day -------------------------------------------------------------------

// One engine call of a day; the figures after each are compared.
struct DayStep {
  std::string name;
  // Returns the cash change of the step, or 0 for steps that book no fill.
  std::function<double(HedgeLedger&, test_support::FakeEnv&)> act;
};

// The lambda holds its own copy of the fill, because the steps are stored and run after this
// function has returned.
DayStep fill_step(const std::string& name, FakeTrade fill) {
  return {name, [fill](HedgeLedger& l, test_support::FakeEnv&) { return l.apply_trade(fill); }};
}

// Moves the clock and the board price without touching the ledger.
DayStep market_step(const std::string& name, Timestamp now, double board) {
  return {name, [now, board](HedgeLedger&, test_support::FakeEnv& run) {
            run.env.calendar_dt = now;
            run.board->last["IF2401"] = board;
            return 0.0;
          }};
}

// The order matters: the settlement fixes the price, the roll carries the holdings at that price,
// and the end of settlement returns valuation to the board. Rolling first would carry them at the
// previous settle price.
DayStep settle_step(double settle_price) {
  return {"settle", [settle_price](HedgeLedger& l, test_support::FakeEnv& run) {
            run.source->settle_price = settle_price;
            l.apply_settlement();
            l.init_position_state();
            l.end_settlement();
            return 0.0;
          }};
}

// Covers opens on both sides, both kinds of close and two settlements. Day 1 ends with two long
// contracts, which are carried at 3540 and closed on day 2, and a new short position is then
// carried out of day 2.
std::vector<DayStep> two_trading_days() {
  return {
      market_step("day 1 opens", Timestamp::of(2024, 1, 2, 9, 31), 3500.0),
      fill_step("buy open 2", buy(E::OPEN, 2, 3500.0, 2.0)),
      fill_step("sell open 1", sell(E::OPEN, 1, 3510.0, 1.0)),
      market_step("day 1 moves", Timestamp::of(2024, 1, 2, 10, 15), 3520.0),
      fill_step("buy open 1", buy(E::OPEN, 1, 3520.0, 1.0)),
      fill_step("sell close only today 1", sell(E::CLOSE_ONLY_TODAY, 1, 3530.0, 1.5)),
      fill_step("buy close 1", buy(E::CLOSE, 1, 3525.0, 1.5)),
      market_step("day 1 closes", Timestamp::of(2024, 1, 2, 15, 0), 3538.0),
      settle_step(3540.0),
      market_step("day 2 opens", Timestamp::of(2024, 1, 3, 9, 31), 3550.0),
      fill_step("sell close 2", sell(E::CLOSE, 2, 3555.0, 2.0)),
      fill_step("sell open 1", sell(E::OPEN, 1, 3560.0, 1.0)),
      market_step("day 2 closes", Timestamp::of(2024, 1, 3, 15, 0), 3545.0),
      settle_step(3548.0),
  };
}

// What one step leaves behind, kept as plain values so that two runs can be compared step by step.
struct Figures {
  double cash;
  std::string text;
  host::Value state;
  std::string rows;
};

// The step runs while the arguments are evaluated and the ledger arrives by reference, so the
// text, state and rows are those after the step.
Figures figures_of(const HedgeLedger& l, double cash) {
  return {cash, l.repr(), l.get_state(), host::Value(l.output_json()).py_repr()};
}

// Records one uninterrupted run, then repeats the whole script once for each later step, swapping
// in a restored ledger just before it. The figures are compared exactly, because a restored ledger
// has to do the same arithmetic on the same numbers.
TEST_F(HedgeLedgerTest, ASaveAndRestoreWithinTheDayChangesNoFigure) {
  run.source->pre_settle_price = 3490.0;
  std::vector<DayStep> steps = two_trading_days();
  std::vector<Figures> straight;
  {
    HedgeLedger position("IF2401");
    for (const DayStep& step : steps) straight.push_back(figures_of(position, step.act(position, run)));
  }
  // A day's realised profit and fees are what a restore must not lose.
  EXPECT_NE(straight[6].state.at("buy_realized_pnl"), host::Value(0.0));
  EXPECT_NE(straight[6].state.at("sell_realized_pnl"), host::Value(0.0));

  // Starts at 1, since a cut at 0 would restore an untouched ledger.
  for (size_t cut = 1; cut < steps.size(); ++cut) {
    SCOPED_TRACE("restored before step " + steps[cut].name);
    auto position = std::make_unique<HedgeLedger>("IF2401");
    for (size_t i = 0; i < steps.size(); ++i) {
      if (i == cut) {
        host::Value saved = position->get_state();
        // The old ledger is destroyed here and the new one gets nothing but the saved record, so a
        // field missing from the record cannot leak across.
        position = std::make_unique<HedgeLedger>("IF2401");
        position->set_state(saved);
      }
      Figures now = figures_of(*position, steps[i].act(*position, run));
      EXPECT_EQ(now.cash, straight[i].cash) << steps[i].name;
      EXPECT_EQ(now.text, straight[i].text) << steps[i].name;
      EXPECT_EQ(now.state, straight[i].state) << steps[i].name;
      EXPECT_EQ(now.rows, straight[i].rows) << steps[i].name;
    }
  }
}

TEST_F(HedgeLedgerTest, TwoTradingDaysEndWithTheirCarriedHoldings) {
  run.source->pre_settle_price = 3490.0;
  HedgeLedger position("IF2401");
  double cash = 0.0;
  // Settlement steps add 0, so the price change from the close to the settle price enters the
  // holdings but not this cash total.
  for (const DayStep& step : two_trading_days()) cash += step.act(position, run);
  EXPECT_EQ(position.buy_old_holdings(), (HoldingList{{3548.0, 0}}));
  EXPECT_EQ(position.sell_old_holdings(), (HoldingList{{3548.0, 1}}));
  // The short side was flat when day 2 opened it at 3560, so the day 1 average of 3510 has no
  // weight. The long side is flat at the end but keeps its average from day 1.
  EXPECT_DOUBLE_EQ(position.short_cost_basis(), 3560.0);
  EXPECT_DOUBLE_EQ(position.long_cost_basis(), (3500.0 * 2 + 3520.0) / 3);
  // Day 1: opens -7000, -4212, -3520; the close-only-today releases 3500 and realises 300,
  // the buy close releases 4212 and realises -150. Day 2: the carried two contracts,
  // rolled at 3540, release 7080 and realise 300; the short open ties 4272.
  EXPECT_NEAR(cash, -7000.0 - 4212.0 - 3520.0 + 3800.0 + 4062.0 + 7380.0 - 4272.0, 1e-6);
}

}  // namespace
