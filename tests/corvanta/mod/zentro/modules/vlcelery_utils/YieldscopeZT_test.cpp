/*
 * Tests how the stock calculator obtains benchmark closes. It asks a price source for a list
 * holding one code, with the adjustment `pre`, and picks that code's table out of the map that
 * comes back. The source is a request set on the calculator, a request installed globally, or the
 * research data API reading its store, and the tests take these in turn.
 */
#include "corvanta/mod/zentro/modules/vlcelery_utils/YieldscopeZT.hpp"

#include <gtest/gtest.h>

#include "host/scoped_override.hpp"
#include "support/expect_error.hpp"
#include "support/research_store.hpp"

namespace vu = corvanta::mod::zentro::modules::vlcelery_utils;
namespace research = corvanta::mod::stock::research;

namespace {

// One row per calendar day from 2 January 2024. `data` is held by column, so the closes form its
// single entry.
research::PriceTable closes(std::vector<double> values) {
  research::PriceTable table;
  table.columns = {"close"};
  table.data = {values};
  for (size_t i = 0; i < values.size(); ++i)
    table.index.push_back(host::Timestamp::of(2024, 1, 2 + static_cast<int>(i)));
  return table;
}

TEST(YieldscopeSTOCK, AsksForTheOneCodeListWithThePreAdjustment) {
  vu::YieldscopeSTOCK calc;
  EXPECT_EQ(calc.fq(), "pre");
  std::vector<std::pair<std::vector<std::string>, research::PriceRequest>> asked;
  calc.set_stock_price_request([&](const std::vector<std::string>& codes, const research::PriceRequest& request) {
    asked.emplace_back(codes, request);
    // A second code in the answer must be left aside.
    return std::map<std::string, research::PriceTable>{{"000300.SH", closes({10, 11})}, {"OTHER", closes({1})}};
  });
  const vu::CloseSeries series = calc.get_index_price("000300.SH", "20240102", "20240103", calc.fq());
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].first, std::vector<std::string>{"000300.SH"});
  EXPECT_EQ(asked[0].second.start_date, "20240102");
  EXPECT_EQ(asked[0].second.end_date, "20240103");
  EXPECT_EQ(asked[0].second.fields, std::vector<std::string>{"close"});
  EXPECT_EQ(asked[0].second.fq, "pre");
  ASSERT_EQ(series.size(), 2U);
  EXPECT_DOUBLE_EQ(series[1].close, 11);
  // The source answers, but its map has no entry for the code that was asked for.
  test_support::expect_error([&] { calc.get_index_price("MISSING", "20240102", "20240103", "pre"); },
                             host::ErrorKind::KeyError, "'MISSING'");
}

TEST(YieldscopeSTOCK, AnEmptyTableFailsTheLoad) {
  vu::YieldscopeSTOCK calc;
  ztquant::Logger quiet("quiet");
  quiet.set_sink(std::make_shared<ztquant::CapturingSink>());
  calc.set_logger(quiet);
  calc.set_stock_price_request([](const std::vector<std::string>& codes, const research::PriceRequest&) {
    return std::map<std::string, research::PriceTable>{{codes[0], research::PriceTable{}}};
  });
  // An empty table gives an empty series without an error here. `load` is what turns it into a
  // failure, naming the default code because no codes were passed.
  EXPECT_TRUE(calc.get_index_price("000300.SH", "20240102", "20240103", "pre").empty());
  EXPECT_EQ(calc.load("20240102", "20240103").text, "getTargetIndexDateData wrong code:000300.SH");
}

TEST(YieldscopeSTOCK, ReadsThroughTheInstalledResearchRequest) {
  research::PriceHistory history;
  history.get_price_stock = [](const std::vector<std::string>& codes, const research::PriceRequest&) {
    return std::map<std::string, research::PriceTable>{{codes[0], closes({5})}};
  };
  // The override points at the local `history`. Being declared after it, the override is undone
  // before `history` is destroyed.
  host::ScopedOverride<research::PriceHistory> installed(research::installed_price_history(), &history);
  vu::YieldscopeSTOCK calc;
  EXPECT_EQ(calc.get_index_price("X", "20240102", "20240102", "pre").size(), 1U);
}

// Outside a backtest no run installs a request: the research data API reads the closes
// from the store itself.
TEST(YieldscopeSTOCK, WithoutAResearchRequestTheResearchDataApiReadsTheStore) {
  test_support::write_research_store();
  vu::YieldscopeSTOCK calc;
  // The 2nd, 3rd and 6th of January 2020, with a weekend between them. Dates that match no stored
  // row give an empty series, not an error.
  EXPECT_EQ(calc.get_index_price("000300.SH", "20200102", "20200106", "pre").size(), 3U);
  EXPECT_TRUE(calc.get_index_price("000300.SH", "20210104", "20210105", "pre").empty());
}

}  // namespace
