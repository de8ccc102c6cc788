/*
 * Checks the relay that passes a strategy's orders to real trading accounts and copies a real
 * account's funds and positions into the strategy's stock account. Scripted accounts stand in for
 * the real ones: they record each order and count queries, so the tests can tell who was called
 * and how often. Orders go to the bound account, or through a list in order until one fails. The
 * sync reads funds and positions, checks them, and only then writes, so a refused answer must
 * leave the strategy as it was. The Strategy fixture supplies the account that the sync
 * overwrites.
 */
#include "corvanta/mod/realtime/dealrelay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/account_model/stock_account.hpp"
#include "corvanta/mod/stock/position_model/sharebook.hpp"
#include "support/expect_error.hpp"
#include "support/fake_env.hpp"
#include "ztquant/logger.hpp"

namespace {

namespace realtime = corvanta::mod::realtime;
using corvanta::mod::stock::account_model::stock_position_model;
using corvanta::mod::stock::account_model::StockAccount;
using corvanta::mod::stock::account_model::StockPosition;
using corvanta::mod::stock::position_model::ShareBook;
using host::Dict;
using host::Value;
using realtime::AccountPtr;
using realtime::DealRelay;
using realtime::NameDict;
using realtime::OrderRequest;
using realtime::PositionMap;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kX = "600000.SH";
const std::string kY = "000001.SZ";
const std::string kZ = "300750.SZ";

// A trading account that answers scripted funds and positions, counts its queries and
// keeps the orders it was given; it takes the field "note" out of its own copy of each
// order, as an account that takes keywords out of its mapping does.
class ScriptedAccount final : public realtime::TradeAccount {
 public:
  explicit ScriptedAccount(std::string name = "A") : name_(std::move(name)) {}

  NameDict portfolio() override {
    ++queries;
    return funds;
  }
  PositionMap positions() override {
    ++queries;
    return held;
  }
  bool holds_stock_positions() const override { return stock; }
  bool takes_orders() const override { return ordering; }
  // The request arrives by value and is recorded before anything else happens to it. So the record
  // shows the fields as they were received, with "note" still in them, and an order that then
  // fails is still counted as a call.
  Value order(OrderRequest request) override {
    orders.push_back(request);
    request.fields.erase("note");
    if (fails) throw host::OrderException("委托失败: {} refused it", name_);
    if (request.dry_run) return Value(request.symbol);
    // The number is the count of orders recorded so far, this one included: the first order to
    // account "a" gives "a-1".
    return Value(name_ + "-" + std::to_string(orders.size()));
  }
  TradeAccount* inner_account() override { return inner; }

  NameDict funds;
  PositionMap held;
  bool stock = true;
  bool ordering = true;
  bool fails = false;
  // A plain pointer that owns nothing; the test has to keep the inner account alive for as long as
  // the outer one is used.
  TradeAccount* inner = nullptr;
  // Funds and positions share this one counter, so a full sync adds 2.
  int queries = 0;
  std::vector<OrderRequest> orders;

 protected:
  std::string type_name() const override { return "ScriptedAccount"; }

 private:
  std::string name_;
};

NameDict record(Dict fields) { return NameDict(std::move(fields)); }

// The figures are Values rather than doubles so that a case can hand in a wrong type, such as the
// text "300" for the amount.
NameDict real_position(const std::string& symbol, Value amount, Value frozen, Value cost) {
  return record({{"symbol", symbol}, {"amount", amount}, {"frozen_amount", frozen}, {"cost_basis", cost}});
}

// Sets two fields on purpose: "note", which a scripted account removes from its copy, and
// "comb_offset_flag", which it leaves. If the relay handed the same mapping to each account in
// turn, the second would miss "note".
OrderRequest request_of(std::string symbol, double amount, std::optional<double> price) {
  OrderRequest request;
  request.symbol = std::move(symbol);
  request.amount = amount;
  request.price = price;
  request.fields.set("note", "keep");
  request.fields.set("comb_offset_flag", "1");
  return request;
}

// The relay as one table: what it binds, what `order` gives, who was called.
TEST(DealRelayTest, RelaysOrdersToNothingOneAccountOrAList) {
  struct Case {
    std::string name;
    size_t accounts;
    bool list;
    int failing;  // the place of the account that fails, -1 for none
    Value result;
    // The number of orders each account must have received, by its place in the list.
    std::vector<size_t> called;
  };
  const std::vector<Case> cases{
      {"one account: its result itself", 1, false, -1, Value("a-1"), {1}},
      {"a list of two: the results in list order", 2, true, -1, host::List{Value("a-1"), Value("b-1")}, {1, 1}},
      {"a list of one still gives a list", 1, true, -1, host::List{Value("a-1")}, {1}},
      {"the second of three fails: the first's number in the error, the third not called",
       3,
       true,
       1,
       Value(),
       {1, 1, 0}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    std::vector<std::shared_ptr<ScriptedAccount>> made;
    realtime::AccountList list;
    for (size_t at = 0; at < item.accounts; ++at) {
      // Names follow the place in the list: 0 is "a", 1 is "b", so each result tells which account
      // gave it.
      made.push_back(std::make_shared<ScriptedAccount>(std::string(1, static_cast<char>('a' + at))));
      list.push_back(made.back());
    }
    if (item.failing >= 0) made[item.failing]->fails = true;
    // A list of one is still bound as a list, and that alone decides whether the result is a bare
    // value or a list; the number of accounts does not.
    DealRelay relay = item.list ? DealRelay(list) : DealRelay(AccountPtr(made.front()));
    // With a list bound, the single account the relay answers is the first of the list.
    EXPECT_EQ(relay.trade_api(), made.front().get());
    EXPECT_EQ(relay.trade_apis() != nullptr, item.list);
    EXPECT_TRUE(relay.signal_mode());
    // The sink is shared with the test, which reads the records after the order has failed.
    const auto capture = std::make_shared<ztquant::CapturingSink>();
    ztquant::set_log_sink(capture);
    if (item.failing < 0) {
      EXPECT_EQ(relay.order(request_of(kY, -2, 10.5)), item.result);
    } else {
      try {
        relay.order(request_of(kY, -2, 10.5));
        ADD_FAILURE() << "no error";
      } catch (const realtime::RelayOrderError& error) {
        EXPECT_EQ(error.kind(), host::ErrorKind::OrderException);
        // failed_at counts from zero while the error's text and the log count from one: place 1 is
        // account 2 of 3.
        EXPECT_EQ(error.failed_at(), 1u);
        // The orders already taken are not undone, so the error carries their results for the
        // caller to act on.
        EXPECT_EQ(Value(error.taken()), Value(host::List{Value("a-1")}));
        EXPECT_EQ(
            std::string(error.what()),
            "the trading account 2 of 3 failed the order: 委托失败: b refused it; the accounts before it took it: "
            "['a-1']");
      }
      ASSERT_EQ(capture->records().size(), 1u);
      EXPECT_EQ(capture->records()[0].message, Value("委托失败: 第2个交易接口(共3个)失败, 之前的接口已下单: ['a-1']"));
    }
    // Puts the loggers back, so that this case's sink does not collect the records of later ones.
    ztquant::reset_loggers();
    for (size_t at = 0; at < made.size(); ++at) {
      ASSERT_EQ(made[at]->orders.size(), item.called[at]) << at;
      // An account after the failing one has no order, and front() on an empty vector is
      // undefined.
      if (item.called[at] == 0) continue;
      // Each callee's fields whole, though the one before took "note" out of its copy.
      const OrderRequest& got = made[at]->orders.front();
      EXPECT_EQ(got.symbol, kY);
      EXPECT_EQ(got.amount, -2);
      EXPECT_EQ(got.price, 10.5);
      EXPECT_EQ(Value(got.fields), Value(Dict{{"note", "keep"}, {"comb_offset_flag", "1"}}));
    }
  }
}

TEST(DealRelayTest, BindsNothingRefusesAnEmptyListAndReadsTheInnerAccount) {
  // An empty binding can be constructed and asked what it binds; only using it for orders or funds
  // raises an error. An empty list, by contrast, fails in the constructor.
  DealRelay none(realtime::TradeBinding{});
  EXPECT_EQ(none.trade_api(), nullptr);
  EXPECT_EQ(none.trade_apis(), nullptr);
  EXPECT_TRUE(none.signal_mode());
  EXPECT_FALSE(none.has_trade_api());
  EXPECT_FALSE(none.takes_orders());
  test_support::expect_error([&] { none.order(request_of(kY, 1, std::nullopt)); }, host::ErrorKind::AttributeError,
                             "'NoneType' object has no attribute 'order'");
  test_support::expect_error([&] { none.portfolio(); }, host::ErrorKind::AttributeError);
  test_support::expect_error([] { DealRelay(realtime::AccountList{}); }, host::ErrorKind::IndexError,
                             "list index out of range");
  // Signal mode is on unless the second argument turns it off, whether or not an account is bound.
  EXPECT_FALSE(DealRelay(realtime::TradeBinding{}, false).signal_mode());

  // Funds and positions come from the account one level inside; orders go to the outer one.
  auto inner = std::make_shared<ScriptedAccount>("inner");
  inner->funds = record({{"available_cash", 7}, {"frozen_cash", 1}});
  auto outer = std::make_shared<ScriptedAccount>("outer");
  outer->inner = inner.get();
  DealRelay relay{AccountPtr(outer)};
  EXPECT_EQ(relay.portfolio()["available_cash"], Value(7));
  EXPECT_TRUE(relay.positions().empty());
  EXPECT_EQ(relay.order(request_of(kY, 1, std::nullopt)), Value("outer-1"));
  // One query for the funds and one for the positions, both answered inside.
  EXPECT_EQ(inner->queries, 2);
  EXPECT_EQ(outer->queries, 0);
  EXPECT_TRUE(inner->orders.empty());

  // An account without order entry makes the relay one that takes no orders.
  auto reading = std::make_shared<ScriptedAccount>("reading");
  reading->ordering = false;
  // One account without order entry is enough, although the other account in the list does take
  // orders.
  EXPECT_FALSE(DealRelay(realtime::AccountList{outer, reading}).takes_orders());
  EXPECT_TRUE(DealRelay(realtime::AccountList{outer, inner}).takes_orders());
}

TEST(DealRelayTest, TheRelayedOrderCarriesItsOffsetFlag) {
  auto account = std::make_shared<ScriptedAccount>();
  DealRelay relay{AccountPtr(account)};
  // The fourth value is the offset flag, which reaches the account as the field
  // "comb_offset_flag".
  relay.relay_order({"IF2401", -2, 4000.0, "1"});
  relay.relay_order({kY, 100, std::nullopt, std::nullopt});
  ASSERT_EQ(account->orders.size(), 2u);
  EXPECT_EQ(account->orders[0].symbol, "IF2401");
  EXPECT_EQ(account->orders[0].amount, -2);
  EXPECT_EQ(account->orders[0].price, 4000.0);
  EXPECT_EQ(Value(account->orders[0].fields), Value(Dict{{"comb_offset_flag", "1"}}));
  EXPECT_FALSE(account->orders[1].price.has_value());
  // An absent flag adds no field at all, not a field holding nothing, just as an absent price
  // stays absent.
  EXPECT_TRUE(account->orders[1].fields.empty());
}

TEST(OrderPolicyTest, AnswersTheOrdersOwnQuantityAndPrice) {
  const realtime::OrderPolicy policy("IF2401", -2, 10.5);
  EXPECT_EQ(policy.get_vary_amount(), -2);
  EXPECT_EQ(policy.get_vary_price(), 10.5);
  const std::optional<realtime::OrderPolicy> plain = realtime::plain_order_policy("IF2401", 3, std::nullopt);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->symbol, "IF2401");
  EXPECT_EQ(plain->get_vary_amount(), 3);
  EXPECT_FALSE(plain->get_vary_price().has_value());
}

// A strategy's stock account holding X (1,000 at 8) and Y (500 at 10, its peak profit rate
// 0.25), with 5,000 in cash.
struct Strategy {
  Strategy() {
    auto made = StockAccount::model()(5000, stock_position_model<ShareBook>()());
    // The model gives back a more general account type; the cast reaches the stock positions that
    // the tests read and set.
    account = std::dynamic_pointer_cast<StockAccount>(made);
    account->stock_positions().typed().get_or_create(kX).set_holding(1000, 8.0);
    StockPosition& y = account->stock_positions().typed().get_or_create(kY);
    y.set_holding(500, 10.0);
    // The peak rate goes in through the saved state: the whole state is taken, one entry is
    // changed and all of it is restored, so the other entries go back as they were.
    Value state = y.position_state();
    state.as_dict().set("max_profit_rate", 0.25);
    y.restore_position_state(state);
    // The sync looks for its target under this key. The pointer is shared, so what the sync writes
    // is seen through the account member as well.
    portfolio.accounts_map["STOCK"] = account;
  }
  std::vector<std::string> codes() const { return account->stock_positions().keys(); }
  // The cast to a reference throws std::bad_cast if the position is no ShareBook, so a wrong model
  // cannot pass unnoticed.
  const ShareBook& book(const std::string& code) const {
    return dynamic_cast<const ShareBook&>(account->stock_positions().at(code));
  }

  // Declared first, so the environment stands before the constructor builds the account and is
  // destroyed only after the account is gone.
  test_support::FakeEnv run{{.frequency = "1d", .price_board = true}};
  std::shared_ptr<StockAccount> account;
  test_support::FakePortfolio portfolio;
};

// The synchronisation as one table: the real account's answers and what the strategy's
// stock account holds after them. Each case queries funds once and positions once, or
// nothing when the account is refused.
TEST(DealRelayTest, SyncsTheStockAccountOrChangesNothing) {
  struct Held {
    std::string code;
    double quantity;
    double avg_price;
    double frozen;
    double sellable;
  };
  struct Case {
    std::string name;
    // Key and record are given apart, so that a case can file a record under a key other than its
    // symbol. The real account receives them in this order.
    std::vector<std::pair<std::string, NameDict>> real;
    bool stock_positions;
    // Empty when the sync fails and nothing changes.
    std::optional<host::ErrorKind> failure;
    std::vector<Held> after;
    int queries;
  };
  // These figures all differ from the 500 at 10 that the strategy holds of Y, so a value left over
  // from before the sync would show.
  const NameDict y = real_position(kY, 300, 100, 12.5);
  const NameDict z = real_position(kZ, 200, 0, 150.25);
  // Where a bad record for Z follows a good one for Y, a sync that wrote each position as it
  // checked it would already have set Y to 300 before failing. The records therefore have to be
  // checked as a whole before the first write.
  const std::vector<Case> cases{
      {"X gone, Y overwritten, Z created",
       {{kY, y}, {kZ, z}},
       true,
       {},
       {{kY, 300, 12.5, 100, 200}, {kZ, 200, 150.25, 0, 200}},
       2},
      {"an empty real account removes every position", {}, true, {}, {}, 2},
      {"amount equal to frozen_amount leaves nothing sellable",
       {{kY, real_position(kY, 400, 400, 9.0)}},
       true,
       {},
       {{kY, 400, 9.0, 400, 0}},
       2},
      {"a NaN cost changes nothing",
       {{kY, y}, {kZ, real_position(kZ, 200, 0, kNaN)}},
       true,
       host::ErrorKind::ValueError,
       {},
       2},
      {"frozen_amount above amount changes nothing",
       {{kY, y}, {kZ, real_position(kZ, 200, 300, 1.0)}},
       true,
       host::ErrorKind::ValueError,
       {},
       2},
      {"a symbol that is not its key changes nothing",
       {{kY, y}, {"300750.XSHE", z}},
       true,
       host::ErrorKind::ValueError,
       {},
       2},
      {"an amount that is no number changes nothing",
       {{kY, real_position(kY, "300", 0, 1.0)}},
       true,
       host::ErrorKind::TypeError,
       {},
       2},
      {"a record without cost_basis changes nothing",
       {{kY, record({{"symbol", kY}, {"amount", 1}, {"frozen_amount", 0}})}},
       true,
       host::ErrorKind::KeyError,
       {},
       2},
      {"a futures account is refused before any query", {{kY, y}}, false, host::ErrorKind::TypeError, {}, 0},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    Strategy strategy;
    auto real = std::make_shared<ScriptedAccount>();
    // The sync has to add the two: 8000.5 available and 1200 frozen make a total of 9200.5, and
    // the total less the frozen part gives 8000.5 back.
    real->funds = record({{"available_cash", 8000.5}, {"frozen_cash", 1200}});
    for (const auto& [key, position] : item.real) real->held.set(key, position);
    real->stock = item.stock_positions;
    DealRelay relay{AccountPtr(real)};
    // failure holds an error kind just for the cases in which the sync must throw; the others go
    // on to the checks below the branch.
    if (item.failure) {
      const std::vector<std::string> before = strategy.codes();
      test_support::expect_error([&] { relay.sync_to_portfolio(strategy.portfolio); }, *item.failure);
      EXPECT_EQ(strategy.codes(), before);
      // Cash is part of the all-or-nothing rule: the funds were valid and already read in most of
      // these cases, yet the old 5000 must stand.
      EXPECT_EQ(strategy.account->total_cash(), 5000);
      EXPECT_EQ(strategy.book(kY).holding().quantity.to_double(), 500);
      EXPECT_EQ(real->queries, item.queries);
      continue;
    }
    // Compares addresses: the sync hands back the very portfolio it was given, not a copy.
    EXPECT_EQ(&relay.sync_to_portfolio(strategy.portfolio), &strategy.portfolio);
    EXPECT_EQ(real->queries, item.queries);
    EXPECT_DOUBLE_EQ(strategy.account->total_cash(), 9200.5);
    EXPECT_DOUBLE_EQ(strategy.account->frozen_cash(), 1200);
    EXPECT_DOUBLE_EQ(strategy.account->cash(), 8000.5) << "_total_cash - _frozen_cash is the real available cash";
    std::vector<std::string> codes;
    for (const Held& held : item.after) codes.push_back(held.code);
    // Compares order as well as content, and stops the case on a difference, since the loop below
    // looks up each expected code in the account.
    ASSERT_EQ(strategy.codes(), codes);
    for (const Held& held : item.after) {
      const ShareBook& book = strategy.book(held.code);
      const ShareBook::Holding holding = book.holding();
      EXPECT_EQ(holding.quantity.to_double(), held.quantity) << held.code;
      EXPECT_EQ(holding.avg_price, held.avg_price) << held.code;
      EXPECT_EQ(holding.non_closable.to_double(), 0) << held.code;
      EXPECT_EQ(holding.frozen.to_double(), held.frozen) << held.code;
      EXPECT_EQ(holding.transaction_cost, 0) << held.code;
      // What can be sold is the amount less the frozen part, with nothing non-closable: 300 - 100
      // = 200 for Y, and 400 - 400 = 0 when all of it is frozen.
      EXPECT_EQ(book.sellable().to_double(), held.sellable) << held.code;
    }
    // Only the first case leaves two positions. There Y was held before and is still held, so its
    // peak rate of 0.25 must survive the new quantity and price.
    if (item.after.size() == 2) {
      EXPECT_EQ(strategy.book(kY).max_profit_rate(), 0.25) << "Y's other state stays";
    }
  }
}

TEST(DealRelayTest, APortfolioWithoutAStockAccountIsRefusedBeforeAnyQuery) {
  auto real = std::make_shared<ScriptedAccount>();
  DealRelay relay{AccountPtr(real)};
  test_support::FakeEnv run;
  test_support::FakePortfolio empty;
  // The fake portfolio has no "STOCK" entry. The target is looked up before the real account is
  // asked, which is why the query count stays at 0.
  test_support::expect_error([&] { relay.sync_to_portfolio(empty); }, host::ErrorKind::AttributeError);
  EXPECT_EQ(real->queries, 0);
}

}  // namespace
