/*
 * Checks a datetime text reader against a JSON fixture of accepted and refused texts. Accepted
 * rows pair a text with its instant in nanoseconds, refused rows are the text alone, and both
 * tests share one parsed table.
 */
#include "host/datetime_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "host/error.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"

namespace {

using test_support::expect_error;

// The table of scripts/fixtures/datetime_texts.py: the instants pandas gives the accepted
// texts, and the texts the reader refuses.
const nlohmann::json& table() {
  static const nlohmann::json parsed = nlohmann::json::parse(test_support::read_fixture("host/datetime_texts.json"));
  return parsed;
}

TEST(DatetimeText, AcceptedFormsGiveTheInstantThePandasParserGives) {
  // An empty accepted list would let the loop below pass without checking anything.
  ASSERT_GT(table().at("accepted").size(), 500u);
  for (const auto& row : table().at("accepted")) {
    const std::string text = row.at(0).get<std::string>();
    EXPECT_EQ(host::read_datetime_text(text).ns(), row.at(1).get<int64_t>()) << text;
  }
}

TEST(DatetimeText, OtherFormsAreRefusedWithAValueErrorNamingTheText) {
  for (const auto& row : table().at("refused")) {
    const std::string text = row.get<std::string>();
    std::string message = expect_error([&] { host::read_datetime_text(text); }, host::ErrorKind::ValueError);
    EXPECT_NE(message.find(text), std::string::npos) << message;
  }
}

TEST(DatetimeText, AFieldOutOfRangeSaysWhichBeforeTheText) {
  // Eight digits split as 2020, 13, 01, so the form fits and the month is what fails; the trailing
  // x below breaks the form itself.
  expect_error([] { host::read_datetime_text("20201301"); }, host::ErrorKind::ValueError,
               "month must be in 1..12: 20201301");
  expect_error([] { host::read_datetime_text("2020-01-02x"); }, host::ErrorKind::ValueError,
               "Unknown datetime string format, unable to parse: 2020-01-02x");
}

}  // namespace
