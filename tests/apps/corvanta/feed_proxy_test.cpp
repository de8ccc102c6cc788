// The program's data proxy over the fixture store: bars read their fields straight from
// the table's columns, and a strategy's count window gives the history read's data.
#include "feed_proxy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "support/backtest_store.hpp"
#include "support/expect_error.hpp"

namespace {

using corvanta::app::FeedProxy;
using corvanta::mod::stock::data::SwiftFeed;
using test_support::at;

// Gives each test a freshly written store, the SwiftFeed singleton opened after it, and a proxy
// over that same feed, so a test can compare the proxy's answers with the feed's own.
class FeedProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    test_support::write_backtest_store();
    // An instance left from before would not belong to the store just written, so it is dropped
    // before a new one is asked for.
    SwiftFeed::reset_instance();
    feed_ = SwiftFeed::instance();
    proxy_ = std::make_unique<FeedProxy>(feed_);
  }
  void TearDown() override { SwiftFeed::reset_instance(); }

  std::shared_ptr<SwiftFeed> feed_;
  std::unique_ptr<FeedProxy> proxy_;
};

TEST_F(FeedProxyTest, BarsReadEveryStoredFieldOfTheirRow) {
  const std::string code = "000001.XSHE";
  // Day 6 is suspended but still has a bar; day 4 has none, as checked further down.
  for (int day : {2, 3, 6, 7, 9}) {
    SCOPED_TRACE(day);
    ztquant::BarPtr bar = proxy_->get_bar(code, ztquant::BarTime(at(day, 15)), "1d");
    ASSERT_NE(bar, nullptr);
    auto row = feed_->get_bar(*feed_->find_instrument(code), at(day), "1d");
    ASSERT_TRUE(row);
    const ztquant::Record& record = bar->data();
    // Equal names in equal order let one column index address the same field on both sides.
    ASSERT_EQ(record.schema().names(), row->fields());
    for (size_t column = 0; column < row->fields().size(); ++column) {
      double stored = row->value(column);
      double read = record.value(column).as_float();
      // NaN never equals itself, so a field that is NaN on both sides needs its own check.
      EXPECT_TRUE(read == stored || (std::isnan(read) && std::isnan(stored))) << row->fields()[column];
    }
    EXPECT_EQ(bar->datetime(), ztquant::BarTime(at(day)));
    EXPECT_EQ(bar->close(), row->get("close"));
    EXPECT_EQ(bar->is_paused(), day == 6);
  }
  // The bar keeps its table alive once the store lets go of it.
  ztquant::BarPtr kept = proxy_->get_bar(code, ztquant::BarTime(at(9, 15)), "1d");
  feed_->release_bars();
  EXPECT_EQ(kept->close(), 11.5);
  // A day without a row, a code without bars and a missing time all give null rather than an
  // error.
  EXPECT_EQ(proxy_->get_bar(code, ztquant::BarTime(at(4, 15)), "1d"), nullptr);
  EXPECT_EQ(proxy_->get_bar("600000.XSHG", ztquant::BarTime(at(9, 15)), "1d"), nullptr);
  EXPECT_EQ(proxy_->get_bar(code, std::nullopt, "1d"), nullptr);
}

TEST_F(FeedProxyTest, TheCountWindowGivesTheHistoryReadsDataWithoutSuspendedDays) {
  const std::string code = "000001.XSHE";
  const auto& stock = *feed_->find_instrument(code);
  struct Case {
    int64_t count;
    const char* frequency;
    int day;
  } cases[] = {{3, "1d", 9}, {10, "1d", 9}, {1, "1d", 6}, {0, "1d", 9}, {2, "2d", 9}, {4, "1m", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.frequency) + " " + std::to_string(c.count) + " " + std::to_string(c.day));
    const std::vector<std::string> fields{"close", "volume"};
    // This compares two read paths with each other; the literal prices below pin the actual
    // values, with one inner vector per field.
    auto expected = feed_->history_bars(stock, c.count, c.frequency, fields, at(c.day, 15), true).data;
    EXPECT_EQ(proxy_->fast_history(code, c.count, c.frequency, fields, at(c.day, 15)), expected);
  }
  // Days 7, 8 and 9: the 6th, suspended, is left out.
  EXPECT_EQ(proxy_->fast_history(code, 3, "1d", {"close"}, at(9, 15)),
            (std::vector<std::vector<double>>{{11.0, 11.2, 11.5}}));
  // Unlike `get_bar`, which returns null for this code, the window read throws.
  test_support::expect_error([&] { proxy_->fast_history("600000.XSHG", 3, "1d", {"close"}, at(9, 15)); },
                             host::ErrorKind::KeyError);
}

}  // namespace
