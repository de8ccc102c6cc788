/*
 * Checks how a text is read against the day of the clock in force. The first test installs a
 * manual clock and runs a JSON table through the reader, where a row either gives an instant or
 * must raise an error. The second passes texts that carry their own date, which the clock's day
 * must not replace.
 */
#include "host/clock_time_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "host/clock.hpp"
#include "host/error.hpp"
#include "support/fixtures.hpp"

namespace host {
namespace {

// The committed table that scripts/fixtures/clock_time_texts.py made with the data-frame
// library's timestamp reader: a time alone falls on the current day.
TEST(ClockTimeText, ATimeAloneFallsOnTheClocksDayAsTheFrameLibraryReadsIt) {
  std::ifstream in(test_support::fixture_path("host/clock_time_texts.json"));
  ASSERT_TRUE(in.good());
  nlohmann::json cases = nlohmann::json::parse(in);
  ManualClock clock(Timestamp::of(2024, 1, 2, 9, 30));
  ClockOverride in_force(clock);
  for (const auto& item : cases) {
    const std::string text = item["text"];
    // Only a row with a true form and a non-null pandas value is accepted: fields 9, 30, 1 must
    // give 2024-01-02 09:30:01. Other rows must be refused.
    if (item["form"] && !item["pandas"].is_null()) {
      const auto& fields = item["pandas"];
      EXPECT_EQ(read_datetime_text_on_clock_day(text), Timestamp::of(2024, 1, 2, fields[0], fields[1], fields[2]))
          << text;
      continue;
    }
    try {
      read_datetime_text_on_clock_day(text);
      ADD_FAILURE() << "read '" << text << "'";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::ValueError) << text;
      EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
    }
  }
}

TEST(ClockTimeText, ADateAndTimeIsReadAsTheGeneralReaderReadsIt) {
  EXPECT_EQ(read_datetime_text_on_clock_day("2023-01-05 09:30:01"), Timestamp::of(2023, 1, 5, 9, 30, 1));
  EXPECT_EQ(read_datetime_text_on_clock_day("20230105"), Timestamp::of(2023, 1, 5));
}

}  // namespace
}  // namespace host
