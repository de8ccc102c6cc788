/*
 * Checks how a portfolio turns a map of accounts into totals, unit values, returns and a merged
 * position view, and how that state is saved, restored and copied. Tests build the book with
 * accounts_of from fake accounts and read it back; the return figures follow from three inputs:
 * the summed total value, the units and the static unit net value. Dates, the event bus and the
 * type of an instrument come from the fixture's run, so a test sets them there before the call
 * that reads them. The constructor's last argument turns off the start-of-day listener except
 * where that event is under test. The position tests extend the same fixture with holdings and
 * read them through the live accounts.
 */
#include "corvanta/mod/stock/portfolio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/json.hpp"
#include "host/value.hpp"
#include "support/expect_error.hpp"
#include "support/fake_accounts.hpp"
#include "support/fake_services.hpp"
#include "ztquant/events.hpp"

namespace {

using corvanta::mod::stock::AccountsPtr;
using corvanta::mod::stock::MixedPositions;
using corvanta::mod::stock::Portfolio;
using host::ErrorKind;
using test_support::expect_error;
using test_support::BookFigures;
using test_support::FakeAccountsEnv;
using test_support::FakeBookAccount;
using ztquant::DEFAULT_ACCOUNT_TYPE;
using ztquant::EVENT;

// Day one of the annualised returns: a trading date on this day counts as one day, and the day
// before it counts as zero.
const host::Timestamp kStart = host::Timestamp::of(2024, 1, 2);

// The entries arrive by value, so the move empties local copies and the caller's stock and future
// pointers stay set. The map keeps insertion order, which the tests on record keys and on accounts
// added at the end rely on. A repeated name would replace the earlier account.
AccountsPtr accounts_of(std::vector<std::pair<std::string, std::shared_ptr<ztquant::AbstractAccount>>> entries) {
  auto accounts = std::make_shared<ztquant::AccountMap>();
  for (auto& [name, account] : entries) (*accounts)[name] = std::move(account);
  return accounts;
}

class PortfolioTest : public ::testing::Test {
 protected:
  // Declared first, so it is built before the accounts and destroyed after them.
  FakeAccountsEnv run;
  // Shared with the portfolio under test, so a holding added here after construction appears in
  // the next answer of the position view.
  std::shared_ptr<FakeBookAccount> stock = std::make_shared<FakeBookAccount>();
  std::shared_ptr<FakeBookAccount> future = std::make_shared<FakeBookAccount>();
};

// The expected sums are recomputed from the case's own figures, while the derived values are
// written out by hand, so an error in a formula cannot hide behind the same formula in the test.
TEST_F(PortfolioTest, SumsAccountsAndDerivesUnitValuesAndReturns) {
  struct Case {
    std::string name;
    std::vector<BookFigures> accounts;
    double units;
    // The unit value at the start of the day, from which the daily figures are measured; total
    // returns and pnl are measured from a unit value of 1 instead.
    double static_unit_net_value;
    double unit_net_value;
    double total_returns;
    double pnl;
    double daily_pnl;
    double daily_returns;
  };
  // Two accounts total 105 over 100 units, which gives 1.05 a unit, a pnl of (1.05 - 1) x 100 = 5
  // and a daily pnl of 105 - 1 x 100 = 5. An empty book with a static value of 2 loses 0 - 2 x 100
  // = -200 on the day. A static value of 0 makes the daily return 0 rather than a division by
  // zero, while the daily pnl is still 80 - 0 x 100 = 80.
  const std::vector<Case> cases = {
      {"no accounts", {}, 100, 2, 0, -1, -100, -200, -1},
      {"two accounts", {{100, 60, 1, 39, 0.5, std::nullopt}, {5, 5, 0, 0, 0.25, std::nullopt}}, 100, 1, 1.05, 0.05, 5, 5,
       0.05},
      {"static value 0", {{80, 80, 0, 0, 0, std::nullopt}}, 100, 0, 0.8, -0.2, -20, 80, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto accounts = std::make_shared<ztquant::AccountMap>();
    const char* names[] = {"STOCK", "FUTURE"};
    // The names array has two entries, so a case may list at most two accounts.
    for (size_t i = 0; i < c.accounts.size(); ++i) (*accounts)[names[i]] = std::make_shared<FakeBookAccount>(c.accounts[i]);
    Portfolio portfolio(kStart, c.static_unit_net_value, c.units, accounts, false);
    double total = 0, cash = 0, frozen = 0, market = 0, cost = 0;
    for (const BookFigures& f : c.accounts) {
      total += f.total_value, cash += f.cash, frozen += f.frozen_cash, market += f.market_value, cost += f.transaction_cost;
    }
    EXPECT_DOUBLE_EQ(portfolio.total_value(), total);
    EXPECT_DOUBLE_EQ(portfolio.portfolio_value(), total);
    EXPECT_DOUBLE_EQ(portfolio.cash(), cash);
    EXPECT_DOUBLE_EQ(portfolio.available_cash(), cash);
    EXPECT_DOUBLE_EQ(portfolio.frozen_cash(), frozen);
    EXPECT_DOUBLE_EQ(portfolio.market_value(), market);
    EXPECT_DOUBLE_EQ(portfolio.transaction_cost(), cost);
    EXPECT_DOUBLE_EQ(portfolio.unit_net_value(), c.unit_net_value);
    // Subtracting 1 from a unit value leaves rounding error (1.05 - 1 is not exactly 0.05), hence
    // a tolerance here in place of the near-exact comparison used for the sums.
    EXPECT_NEAR(portfolio.total_returns(), c.total_returns, 1e-12);
    EXPECT_NEAR(portfolio.returns(), c.total_returns, 1e-12);
    EXPECT_NEAR(portfolio.pnl(), c.pnl, 1e-9);
    EXPECT_NEAR(portfolio.daily_pnl(), c.daily_pnl, 1e-9);
    EXPECT_NEAR(portfolio.daily_returns(), c.daily_returns, 1e-12);
    // Starting value and starting cash both equal the units, which amounts to a book that began at
    // a unit value of 1.
    EXPECT_EQ(portfolio.starting_value(), c.units);
    EXPECT_EQ(portfolio.starting_cash(), c.units);
  }
}

// The future account leaves its dividend figure unset and is skipped, so the sum is the stock
// account's 30 instead of a failure.
TEST_F(PortfolioTest, DividendReceivableCountsOnlyAccountsThatHaveIt) {
  stock->figures.dividend_receivable = 30;
  Portfolio portfolio(kStart, 1, 100, accounts_of({{"STOCK", stock}, {"FUTURE", future}}), false);
  EXPECT_EQ(portfolio.dividend_receivable(), 30);
}

// Sums differ in how they treat an account that lacks the figure: cash and market value raise
// AttributeError, while the dividend receivable skips the account and comes to 0. The plain fake
// account supplies a total value, so that sum still works: 0 from the stock account plus 7.
TEST_F(PortfolioTest, AnAccountWithoutASummedFigureFailsTheSum) {
  Portfolio portfolio(kStart, 1, 100,
                      accounts_of({{"STOCK", stock}, {"FUTURE", std::make_shared<test_support::FakeAccount>(7.0)}}),
                      false);
  EXPECT_EQ(portfolio.total_value(), 7.0);
  expect_error([&] { portfolio.cash(); }, ErrorKind::AttributeError, "'Account' object has no attribute 'cash'");
  expect_error([&] { portfolio.market_value(); }, ErrorKind::AttributeError);
  EXPECT_EQ(portfolio.dividend_receivable(), 0);
}

// Figures that divide by the units fail, including the text form, which prints returns and pnl.
// The daily pnl multiplies by the units instead, so it survives: 50 - 1 x 0 = 50.
TEST_F(PortfolioTest, ZeroUnitsFailTheUnitValuesOnly) {
  stock->figures.total_value = 50;
  Portfolio portfolio(kStart, 1, 0, accounts_of({{"STOCK", stock}}), false);
  const std::vector<std::function<void()>> failing = {
      [&] { portfolio.unit_net_value(); }, [&] { portfolio.total_returns(); },      [&] { portfolio.returns(); },
      [&] { portfolio.pnl(); },            [&] { portfolio.annualized_returns(); }, [&] { portfolio.repr(); },
      [&] { portfolio.daily_returns(); },
  };
  for (const auto& call : failing) expect_error(call, ErrorKind::ZeroDivisionError, "float division by zero");
  EXPECT_EQ(portfolio.daily_pnl(), 50);
  EXPECT_EQ(portfolio.starting_value(), 0);
  // With a static unit value of 0 the daily return answers 0 before it needs the unit net value,
  // so zero units do not raise here, unlike in the list above.
  Portfolio no_static(kStart, 0, 0, accounts_of({{"STOCK", stock}}), false);
  EXPECT_EQ(no_static.daily_returns(), 0);
}

// The exponent is 365 divided by the days from start date to trading date, counted with both ends.
// From 2 to 12 January is 11 days, so a unit value of 1.1 gives 1.1^(365/11) - 1; on the start
// date itself it is 1.1^365 - 1.
TEST_F(PortfolioTest, AnnualisedReturnsCountBothEndDays) {
  struct Case {
    std::string name;
    host::Timestamp trading_dt;
    double total_value;
    double expected;
  };
  // The last case has a unit value of -1.1 raised to 365/11, a fractional power of a negative
  // number, which is NaN and not an error.
  const std::vector<Case> cases = {
      {"start date", host::Timestamp::of(2024, 1, 2, 10, 0), 110, std::pow(1.1, 365.0) - 1},
      {"ten days later", host::Timestamp::of(2024, 1, 12, 15, 0), 110, std::pow(1.1, 365.0 / 11) - 1},
      {"negative unit value, fractional power", host::Timestamp::of(2024, 1, 12), -110, std::nan("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run.env.trading_dt = c.trading_dt;
    stock->figures.total_value = c.total_value;
    Portfolio portfolio(kStart, 1, 100, accounts_of({{"STOCK", stock}}), false);
    // NaN compares unequal to itself, so the NaN case needs its own check.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(portfolio.annualized_returns()));
    } else {
      EXPECT_DOUBLE_EQ(portfolio.annualized_returns(), c.expected);
    }
  }
  // A trading date one day before the start gives -1 + 1 = 0 days, so the exponent itself divides
  // by zero.
  run.env.trading_dt = host::Timestamp::of(2024, 1, 1, 9, 0);
  Portfolio early(kStart, 1, 100, accounts_of({{"STOCK", stock}}), false);
  expect_error([&] { early.annualized_returns(); }, ErrorKind::ZeroDivisionError);
}

// A type without an account gives a null pointer, so callers have to test the result before using
// it.
TEST_F(PortfolioTest, AccountGettersFindTheirTypeOrNone) {
  Portfolio portfolio(kStart, 1, 100, accounts_of({{"STOCK", stock}}), false);
  EXPECT_EQ(portfolio.stock_account(), stock.get());
  EXPECT_EQ(portfolio.future_account(), nullptr);
  EXPECT_EQ(portfolio.option_account(), nullptr);
  EXPECT_EQ(&portfolio.accounts(), portfolio.accounts_ptr().get());
  EXPECT_EQ(portfolio.datetime(), run.env.calendar_dt);
}

// The observer registers before the portfolio exists, yet it must already see the new value. That
// holds only if the portfolio's own listener is put in front of those already registered.
TEST_F(PortfolioTest, StartOfDayTakesTheUnitNetValueAheadOfEarlierListeners) {
  double seen_by_earlier = -1;
  Portfolio* observed = nullptr;
  // The lambda dereferences observed when the event fires, so the pointer has to be set before the
  // event is published.
  run.env.event_bus.add_listener(EVENT::PRE_BEFORE_TRADING,
                                 [&](ztquant::Event&) { seen_by_earlier = observed->static_unit_net_value(); });
  stock->figures.total_value = 600000;
  future->figures.total_value = 450000;
  // Registers its listener because the last argument is left out. The unit value it takes over is
  // (600000 + 450000) / 1000000 = 1.05.
  Portfolio portfolio(kStart, 1, 1000000, accounts_of({{"STOCK", stock}, {"FUTURE", future}}));
  observed = &portfolio;
  ztquant::Event event(EVENT::PRE_BEFORE_TRADING);
  run.env.event_bus.publish_event(event);
  EXPECT_DOUBLE_EQ(portfolio.static_unit_net_value(), 1.05);
  EXPECT_DOUBLE_EQ(seen_by_earlier, 1.05);
}

// Without registration the start-of-day event leaves the static value at 2. Registering does not
// check for an earlier call, so two calls leave two listeners on the bus.
TEST_F(PortfolioTest, RegistrationIsOncePerCallAndNoneWithoutIt) {
  Portfolio quiet(kStart, 2, 100, accounts_of({}), false);
  EXPECT_EQ(run.env.event_bus.listener_count(EVENT::PRE_BEFORE_TRADING), 0u);
  ztquant::Event event(EVENT::PRE_BEFORE_TRADING);
  run.env.event_bus.publish_event(event);
  EXPECT_EQ(quiet.static_unit_net_value(), 2);
  quiet.register_event();
  quiet.register_event();
  EXPECT_EQ(run.env.event_bus.listener_count(EVENT::PRE_BEFORE_TRADING), 2u);
}

// The instrument's type picks the account, and quantity, price and target flag arrive as given. A
// type with no account raises KeyError with the type as its message and reaches neither account.
TEST_F(PortfolioTest, OrdersGoUnchangedToTheAccountOfTheInstrumentsType) {
  run.account_types = {{"000001.SZ", "STOCK"}, {"IF2401", "FUTURE"}, {"10004000.SH", "OPTION"}};
  stock->order_result = {nullptr};
  Portfolio portfolio(kStart, 1, 100, accounts_of({{"STOCK", stock}, {"FUTURE", future}}), false);
  auto result = portfolio.order("000001.SZ", 300, ztquant::PriceStyle{10.5});
  EXPECT_EQ(result.size(), 1u);
  // The last argument marks the quantity as a target; left out above, it reaches the account as
  // false.
  portfolio.order("IF2401", -2, ztquant::PriceStyle{}, true);
  ASSERT_EQ(stock->orders.size(), 1u);
  EXPECT_EQ(stock->orders[0].order_book_id, "000001.SZ");
  EXPECT_EQ(stock->orders[0].quantity, 300);
  EXPECT_EQ(stock->orders[0].limit_price, 10.5);
  EXPECT_FALSE(stock->orders[0].target);
  ASSERT_EQ(future->orders.size(), 1u);
  EXPECT_TRUE(future->orders[0].target);
  expect_error([&] { portfolio.order("10004000.SH", 1, {}); }, ErrorKind::KeyError, "'OPTION'");
  EXPECT_EQ(stock->orders.size() + future->orders.size(), 2u);
}

// The order of the members and of the accounts is part of the stored form, so reordering the
// writer breaks this test. Units of 0.1 + 0.2 check that a double with no short decimal form
// survives the text exactly.
TEST_F(PortfolioTest, StateRecordHasTheFourMembersInOrder) {
  future->state = host::Value::list({1, "two", host::None});
  Portfolio portfolio(kStart, 1.25, 0.1 + 0.2, accounts_of({{"STOCK", stock}, {"FUTURE", future}}), false);
  const std::string bytes = portfolio.get_state();
  const host::Value record = host::json_loads(bytes);
  EXPECT_EQ(record.as_dict().keys(), (std::vector<std::string>{"start_date", "static_unit_net_value", "units", "accounts"}));
  EXPECT_EQ(record.at("accounts").as_dict().keys(), (std::vector<std::string>{"STOCK", "FUTURE"}));
  EXPECT_EQ(record.at("accounts").at("FUTURE"), future->state);
  EXPECT_EQ(record.at("units").as_float(), 0.1 + 0.2);

  Portfolio empty(kStart, 1, 100, accounts_of({}), false);
  // A book without accounts stores an empty object, not a null and not an absent member.
  EXPECT_EQ(host::json_loads(empty.get_state()).at("accounts"), host::Value(host::Dict{}));
}

// The target starts with other values for date, unit value and units, so a member that the restore
// skipped would show. The comparisons are exact because the record has to keep the full precision
// of a double.
TEST_F(PortfolioTest, RestoringItsOwnRecordGivesTheSameBook) {
  Portfolio saved(host::Timestamp::of(2023, 12, 29), 1.0123456789012345, 1e6,
                  accounts_of({{"STOCK", stock}, {"FUTURE", future}}), false);
  const std::string bytes = saved.get_state();
  auto restored_stock = std::make_shared<FakeBookAccount>();
  auto restored_future = std::make_shared<FakeBookAccount>();
  Portfolio restored(kStart, 9, 9, accounts_of({{"STOCK", restored_stock}, {"FUTURE", restored_future}}), false);
  restored.set_state(bytes);
  EXPECT_EQ(restored.start_date(), host::Timestamp::of(2023, 12, 29));
  EXPECT_EQ(restored.static_unit_net_value(), 1.0123456789012345);
  EXPECT_EQ(restored.units(), 1e6);
  ASSERT_EQ(restored_stock->restored.size(), 1u);
  EXPECT_EQ(restored_stock->restored[0], stock->state);
  EXPECT_EQ(restored_future->restored[0], future->state);
}

// An account named in the record but absent from the book is built from the run's models with no
// cash and no positions, added after the existing ones, and only then given its part of the
// record. Accounts already present keep their identity.
TEST_F(PortfolioTest, RestoreBuildsMissingAccountsFromTheModelsAtTheEnd) {
  run.add_fake_models(DEFAULT_ACCOUNT_TYPE::FUTURE);
  auto accounts = accounts_of({{"STOCK", stock}});
  Portfolio portfolio(kStart, 1, 100, accounts, false);
  // Taken before the restore, to show at the end that the same view object still serves the book
  // after an account was added.
  const MixedPositions& view = portfolio.positions();
  const std::string record =
      R"({"start_date": "2024-01-03", "static_unit_net_value": 1.0, "units": 100.0, )"
      R"("accounts": {"STOCK": {"a": 1}, "FUTURE": {"b": 2}}})";
  portfolio.set_state(record);
  ASSERT_EQ(accounts->size(), 2u);
  EXPECT_EQ(accounts->begin()->first, "STOCK");
  EXPECT_EQ(accounts->begin()->second.get(), stock.get());
  EXPECT_EQ((accounts->begin() + 1)->first, "FUTURE");
  EXPECT_EQ(run.built_cash, std::vector<double>{0.0});
  EXPECT_EQ(run.built_positions_sizes, std::vector<size_t>{0});
  auto& built = dynamic_cast<FakeBookAccount&>(accounts->at("FUTURE"));
  ASSERT_EQ(built.restored.size(), 1u);
  EXPECT_EQ(built.restored[0], host::Value(host::Dict{{"b", 2}}));
  EXPECT_EQ(&portfolio.positions(), &view);
}

// An account the record does not name is left as it was. When a named account cannot be built, the
// call fails partway: STOCK, restored before OPTION was reached, stays restored and the map keeps
// its two entries.
TEST_F(PortfolioTest, RestoreLeavesUnnamedAccountsAndReportsModelFailures) {
  auto accounts = accounts_of({{"STOCK", stock}, {"FUTURE", future}});
  Portfolio portfolio(kStart, 1, 100, accounts, false);
  portfolio.set_state(R"({"start_date": "2024-01-03", "static_unit_net_value": 2, "units": 50, "accounts": {"STOCK": {}}})");
  EXPECT_EQ(stock->restored.size(), 1u);
  EXPECT_TRUE(future->restored.empty());
  EXPECT_EQ(portfolio.static_unit_net_value(), 2);

  // No models of OPTION in this run: the accounts before it stay restored.
  expect_error(
      [&] {
        portfolio.set_state(
            R"({"start_date": "2024-01-03", "static_unit_net_value": 2, "units": 50, "accounts": {"STOCK": {}, "OPTION": {}}})");
      },
      ErrorKind::RuntimeError);
  EXPECT_EQ(stock->restored.size(), 2u);
  EXPECT_EQ(accounts->size(), 2u);
}

// Undecodable text, a record that is not an object and a bad or absent start date fail before the
// first field is assigned. The start date is read first, so the case without one leaves the units
// at 100 although the record gives 3.
TEST_F(PortfolioTest, RestoreRefusesBadRecordsBeforeAnyChange) {
  struct Case {
    std::string name;
    std::string bytes;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"not UTF-8", "{\"start_date\": \"\xff\"}", ErrorKind::ValueError},
      {"not JSON", "{start_date", ErrorKind::ValueError},
      {"not an object", "[1, 2]", ErrorKind::TypeError},
      {"start date in another form", R"({"start_date": "20240103", "static_unit_net_value": 3, "units": 3, "accounts": {}})",
       ErrorKind::ValueError},
      {"start date missing", R"({"units": 3})", ErrorKind::KeyError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Portfolio portfolio(kStart, 1, 100, accounts_of({{"STOCK", stock}}), false);
    expect_error([&] { portfolio.set_state(c.bytes); }, c.kind);
    EXPECT_EQ(portfolio.start_date(), kStart);
    EXPECT_EQ(portfolio.static_unit_net_value(), 1);
    EXPECT_EQ(portfolio.units(), 100);
  }
  EXPECT_TRUE(stock->restored.empty());
}

// Fields are assigned one by one as they are read, in the order start date, static unit value,
// units. A record that stops short therefore leaves the earlier fields changed; a caller that
// needs all or nothing must keep its own copy.
TEST_F(PortfolioTest, AMissingMemberFailsAfterTheFieldsBeforeIt) {
  Portfolio portfolio(kStart, 1, 100, accounts_of({{"STOCK", stock}}), false);
  expect_error([&] { portfolio.set_state(R"({"start_date": "2024-02-01", "static_unit_net_value": 4})"); },
               ErrorKind::KeyError, "'units'");
  EXPECT_EQ(portfolio.start_date(), host::Timestamp::of(2024, 2, 1));
  EXPECT_EQ(portfolio.static_unit_net_value(), 4);
  EXPECT_EQ(portfolio.units(), 100);
}

// The copy is shallow: both portfolios then use one account map and one view, so an account added
// through mine also appears in target.
TEST_F(PortfolioTest, CopySharesTheOthersAccountsAndView) {
  auto theirs = accounts_of({{"STOCK", stock}});
  Portfolio target(host::Timestamp::of(2023, 1, 3), 1.5, 10, theirs, false);
  const MixedPositions& their_view = target.positions();
  Portfolio mine(kStart, 1, 100, accounts_of({{"FUTURE", future}}), false);
  mine.copy(target);
  EXPECT_EQ(mine.start_date(), target.start_date());
  EXPECT_EQ(mine.static_unit_net_value(), 1.5);
  EXPECT_EQ(mine.units(), 10);
  EXPECT_EQ(&mine.accounts(), theirs.get());
  EXPECT_EQ(&mine.positions(), &their_view);
  (*mine.accounts_ptr())["FUTURE"] = future;
  EXPECT_EQ(target.future_account(), future.get());

  Portfolio fresh(kStart, 1, 100, accounts_of({}), false);
  // Its positions() is not called before the copy, so the copy must also work from a portfolio
  // whose view has not been asked for.
  Portfolio without_view(kStart, 1, 100, accounts_of({{"STOCK", stock}}), false);
  fresh.copy(without_view);
  EXPECT_EQ(fresh.positions().size(), 0u);
  // Added after fresh was copied and its view read, so the size of 1 shows that the view reads the
  // accounts at call time.
  stock->held.add("000001.SZ");
  EXPECT_EQ(fresh.positions().size(), 1u);
}

// Figures print with full double precision: 1.05 - 1 shows as 0.050000000000000044, and 100 times
// that as 5.000000000000004. The held codes are listed sorted, although they were added in the
// opposite order.
TEST_F(PortfolioTest, TextFormHasTheTenEntriesInOrder) {
  stock->figures = {105, 100, 2, 3, 0, std::nullopt};
  stock->held.add("600000.SH");
  stock->held.add("000001.SZ");
  Portfolio portfolio(kStart, 1, 100, accounts_of({{"STOCK", stock}}), false);
  EXPECT_EQ(portfolio.repr(),
            "Portfolio({'available_cash': 100.0, 'frozen_cash': 2.0, 'returns': 0.050000000000000044, "
            "'market_value': 3.0, 'portfolio_value': 105.0, 'starting_value': 100.0, 'pnl': 5.000000000000004, "
            "'start_date': datetime.date(2024, 1, 2), 'positions': ['000001.SZ', '600000.SH'], "
            "'datetime': datetime.datetime(2024, 1, 2, 15, 0)})");
}

// Adds holdings to the shared accounts and keeps the address of each position, so that the tests
// can check that the view hands out the accounts' own objects and not copies.
class MixedPositionsTest : public PortfolioTest {
 protected:
  void SetUp() override {
    // T2403 has a type but is held by neither account, which the lookup test needs to tell a
    // missing code from a missing account.
    run.account_types = {{"000001.SZ", "STOCK"}, {"600000.SH", "STOCK"}, {"IF2401", "FUTURE"}, {"T2403", "FUTURE"}};
    stock_a = &stock->held.add("600000.SH");
    stock_b = &stock->held.add("000001.SZ");
    future_a = &future->held.add("IF2401");
  }
  const ztquant::BasePosition* stock_a = nullptr;
  const ztquant::BasePosition* stock_b = nullptr;
  const ztquant::BasePosition* future_a = nullptr;
};

// Codes from both accounts are merged into one sorted list, not grouped by account; digits sort
// before letters, so the stock codes come ahead of IF2401.
TEST_F(MixedPositionsTest, ListsEveryAccountsCodesSorted) {
  Portfolio portfolio(kStart, 1, 100, accounts_of({{"STOCK", stock}, {"FUTURE", future}}), false);
  const MixedPositions& view = portfolio.positions();
  EXPECT_EQ(view.keys(), (std::vector<std::string>{"000001.SZ", "600000.SH", "IF2401"}));
  const std::vector<MixedPositions::Item> expected = {{"000001.SZ", stock_b}, {"600000.SH", stock_a}, {"IF2401", future_a}};
  EXPECT_EQ(view.items(), expected);
  EXPECT_EQ(view.size(), 3u);
  EXPECT_TRUE(static_cast<bool>(view));
  EXPECT_EQ(view.repr(), "['000001.SZ', '600000.SH', 'IF2401']");
  EXPECT_EQ(view["IF2401"], future_a);
  EXPECT_EQ(view["000001.SZ"], stock_b);
}

// Two kinds of absence give different answers: with no account for the type the lookup returns
// null, while an account that exists but lacks the code raises KeyError. The view picks up the
// FUTURE account as soon as it is in the map, with no new view needed.
TEST_F(MixedPositionsTest, LookupGoesToTheAccountOfTheType) {
  Portfolio portfolio(kStart, 1, 100, accounts_of({{"STOCK", stock}}), false);
  const MixedPositions& view = portfolio.positions();
  EXPECT_EQ(view["IF2401"], nullptr);
  EXPECT_EQ(view.size(), 2u);
  EXPECT_FALSE(view.contains("IF2401"));
  // A code the account does not hold: its positions answer.
  EXPECT_FALSE(view.contains("T2403"));
  (*portfolio.accounts_ptr())["FUTURE"] = future;
  expect_error([&] { view["T2403"]; }, ErrorKind::KeyError, "'T2403'");
  EXPECT_TRUE(view.contains("IF2401"));
  EXPECT_EQ(view.size(), 3u);
  EXPECT_EQ(&portfolio.positions(), &view);
}

// An empty view converts to false, so it can be tested directly as a condition.
TEST_F(MixedPositionsTest, AnEmptyBookGivesAnEmptyView) {
  Portfolio portfolio(kStart, 1, 100, accounts_of({}), false);
  const MixedPositions& view = portfolio.positions();
  EXPECT_EQ(view.size(), 0u);
  EXPECT_FALSE(static_cast<bool>(view));
  EXPECT_TRUE(view.keys().empty());
  EXPECT_TRUE(view.items().empty());
  EXPECT_EQ(view.repr(), "[]");
}

}  // namespace
