#include "ztquant/account.hpp"

#include <gtest/gtest.h>

#include <string>

#include "host/json.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "support/tagged_value.hpp"

namespace {

TEST(AccountRecordTest, DateTimesCrossJsonAndComeBack) {
  const host::Value record = host::Dict{
      {"positions_days", host::Timestamp::of(2024, 1, 2, 9, 31, 5) + std::chrono::microseconds(250)},
      {"holdings", host::Value::list({host::Value::list({3530.0, 2}), host::None})},
      {"nested", host::Dict{{"at", host::Timestamp::of(2023, 12, 29)}, {"text", "x"}}},
      {"lookalike", host::Dict{{"__datetime__", 5}}},
  };
  const host::Value written = ztquant::json_record(record);
  EXPECT_EQ(written.at("positions_days"), host::Value(host::Dict{{"__datetime__", "2024-01-02 09:31:05.000250"}}));
  const host::Value read_back = ztquant::record_from_json(host::json_loads(host::json_dumps(written)));
  EXPECT_EQ(read_back, record);
}

// A refusal's amounts read to the cent, without the binary noise of their sums; two that
// the cent would show alike are shown in full, so that a refusal never reads as enough.
TEST(CashShortfallTest, AmountsReadToTheCent) {
  const struct {
    double needed, available;
    const char* text;
  } cases[] = {
      {7481.000000000001, 3651.431000000801, "needs 7481.00, 3651.43 available"},
      {1050262.5, 894973.75, "needs 1050262.50, 894973.75 available"},
      {5.0, -0.25, "needs 5.00, -0.25 available"},
      {1000.004, 1000.0, "needs 1000.004, 1000.0 available"},
      // Exact ties go to the even cent, amounts just below one down, as Python's "%.2f".
      {0.125, 0.375, "needs 0.12, 0.38 available"},
      {2.675, -0.005, "needs 2.67, -0.01 available"},
      {1e20, 1234567.895, "needs 100000000000000000000.00, 1234567.90 available"},
  };
  for (const auto& c : cases) EXPECT_EQ(ztquant::cash_shortfall(c.needed, c.available), c.text);
}

// Amounts of every size, signed zeros, ties and their neighbours, none and infinities, each
// to the cent as the host's "%.2f" writes it, shown beside the next one.
TEST(CashShortfallTest, AmountsReadToTheCentAsTheHostWritesThem) {
  const auto cases = test_support::load_json_fixture("ztquant/cents_texts.json");
  ASSERT_GT(cases.size(), 1000u);
  for (size_t at = 0; at + 1 < cases.size(); ++at) {
    const std::string needs = cases[at]["text"].get<std::string>();
    const std::string has = cases[at + 1]["text"].get<std::string>();
    // Texts alike are shown in full, which the case above covers.
    if (needs == has) continue;
    const double needed = test_support::double_from_bits(cases[at]["bits"].get<std::string>());
    const double available = test_support::double_from_bits(cases[at + 1]["bits"].get<std::string>());
    EXPECT_EQ(ztquant::cash_shortfall(needed, available), "needs " + needs + ", " + has + " available")
        << cases[at]["bits"] << " " << cases[at + 1]["bits"];
  }
}

}  // namespace
