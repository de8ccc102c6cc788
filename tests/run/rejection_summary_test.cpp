#include "run/rejection_summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using corvanta::run::rejection_reason;
using corvanta::run::rejection_summary;

// The messages the matcher and the accounts give, each with the reason they share with
// every refusal of their kind whatever its amounts, codes and times.
TEST(RejectionSummaryTest, AReasonLeavesOutTheValuesOfItsOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Order Rejected: not enough cash to buy 100 600000.SH: needs 1050262.5, 894973.75 available.",
       "not enough cash to buy"},
      {"Order Rejected: not enough sellable shares of 000001.SZ to sell 100, 0 sellable.",
       "not enough sellable shares of ... to sell"},
      {"Order Rejected: 000001.SZ is suspended, there is no price to trade at.", "is suspended"},
      {"Order Rejected: 600000.SH has no minute bar at 09:31, there is no price to trade at.", "has no minute bar"},
      {"Order Rejected: 000001.SZ stands at its upper price limit 11.0, no buying.", "stands at its upper price limit"},
      {"Order Rejected: a purchase of 688001.SH is made in whole round lots of 200: 100 shares are less than one lot.",
       "a purchase of ... is made in whole round lots"},
      {"Order Rejected: the run has ended; no order of 000001.SZ is taken.", "the run has ended"},
      {"Order Rejected: IF2401 is traded in the FUTURE account, not the STOCK account.",
       "is traded in the FUTURE account"},
      {"Order Rejected: the order of 000001.SZ failed: 'cost' 12", "the order of ... failed"},
      // A message of values alone, or of no known form, keeps what it says.
      {"Order Rejected: 600000.SH 100", "600000.SH 100"},
      {"refused at once.", "refused at once"},
  };
  for (const auto& [message, reason] : cases) EXPECT_EQ(rejection_reason(message), reason) << message;
}

host::Value rejection(const std::string& datetime, const std::string& reason) {
  return host::Dict{{"datetime", host::Value(datetime)},
                    {"order_book_id", "000001.SZ"},
                    {"side", "BUY"},
                    {"quantity", 100.0},
                    {"reason", host::Value(reason)}};
}

// The reasons by count, the most first and those of equal count in the order they came;
// then the first refusals and where the others are.
TEST(RejectionSummaryTest, CountsEachReasonAndShowsTheFirstRefusals) {
  const host::List rejections = {
      rejection("2014-01-06 15:00:00", "Order Rejected: 000001.SZ is suspended, there is no price to trade at."),
      rejection("2014-01-07 15:00:00",
                "Order Rejected: not enough cash to buy 100 000001.SZ: needs 1050.5, 9.0 "
                "available."),
      rejection("2014-01-08 15:00:00",
                "Order Rejected: not enough cash to buy 200 000002.SZ: needs 2100.0, 9.0 "
                "available."),
      rejection("2014-01-08 15:00:00", "Order Rejected: 000002.SZ stands at its upper price limit 11.0, no buying."),
  };
  EXPECT_EQ(rejection_summary(rejections, 2, "out/rejections.csv"),
            "4 orders rejected: 2 not enough cash to buy, 1 is suspended, 1 stands at its upper price limit\n"
            "  2014-01-06 15:00:00 Order Rejected: 000001.SZ is suspended, there is no price to trade at.\n"
            "  2014-01-07 15:00:00 Order Rejected: not enough cash to buy 100 000001.SZ: needs 1050.5, 9.0 "
            "available.\n"
            "  and 2 more in out/rejections.csv\n");
  EXPECT_EQ(rejection_summary(host::List{rejections[3]}, 3, "rejections.csv"),
            "1 order rejected: 1 stands at its upper price limit\n"
            "  2014-01-08 15:00:00 Order Rejected: 000002.SZ stands at its upper price limit 11.0, no buying.\n"
            "  all in rejections.csv\n");
  EXPECT_EQ(rejection_summary(host::List{}, 3, "rejections.csv"), "");
}

// A minute run's many refusals are counted in slices on workers, and the counts and the
// order of first appearance come out as counted in one pass; a message that is no text
// fails the summary wherever it lies.
TEST(RejectionSummaryTest, CountsManyRefusalsAsOnePassWould) {
  const std::string suspended = "Order Rejected: 000001.SZ is suspended, there is no price to trade at.";
  const std::string cash = "Order Rejected: not enough cash to buy 100 000001.SZ: needs 1050.5, 9.0 available.";
  const std::string limit = "Order Rejected: 000002.SZ stands at its upper price limit 11.0, no buying.";
  // 30,000 refusals: every third one for cash, the others suspended up to the 12,000th
  // and at the limit after it.
  host::List rejections;
  for (size_t i = 0; i < 30'000; ++i) {
    const std::string& reason = i % 3 == 2 ? cash : i < 12'000 ? suspended : limit;
    rejections.push_back(rejection("2014-01-06 15:00:00", reason));
  }
  const std::string text = rejection_summary(rejections, 0, "rejections.csv");
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "30000 orders rejected: 12000 stands at its upper price limit, 10000 not enough cash to buy, 8000 is "
            "suspended");
  rejections[29'000] = host::Dict{{"reason", host::Value(1.0)}};
  EXPECT_ANY_THROW(rejection_summary(rejections, 0, "rejections.csv"));
}

}  // namespace
