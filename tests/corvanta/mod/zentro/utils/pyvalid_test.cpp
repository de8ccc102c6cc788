/*
 * Checks how date arguments are read and how per-code tables are combined into a panel. Errors go
 * through a shared helper that compares the kind and, where given, the text.
 */
#include "corvanta/mod/zentro/utils/pyvalid.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "corvanta/mod/zentro/utils/compat.hpp"
#include "host/error.hpp"
#include "support/expect_error.hpp"

namespace {

namespace utils = corvanta::mod::zentro::utils;
using host::Timestamp;

TEST(DateValidator, ReadsEachFormAndNamesTheParameterOfABadOne) {
  struct Case {
    utils::DateArg arg;
    bool given;
    std::optional<Timestamp> read;
  };
  // A default argument and an empty string both count as not given and read as no date, without an
  // error.
  const Case cases[] = {{{}, false, std::nullopt},
                        {"", false, std::nullopt},
                        {"20200102", true, Timestamp::of(2020, 1, 2)},
                        {"2020-01-02 09:30", true, Timestamp::of(2020, 1, 2, 9, 30)},
                        {Timestamp::of(2020, 1, 2, 9, 31), true, Timestamp::of(2020, 1, 2, 9, 31)}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.arg.given(), c.given) << c.arg.str();
    EXPECT_EQ(utils::DateValidator::check("date", c.arg), c.read) << c.arg.str();
  }
  // The year 2020 has a 29 February but no 30th, so a well-formed text still fails, and the
  // message starts with the parameter's name.
  test_support::expect_error([] { utils::DateValidator::check("end_date", "2020-02-30"); },
                             host::ErrorKind::ZTInvalidArgument, "end_date is not a date: 2020-02-30");
}

// The codes' tables laid over the union of their bar times, one frame per field.
TEST(PdPanel, FromDictWithTheMinorOrientation) {
  auto table = [](std::vector<int> days, std::vector<double> close) {
    std::vector<Timestamp> times;
    for (int d : days) times.push_back(Timestamp::of(2020, 1, d));
    return host::Frame(host::Index(times), {host::Column("close", close)});
  };
  // The codes keep the order they are given in, B before A, while the bar times become the sorted
  // union 2, 3 and 6 January.
  const utils::Panel panel = utils::pd_Panel::from_dict({{"B", table({3, 6}, {2, 3})}, {"A", table({2, 3}, {5, 6})}});
  EXPECT_EQ(panel.items, (std::vector<std::string>{"close"}));
  EXPECT_EQ(panel.minor_axis, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(panel.major_axis,
            (std::vector<Timestamp>{Timestamp::of(2020, 1, 2), Timestamp::of(2020, 1, 3), Timestamp::of(2020, 1, 6)}));
  const std::vector<double>& b = panel.item("close").column("B").floats();
  // B has no bar on the 2nd, so its first row is NaN and its value 3 of the 6th lands in row 2.
  EXPECT_TRUE(std::isnan(b[0]));
  EXPECT_EQ(b[2], 3);
  EXPECT_EQ(panel.item("close").column("A").floats()[1], 6);
  test_support::expect_error([&] { panel.item("open"); }, host::ErrorKind::KeyError);
  // The orientation is checked even when there are no tables; the default one turns an empty input
  // into an empty panel.
  test_support::expect_error([] { utils::pd_Panel::from_dict({}, "items"); }, host::ErrorKind::ValueError);
  EXPECT_TRUE(utils::pd_Panel::from_dict({}).items.empty());
}

}  // namespace
