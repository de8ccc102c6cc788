/*
 * Checks a module's field lists and its position-effect enum against outside references: a JSON
 * fixture for the lists, the engine's own enum for the effects. The fixture test works in both
 * directions, looking up a list for each table name and then comparing the counts, so an extra
 * table and an extra list both fail. The relation tests need no fixture and tie the lists to one
 * another. No state passes between the tests.
 */
#include "corvanta/mod/stock/utils/const.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "host/enum_names.hpp"
#include "support/fixtures.hpp"

namespace {

namespace utils = corvanta::mod::stock::utils;

// Every list, entry by entry, against the tables written down apart from the code
// (scripts/fixtures/market_field_tables.py).
TEST(FieldTablesTest, EveryEntryMatchesTheTables) {
  // Holds pointers, so the module's lists are compared in place, not copied. The names are the
  // fixture's keys, and a new list has to be entered here by hand.
  const std::map<std::string, const utils::FieldList*> lists{
      {"FUTURES_INDEX_SYMBOL", &utils::FUTURES_INDEX_SYMBOL},
      {"FUTURES_DAILY_FIELDS", &utils::FUTURES_DAILY_FIELDS},
      {"FUTURES_MINUTE_FIELDS", &utils::FUTURES_MINUTE_FIELDS},
      {"STOCK_DAILY_FIELDS", &utils::STOCK_DAILY_FIELDS},
      {"STOCK_MINUTE_FIELDS", &utils::STOCK_MINUTE_FIELDS},
      {"STOCK_TICK_FIELDS", &utils::STOCK_TICK_FIELDS},
      {"FUND_DAILY_FIELDS", &utils::FUND_DAILY_FIELDS},
      {"FUND_MINUTE_FIELDS", &utils::FUND_MINUTE_FIELDS},
      {"FUND_TICK_FIELDS", &utils::FUND_TICK_FIELDS},
      {"CLOSE_TODAY_CODE", &utils::CLOSE_TODAY_CODE},
      {"REPO_DAILY_FIELDS", &utils::REPO_DAILY_FIELDS},
      {"REPO_MINUTE_FIELDS", &utils::REPO_MINUTE_FIELDS},
      {"OPTION_DAILY_FIELDS", &utils::OPTION_DAILY_FIELDS},
      {"OPTION_MINUTE_FIELDS", &utils::OPTION_MINUTE_FIELDS},
  };
  auto tables = nlohmann::json::parse(test_support::read_fixture("stock/field_tables.json"));
  std::set<std::string> seen;
  for (const auto& [name, entries] : tables.items()) {
    SCOPED_TRACE(name);
    seen.insert(name);
    auto list = lists.find(name);
    // Has to be fatal: the next check dereferences the iterator, which is not allowed at end().
    ASSERT_NE(list, lists.end()) << "a table the module lacks";
    EXPECT_EQ(*list->second, entries.get<utils::FieldList>());
  }
  // An unknown name has already stopped the test, so the names seen are a subset of the map's
  // keys, and equal sizes mean equal sets.
  EXPECT_EQ(seen.size(), lists.size()) << "a list the tables lack";
}

TEST(FieldTablesTest, RelationsBetweenLists) {
  EXPECT_TRUE(utils::FUTURES_INDEX_SYMBOL.empty());
  // The list repeats codes, five places apart, so sorting it or removing duplicates would break
  // these positions.
  EXPECT_EQ(utils::CLOSE_TODAY_CODE[1], "IC");
  EXPECT_EQ(utils::CLOSE_TODAY_CODE[6], "IC");
  EXPECT_EQ(utils::CLOSE_TODAY_CODE[2], "IH");
  EXPECT_EQ(utils::CLOSE_TODAY_CODE[7], "IH");
  // Leaves out the last entry, so the fund list must equal the stock list less its final field, in
  // the same order.
  utils::FieldList stock_without_st(utils::STOCK_DAILY_FIELDS.begin(), utils::STOCK_DAILY_FIELDS.end() - 1);
  EXPECT_EQ(utils::FUND_DAILY_FIELDS, stock_without_st);
  EXPECT_EQ(utils::FUND_MINUTE_FIELDS, utils::STOCK_MINUTE_FIELDS);
  EXPECT_EQ(utils::FUND_TICK_FIELDS, utils::STOCK_TICK_FIELDS);
  EXPECT_EQ(utils::REPO_MINUTE_FIELDS, utils::REPO_DAILY_FIELDS);
  const auto& option = utils::OPTION_DAILY_FIELDS;
  EXPECT_EQ(std::count(option.begin(), option.end(), "trade_date"), 0);
  // Takes the last six entries, so fields appended after the margins fail here.
  const utils::FieldList margins(utils::FUTURES_DAILY_FIELDS.end() - 6, utils::FUTURES_DAILY_FIELDS.end());
  EXPECT_EQ(margins, (utils::FieldList{"d1_buy_margin", "d1_sell_margin", "d2_buy_margin", "d2_sell_margin",
                                       "d3_buy_margin", "d3_sell_margin"}));
  for (const auto* list : {&utils::STOCK_TICK_FIELDS, &utils::STOCK_MINUTE_FIELDS}) {
    EXPECT_EQ(std::count(list->begin(), list->end(), "is_st"), 0);
  }
}

TEST(PositionEffectTest, MembersCarryTheirNamesAndMatchTheEngine) {
  EXPECT_EQ(host::name_of(utils::POSITION_EFFECT::CLOSE_ONLY_TODAY), "CLOSE_ONLY_TODAY");
  EXPECT_EQ(utils::POSITION_EFFECT::CLOSE_ONLY_TODAY, ztquant::POSITION_EFFECT::CLOSE_ONLY_TODAY);
  EXPECT_NE(utils::POSITION_EFFECT::CLOSE_TODAY, ztquant::POSITION_EFFECT::CLOSE_ONLY_TODAY);
  // Pins the member count, so adding a position effect fails until this number is changed too.
  EXPECT_EQ(host::enum_members<utils::POSITION_EFFECT>().size(), 4u);
  EXPECT_EQ(host::enum_from_name<utils::POSITION_EFFECT>("OPEN"), ztquant::POSITION_EFFECT::OPEN);
}

}  // namespace
