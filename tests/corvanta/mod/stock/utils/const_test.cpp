#include "corvanta/mod/stock/utils/const.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/enum_names.hpp"

namespace {

namespace utils = corvanta::mod::stock::utils;

struct ListCase {
  const char* name;
  const utils::FieldList& list;
  size_t size;
  const char* first;
  const char* last;
};

TEST(FieldTablesTest, SizesAndEnds) {
  const ListCase cases[] = {
      {"FUTURES_DAILY_FIELDS", utils::FUTURES_DAILY_FIELDS, 31, "trade_date", "d3_sell_margin"},
      {"FUTURES_MINUTE_FIELDS", utils::FUTURES_MINUTE_FIELDS, 11, "trade_date", "open_interest"},
      {"STOCK_DAILY_FIELDS", utils::STOCK_DAILY_FIELDS, 17, "trade_date", "is_st"},
      {"STOCK_MINUTE_FIELDS", utils::STOCK_MINUTE_FIELDS, 10, "trade_date", "is_paused"},
      {"STOCK_TICK_FIELDS", utils::STOCK_TICK_FIELDS, 12, "trade_date", "turnover_rate"},
      {"FUND_DAILY_FIELDS", utils::FUND_DAILY_FIELDS, 16, "trade_date", "turnover"},
      {"FUND_MINUTE_FIELDS", utils::FUND_MINUTE_FIELDS, 10, "trade_date", "is_paused"},
      {"FUND_TICK_FIELDS", utils::FUND_TICK_FIELDS, 12, "trade_date", "turnover_rate"},
      {"CLOSE_TODAY_CODE", utils::CLOSE_TODAY_CODE, 8, "IF", "IH"},
      {"REPO_DAILY_FIELDS", utils::REPO_DAILY_FIELDS, 10, "trade_date", "turnover"},
      {"REPO_MINUTE_FIELDS", utils::REPO_MINUTE_FIELDS, 10, "trade_date", "turnover"},
      {"OPTION_DAILY_FIELDS", utils::OPTION_DAILY_FIELDS, 16, "date", "exercise_amount"},
      {"OPTION_MINUTE_FIELDS", utils::OPTION_MINUTE_FIELDS, 12, "trade_date", "turnover"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.list.size(), c.size);
    EXPECT_EQ(c.list.front(), c.first);
    EXPECT_EQ(c.list.back(), c.last);
  }
}

TEST(FieldTablesTest, RelationsBetweenLists) {
  EXPECT_TRUE(utils::FUTURES_INDEX_SYMBOL.empty());
  EXPECT_EQ(utils::CLOSE_TODAY_CODE[1], "IC");
  EXPECT_EQ(utils::CLOSE_TODAY_CODE[6], "IC");
  EXPECT_EQ(utils::CLOSE_TODAY_CODE[2], "IH");
  EXPECT_EQ(utils::CLOSE_TODAY_CODE[7], "IH");
  utils::FieldList stock_without_st(utils::STOCK_DAILY_FIELDS.begin(), utils::STOCK_DAILY_FIELDS.end() - 1);
  EXPECT_EQ(utils::FUND_DAILY_FIELDS, stock_without_st);
  EXPECT_EQ(utils::FUND_MINUTE_FIELDS, utils::STOCK_MINUTE_FIELDS);
  EXPECT_EQ(utils::FUND_TICK_FIELDS, utils::STOCK_TICK_FIELDS);
  EXPECT_EQ(utils::REPO_MINUTE_FIELDS, utils::REPO_DAILY_FIELDS);
  const auto& option = utils::OPTION_DAILY_FIELDS;
  EXPECT_EQ(std::count(option.begin(), option.end(), "trade_date"), 0);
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
  EXPECT_EQ(host::enum_members<utils::POSITION_EFFECT>().size(), 4u);
  EXPECT_EQ(host::enum_from_name<utils::POSITION_EFFECT>("OPEN"), ztquant::POSITION_EFFECT::OPEN);
}

}  // namespace
