/*
 * Checks a reader that fetches one symbol's bars from a column store on disk. get_bar obtains the
 * bars through get_bars, finds the row in force at a time by a divider search on the first column
 * and returns it as name and value pairs; get_date_range takes the first and last times of the
 * same bars. Real tables are written before the tests run, with cell values that encode their row
 * and column, so a wrong row or column shows in the number itself.
 */
#include "corvanta/mod/zentro/data/colvault.hpp"

#include <gtest/gtest.h>

#include "support/expect_error.hpp"
#include "support/store_data_folder.hpp"

namespace {

using corvanta::mod::zentro::data::BarArray;
using corvanta::mod::zentro::data::BarMap;
using corvanta::mod::zentro::data::Bars;
using corvanta::mod::zentro::data::ColVault;
using corvanta::mod::zentro::data::TimeValue;
using corvanta::mod::zentro::utils::ZtBcolz;
using host::ErrorKind;

// Bound during static initialization, so the store's setting is obtained before the suite set-up
// writes any table.
const corvanta::mod::zentro::Setting& kSetting = test_support::store_setting();

// Times are in nanoseconds: 86,400 seconds times 10^9.
constexpr int64_t kDay = 86'400'000'000'000;
constexpr int64_t kFirst = 1'577'836'800'000'000'000;  // 2020-01-01 00:00

// Daily bars whose column j of row i holds i * 100 + j, beside the time.
void store_daily(const std::string& symbol, const std::vector<int64_t>& times) {
  test_support::dataset_folder("daily");
  // The width comes from the dataset's own field list, so each row fills all its columns. Cells
  // are appended row by row: row 2, column 4 holds 204. With no times the table still gets its
  // width but has no rows.
  const size_t width = ZtBcolz::of("daily").fields.size();
  std::vector<double> values;
  for (size_t row = 0; row < times.size(); ++row) {
    values.push_back(static_cast<double>(times[row]));
    for (size_t column = 1; column < width; ++column) values.push_back(static_cast<double>(row * 100 + column));
  }
  ZtBcolz::of("daily").create(symbol, host::bcolz::ArrayData{host::bcolz::DType::float64(), {width}, host::bcolz::pack_floats(values)});
}

// The row a bar map holds, told by its "open" value (row * 100 + 1).
int64_t row_of(const BarMap& bar) {
  for (const auto& [name, value] : bar) {
    // The cast comes before the division, so this is integer arithmetic: 301 becomes 300 / 100 =
    // 3.
    if (name == "open") return static_cast<int64_t>(value - 1) / 100;
  }
  // An empty map ends here too; -1 matches no real row, so it cannot pass for row 0.
  return -1;
}

class ColVaultTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Rows 2 and 3 share a time and days 3 and 4 have no bar, which gives the lookups a duplicate
    // and a gap to resolve. The tables are written once and shared, so tests should not change
    // them.
    store_daily("000001.SZ", {kFirst, kFirst + kDay, kFirst + 2 * kDay, kFirst + 2 * kDay, kFirst + 5 * kDay});
    store_daily("EMPTY", {});
    store_daily("ONE", {kFirst});
  }
};

TEST_F(ColVaultTest, BarInForce) {
  ColVault reader("daily");
  struct Case {
    const char* name;
    TimeValue dt;
    int64_t row;
  };
  // A time before the first bar is clamped to row 0 instead of failing. The case one nanosecond
  // before a bar needs an exact integer comparison, since as a double that time would round onto
  // bar 1.
  const Case cases[] = {
      {"a stored time gives its bar", kFirst + kDay, 1},
      {"a stored time given as a float", static_cast<double>(kFirst + kDay), 1},
      {"two bars at one time give the later", kFirst + 2 * kDay, 3},
      {"between two bars gives the earlier", kFirst + 4 * kDay, 3},
      {"a nanosecond before a bar gives the bar before", kFirst + kDay - 1, 0},
      {"a day before the first gives the first", kFirst - kDay, 0},
      {"long after the last gives the last", kFirst + 5000 * kDay, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(row_of(reader.get_bar("000001.SZ", c.dt)), c.row);
  }
}

TEST_F(ColVaultTest, BarMapHoldsEveryFieldInColumnOrder) {
  ColVault reader("daily");
  BarMap bar = reader.get_bar("000001.SZ", kFirst);
  ASSERT_EQ(bar.size(), reader.fields.size());
  EXPECT_EQ(bar.front(), (std::pair<std::string, double>{"trade_date", static_cast<double>(kFirst)}));
  // This is row 0, so each cell after the time equals its column number.
  for (size_t j = 1; j < bar.size(); ++j) {
    EXPECT_EQ(bar[j].first, reader.fields[j]);
    EXPECT_EQ(bar[j].second, static_cast<double>(j));
  }
  EXPECT_EQ(bar.back().first, "is_st");
}

TEST_F(ColVaultTest, EmptyAndMissingTables) {
  ColVault reader("daily");
  // An empty table has no bar in force, which is an empty map, but it has no first or last time to
  // return, which is an error.
  EXPECT_TRUE(reader.get_bar("EMPTY", kFirst).empty());
  test_support::expect_error([&] { reader.get_date_range("EMPTY"); }, ErrorKind::IndexError);
  test_support::expect_error([&] { reader.get_bar("NOPE", kFirst); }, ErrorKind::FileNotFoundError);
  test_support::expect_error([&] { reader.get_bars("NOPE"); }, ErrorKind::FileNotFoundError);
  // An unknown dataset name fails in the constructor, before any symbol is asked for.
  test_support::expect_error([] { ColVault("stock_d"); }, ErrorKind::KeyError, "name (stock_d) is not support.");
}

TEST_F(ColVaultTest, DateRange) {
  ColVault reader("daily");
  EXPECT_EQ(reader.get_date_range("000001.SZ"),
            (std::pair<double, double>{static_cast<double>(kFirst), static_cast<double>(kFirst + 5 * kDay)}));
  EXPECT_EQ(reader.get_date_range("ONE"), (std::pair<double, double>{static_cast<double>(kFirst), static_cast<double>(kFirst)}));
}

TEST_F(ColVaultTest, ChosenColumns) {
  ColVault reader("daily");
  // Columns come back in the order requested, not in table order: row 2 gives 204 for close and
  // then 201 for open.
  BarArray close_open = std::get<BarArray>(reader.get_bars("000001.SZ", {"close", "open"}));
  ASSERT_EQ(close_open.rows, 5u);
  ASSERT_EQ(close_open.columns, 2u);
  for (size_t row = 0; row < 5; ++row) {
    EXPECT_EQ(close_open.at(row, 0), static_cast<double>(row * 100 + 4));
    EXPECT_EQ(close_open.at(row, 1), static_cast<double>(row * 100 + 1));
  }
  // A repeated name is not merged; it yields two equal columns.
  BarArray twice = std::get<BarArray>(reader.get_bars("000001.SZ", {"close", "close"}));
  EXPECT_EQ(twice.columns, 2u);
  EXPECT_EQ(twice.at(3, 0), twice.at(3, 1));
  Bars whole = reader.get_bars("000001.SZ", {});
  ASSERT_TRUE(std::holds_alternative<host::bcolz::CArray>(whole)) << "the table itself, unread";
  EXPECT_EQ(std::get<host::bcolz::CArray>(whole).row_width(), reader.fields.size());
  test_support::expect_error([&] { reader.get_bars("000001.SZ", {"close", "vwap"}); }, ErrorKind::ValueError,
                             "'vwap' is not in list");
  // Equal addresses mean that the reader refers to the shared dataset object and its field list
  // and holds no copies.
  EXPECT_EQ(&reader.fields, &reader.bz.fields);
  EXPECT_EQ(&reader.bz, &ZtBcolz::of("daily"));
}

// A derived store that answers get_bars from memory: get_bar and get_date_range go
// through it.
TEST_F(ColVaultTest, OperationsCallEachOtherThroughTheObject) {
  class Memory : public ColVault {
   public:
    Memory() : ColVault("daily_forex") {}
    Bars get_bars(std::string_view, const std::vector<std::string>&, std::optional<TimeValue> dt) const override {
      seen = dt;
      // Two rows of five, with times 10 and 20. The query of 15 falls between them and selects row
      // 0, whose open is 1.
      return BarArray{2, 5, {10, 1, 2, 3, 4, 20, 5, 6, 7, 8}};
    }
    // Mutable because get_bars is const and still has to record the time it was given.
    mutable std::optional<TimeValue> seen;
  };
  Memory reader;
  BarMap bar = reader.get_bar("ANY", int64_t{15});
  ASSERT_TRUE(reader.seen.has_value()) << "the time is passed along";
  EXPECT_EQ(std::get<int64_t>(*reader.seen), 15);
  ASSERT_EQ(bar.size(), 5u);
  EXPECT_EQ(bar[1], (std::pair<std::string, double>{"open", 1.0}));
  EXPECT_EQ(reader.get_date_range("ANY"), (std::pair<double, double>{10.0, 20.0}));
}

// Bars over many chunks, found through the chunk-wise bisection.
TEST_F(ColVaultTest, BarsAcrossManyChunks) {
  std::vector<int64_t> times;
  // Bars one minute apart; the lookup depends on their order and not on the dataset being daily.
  for (int64_t i = 0; i < 6000; ++i) times.push_back(kFirst + i * 60'000'000'000);
  store_daily("MANY", times);
  ColVault reader("daily");
  for (int64_t row : {0, 1, 1926, 1927, 1928, 4000, 5999}) {
    // One nanosecond past the bar makes the query a miss that must fall back to that bar,
    // including the last one, which has nothing after it.
    EXPECT_EQ(row_of(reader.get_bar("MANY", times[static_cast<size_t>(row)] + 1)), row);
  }
}

}  // namespace
