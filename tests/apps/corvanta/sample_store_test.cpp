#include "apps/corvanta/sample_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/dividend_store.hpp"
#include "corvanta/mod/stock/data/stock_bar_store.hpp"
#include "corvanta/mod/zentro/utils/ztbcolz.hpp"
#include "host/timestamp.hpp"
#include "support/temp_folder.hpp"

namespace {

using corvanta::app::SampleStoreOptions;
using corvanta::app::write_sample_store;
namespace data = corvanta::mod::stock::data;

constexpr const char* kIndex = "000300.SH";

double round2(double value) { return std::round(value * 100.0) / 100.0; }

// The exchanges' rounding of a derived price, half up on its decimal value, done in whole
// fen so that no binary product decides a tie.
double limit_of(double prev_close, int percent) {
  const int64_t fen = std::llround(prev_close * 100);
  return static_cast<double>((fen * (100 + percent) + 50) / 100) / 100.0;
}
double half_up_halved(double price) { return static_cast<double>((std::llround(price * 100) + 1) / 2) / 100.0; }

// A sample store in a folder of its own, read back through the package's stores.
class WrittenStore {
 public:
  explicit WrittenStore(const SampleStoreOptions& options)
      : vault_({"daily", folder_ / "data/daily", corvanta::mod::zentro::utils::ZtBcolz::of("daily").fields},
               [](const std::string&) { return nullptr; }),
        minute_vault_({"minute", folder_ / "data/minute", corvanta::mod::zentro::utils::ZtBcolz::of("minute").fields},
                      [](const std::string&) { return nullptr; }) {
    write_sample_store(folder_ / "root", folder_ / "data", options);
    actions_ = std::make_unique<data::DividendStore>(folder_ / "root/dividends.pk");
  }

  const data::BarTable& daily(const std::string& code) const {
    auto [table, read_now] = tables_.try_emplace(code);
    if (read_now) table->second = vault_.get_bars(code, 0);
    return *table->second;
  }
  double field(const std::string& code, size_t row, const char* name) const {
    const data::BarTable& table = daily(code);
    return table.at(row, *table.column_of(name));
  }
  const data::DividendStore& actions() const { return *actions_; }
  data::BarTablePtr minutes(const std::string& code) const { return minute_vault_.get_bars(code, 0); }

 private:
  test_support::TempFolder folder_;
  data::StockColVault vault_;
  data::StockColVault minute_vault_;
  std::unique_ptr<data::DividendStore> actions_;
  mutable std::map<std::string, data::BarTablePtr> tables_;
};

std::string stock_code(int index) {
  return index % 2 == 0 ? fmt::format("{:06d}.SH", 600000 + index) : fmt::format("{:06d}.SZ", 1 + index);
}

// The price change of a row over the one before it, ex-dates included: the previous
// close a row carries is already lowered by the day's dividend or split.
double day_return(const WrittenStore& store, const std::string& code, size_t row) {
  return store.field(code, row, "close") / store.field(code, row, "prev_close") - 1;
}

double compounded(const WrittenStore& store, const std::string& code) {
  double growth = 1;
  for (size_t row = 0; row < store.daily(code).rows(); ++row) growth *= 1 + day_return(store, code, row);
  return growth - 1;
}

// The index is a market of some years up and some down, yet ten years of it end in a
// range a user of the example finds plausible, whatever the seed.
TEST(SampleStoreTest, TenYearsOfTheIndexEndWithinAModestRange) {
  for (uint64_t seed : {20140102ULL, 1ULL, 2ULL, 3ULL, 4ULL, 5ULL, 6ULL, 7ULL}) {
    SCOPED_TRACE(seed);
    WrittenStore store({.stocks = 1, .days = 2500, .minute_stocks = 0, .seed = seed});
    const size_t days = store.daily(kIndex).rows();
    ASSERT_EQ(days, 2500u);
    const double ten_years = store.field(kIndex, days - 1, "close") / 3000.0 - 1;
    EXPECT_GT(ten_years, -0.30);
    EXPECT_LT(ten_years, 1.50);
    double squares = 0;
    for (size_t row = 0; row < days; ++row) squares += std::pow(day_return(store, kIndex, row), 2);
    const double yearly_volatility = std::sqrt(squares / static_cast<double>(days) * 250);
    EXPECT_GT(yearly_volatility, 0.12);
    EXPECT_LT(yearly_volatility, 0.25);
  }
}

class SampleStocksTest : public testing::Test {
 protected:
  static constexpr int kStocks = 40;
  static void SetUpTestSuite() { store_ = new WrittenStore({.stocks = kStocks, .days = 2500}); }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }
  static const WrittenStore& store() { return *store_; }

 private:
  static inline WrittenStore* store_ = nullptr;
};

// Stocks follow the market by their betas: their typical ten years lie in the market's
// range, and none melts to pennies or soars a hundredfold.
TEST_F(SampleStocksTest, StocksFollowTheMarketWithoutMeltingOrSoaring) {
  std::vector<double> returns;
  for (int index = 0; index < kStocks; ++index) {
    SCOPED_TRACE(stock_code(index));
    returns.push_back(compounded(store(), stock_code(index)));
    EXPECT_GT(returns.back(), -0.9);
    EXPECT_LT(returns.back(), 20.0);
  }
  std::nth_element(returns.begin(), returns.begin() + kStocks / 2, returns.end());
  EXPECT_GT(returns[kStocks / 2], -0.30);
  EXPECT_LT(returns[kStocks / 2], 1.50);
}

// Every traded bar lies within its day's 10% limits, which are those of its previous
// close; suspended days trade nothing at the previous close; and the store holds days of
// each kind, for the strategies that meet them.
TEST_F(SampleStocksTest, BarsKeepTheirPriceLimitsAndSuspensions) {
  int limit_up = 0;
  int limit_down = 0;
  int suspended = 0;
  for (int index = 0; index < kStocks; ++index) {
    const std::string code = stock_code(index);
    SCOPED_TRACE(code);
    for (size_t row = 0; row < store().daily(code).rows(); ++row) {
      auto at = [&](const char* name) { return store().field(code, row, name); };
      ASSERT_EQ(at("high_limit"), limit_of(at("prev_close"), 10)) << at("prev_close");
      ASSERT_EQ(at("low_limit"), limit_of(at("prev_close"), -10)) << at("prev_close");
      if (at("is_paused") != 0) {
        ++suspended;
        ASSERT_EQ(at("close"), at("prev_close"));
        ASSERT_EQ(at("volume"), 0);
        continue;
      }
      ASSERT_LE(at("low_limit"), at("low"));
      ASSERT_LE(at("low"), std::min(at("open"), at("close")));
      ASSERT_LE(std::max(at("open"), at("close")), at("high"));
      ASSERT_LE(at("high"), at("high_limit"));
      ASSERT_GT(at("volume"), 0);
      limit_up += at("close") == at("high_limit");
      limit_down += at("close") == at("low_limit");
    }
  }
  EXPECT_GT(limit_up, 0);
  EXPECT_GT(limit_down, 0);
  EXPECT_GT(suspended, 0);
}

// The minutes of the last five days agree with the day's bar: they open at its open,
// close at its close, stay within its low and high and trade its volume; a suspended day
// has none.
TEST_F(SampleStocksTest, MinutesAgreeWithTheirDaysBar) {
  for (int index = 0; index < 3; ++index) {
    const std::string code = stock_code(index);
    SCOPED_TRACE(code);
    const data::BarTable& bars = store().daily(code);
    const data::BarTablePtr minutes = store().minutes(code);
    auto minute = [&](size_t row, const char* name) { return minutes->at(row, *minutes->column_of(name)); };
    size_t row = 0;
    for (size_t day = bars.rows() - 5; day < bars.rows(); ++day) {
      auto at = [&](const char* name) { return store().field(code, day, name); };
      const int64_t next_day = bars.time_at(day) + int64_t{86400} * 1'000'000'000;
      const size_t first = row;
      while (row < minutes->rows() && minutes->time_at(row) < next_day) ++row;
      if (at("is_paused") != 0) {
        EXPECT_EQ(row, first);
        continue;
      }
      ASSERT_EQ(row - first, 240u);
      EXPECT_GT(minutes->time_at(first), bars.time_at(day));
      EXPECT_EQ(minute(first, "open"), at("open"));
      EXPECT_EQ(minute(row - 1, "close"), at("close"));
      double volume = 0;
      double high = minute(first, "high");
      double low = minute(first, "low");
      for (size_t at_minute = first; at_minute < row; ++at_minute) {
        ASSERT_LE(at("low"), minute(at_minute, "low"));
        ASSERT_LE(minute(at_minute, "high"), at("high"));
        high = std::max(high, minute(at_minute, "high"));
        low = std::min(low, minute(at_minute, "low"));
        volume += minute(at_minute, "volume");
        ASSERT_EQ(minute(at_minute, "factor"), at("factor"));
        // A minute that trades has a turnover within its range.
        ASSERT_GE(minute(at_minute, "turnover"), minute(at_minute, "volume") * minute(at_minute, "low") - 0.01);
        ASSERT_LE(minute(at_minute, "turnover"), minute(at_minute, "volume") * minute(at_minute, "high") + 0.01);
      }
      EXPECT_EQ(volume, at("volume"));
      // The day's high and low are traded in some minute.
      EXPECT_EQ(high, at("high"));
      EXPECT_EQ(low, at("low"));
    }
    EXPECT_EQ(row, minutes->rows());
  }
}

// Each ex-date's previous close is the close before it less the dividend, or halved by
// the split, so that a holder's shares and cash, booked, keep their worth. A dividend
// goes to the holders of the trading day before and is paid on the ex-date.
TEST_F(SampleStocksTest, ExDatesLowerThePreviousCloseByTheirAction) {
  int splits = 0;
  int dividends = 0;
  for (int index = 0; index < kStocks; ++index) {
    const std::string code = stock_code(index);
    SCOPED_TRACE(code);
    const data::BarTable& bars = store().daily(code);
    std::map<int64_t, size_t> row_of;
    for (size_t row = 0; row < bars.rows(); ++row) row_of[bars.time_at(row)] = row;
    std::vector<bool> ex_date(bars.rows(), false);
    int own_splits = 0;
    for (const data::CorporateAction& action : store().actions().actions_of(code)) {
      const size_t row = row_of.at(action.ex_date);
      ex_date[row] = true;
      ASSERT_GT(row, 0u);
      const double close_before = store().field(code, row - 1, "close");
      const double after_cash = round2(close_before - action.cash);
      const double expected = action.shares == 1 ? after_cash : half_up_halved(after_cash);
      EXPECT_EQ(store().field(code, row, "prev_close"), expected);
      const host::Timestamp day = host::Timestamp::from_ns(action.ex_date);
      if (action.cash > 0) {
        ++dividends;
        const auto record = store().actions().get_dividends_with_ex_date(code, day);
        EXPECT_EQ(record->at("payable_date").as_str(), day.strftime("%Y-%m-%d"));
        EXPECT_EQ(record->at("book_closure_date").as_str(),
                  host::Timestamp::from_ns(bars.time_at(row - 1)).strftime("%Y-%m-%d"));
      }
      own_splits += action.shares != 1;
    }
    EXPECT_EQ(own_splits, index % 4 == 0 ? 1 : 0);
    splits += own_splits;
    // Outside the ex-dates a day's previous close is the close before it.
    for (size_t row = 1; row < bars.rows(); ++row) {
      if (ex_date[row]) continue;
      ASSERT_EQ(store().field(code, row, "prev_close"), store().field(code, row - 1, "close"));
    }
  }
  EXPECT_EQ(splits, kStocks / 4);
  // Most stocks pay each of the ten years.
  EXPECT_GT(dividends, kStocks * 10 / 2);
}

// The stored adjustment factor is the product, over the ex-dates so far, of what the
// records make of a share: the close before times the shares a share becomes over that
// close less the cash paid, as the adjusted prices are reckoned from the records. A
// split's step is its two for one, though the previous close the exchange gives is
// rounded to the fen: the factor followed that close, and stepped by 1.998994 where the
// split record said 2.
TEST_F(SampleStocksTest, TheFactorColumnFollowsTheDividendsAndSplits) {
  int moved = 0;
  int rounded_splits = 0;
  for (int index = 0; index < kStocks; ++index) {
    const std::string code = stock_code(index);
    SCOPED_TRACE(code);
    const data::BarTable& bars = store().daily(code);
    std::map<int64_t, data::CorporateAction> ex_dates;
    for (const data::CorporateAction& action : store().actions().actions_of(code)) ex_dates[action.ex_date] = action;
    double factor = 1;
    for (size_t row = 0; row < bars.rows(); ++row) {
      if (auto action = ex_dates.find(bars.time_at(row)); row > 0 && action != ex_dates.end()) {
        const double close_before = store().field(code, row - 1, "close");
        const double step = close_before * action->second.shares / (close_before - action->second.cash);
        factor *= step;
        if (action->second.cash == 0 && action->second.shares == 2) {
          EXPECT_EQ(step, 2.0);
          EXPECT_EQ(store().field(code, row, "factor") / store().field(code, row - 1, "factor"), 2.0) << row;
          rounded_splits += store().field(code, row, "prev_close") * 2 != close_before;
        }
      }
      ASSERT_DOUBLE_EQ(store().field(code, row, "factor"), factor) << row;
    }
    moved += factor > 1;
  }
  EXPECT_GT(moved, kStocks / 2);
  // The store holds a split whose halved close the exchange rounds.
  EXPECT_GT(rounded_splits, 0);
}

TEST(SampleStoreTest, TheSameSeedWritesTheSameStoreAndAnotherSeedAnother) {
  auto closes = [](const WrittenStore& store, const std::string& code) {
    auto column = store.daily(code).column(*store.daily(code).column_of("close"));
    return std::vector<double>(column.begin(), column.end());
  };
  const SampleStoreOptions options{.stocks = 3, .days = 60, .minute_stocks = 0};
  WrittenStore first(options);
  WrittenStore again(options);
  WrittenStore other({.stocks = 3, .days = 60, .minute_stocks = 0, .seed = options.seed + 1});
  for (const std::string code : {kIndex, "600000.SH", "000002.SZ", "600002.SH"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(closes(first, code), closes(again, code));
    EXPECT_NE(closes(first, code), closes(other, code));
  }
}

}  // namespace
