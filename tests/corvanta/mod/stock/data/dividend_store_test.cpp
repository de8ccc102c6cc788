/*
 * Tests a store of dividends, splits and stock dividends that is loaded from a pickled file. Most
 * tests write a file from three lists of event records, open a store on it and query it by code
 * and day. The store merges the events of a code that share an ex-date into one action of cash and
 * shares per old share, and also answers whether anything splits or books on a day. The last tests
 * cover a missing file, malformed contents and unusable figures, some of which fail on loading and
 * one only when the code's actions are computed.
 */
#include "corvanta/mod/stock/data/dividend_store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/file.hpp"
#include "host/pickle.hpp"
#include "support/expect_error.hpp"
#include "support/temp_folder.hpp"

namespace {

using corvanta::mod::stock::data::DividendStore;
using host::Timestamp;

// Builds one record with a single figure under the given field name. The book-closure date is
// 2020-01-02 whatever the ex-date, so lookups by book date in these tests must use that day.
host::Dict event(const char* code, const char* ex_date, const char* field, host::Value value) {
  return host::Dict{{"order_book_id", host::Value(code)},
                    {"ex_date", host::Value(ex_date)},
                    {"book_closure_date", host::Value("2020-01-02")},
                    {field, std::move(value)}};
}

TEST(DividendStore, MergesTheActionsOfAnExDate) {
  test_support::TempFolder folder;
  std::string path = folder / "dividends.pk";
  // The three lists are cash dividends, splits and stock dividends, in that order. A has a split
  // and a stock dividend on 2020-01-06, which must become one action, so its four events give
  // three actions; B's split on the same day must not leak into them.
  corvanta::mod::stock::data::write_dividends(
      path, {event("A", "2020-01-03", "dividend_cash_before_tax", 0.5)},
      {event("A", "2020-01-06", "split_ratio", 0.5), event("B", "2020-01-06", "split_ratio", 0.25)},
      {event("A", "2020-01-06", "dividend_ratio", 0.3), event("A", "2020-01-07", "dividend_ratio", 0.1)});
  DividendStore store(path);
  auto actions = store.actions_of("A");
  ASSERT_EQ(actions.size(), 3u);
  // Shares per old share are 1 / split_ratio plus dividend_ratio. On 2020-01-06 that is 1 / 0.5 +
  // 0.3 = 2.3; the stock dividend alone gives 1 + 0.1 = 1.1, and cash alone leaves 1.
  struct Case {
    Timestamp ex_date;
    double cash;
    double shares;
  } cases[] = {
      {Timestamp::of(2020, 1, 3), 0.5, 1}, {Timestamp::of(2020, 1, 6), 0, 2.3}, {Timestamp::of(2020, 1, 7), 0, 1.1}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(actions[i].ex_date, cases[i].ex_date.ns());
    EXPECT_DOUBLE_EQ(actions[i].cash, cases[i].cash);
    EXPECT_DOUBLE_EQ(actions[i].shares, cases[i].shares);
  }
  // The book-closure date finds the record at ten in the morning too, while the ex-date lookup for
  // that same day finds nothing, as the ex-date is 2020-01-03. An unknown code gives an empty
  // list, not an error.
  EXPECT_TRUE(store.get_dividend_by_book_date("A", Timestamp::of(2020, 1, 2, 10)));
  EXPECT_FALSE(store.get_dividends_with_ex_date("A", Timestamp::of(2020, 1, 2)));
  EXPECT_TRUE(store.actions_of("C").empty());
}

// A file written by the host runtime holds whole numbers as ints: they are numbers all the same.
TEST(DividendStore, WholeNumbersAreNumbersToo) {
  test_support::TempFolder folder;
  std::string path = folder / "dividends.pk";
  corvanta::mod::stock::data::write_dividends(path, {event("A", "2020-01-03", "dividend_cash_before_tax", int64_t{1})},
                                              {event("A", "2020-01-06", "split_ratio", int64_t{2})},
                                              {event("A", "2020-01-06", "dividend_ratio", int64_t{1})});
  auto actions = DividendStore(path).actions_of("A");
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_DOUBLE_EQ(actions[0].cash, 1);
  // 1 / 2 + 1 = 1.5: the integer ratio must be divided as a floating-point number, since integer
  // division would give 0 + 1.
  EXPECT_DOUBLE_EQ(actions[1].shares, 1.5);
}

// A record answers on its own day, at any time of it, and for its own code: not the days
// around it, nor another code's day, at either end of the dates held or before 1970.
TEST(DividendStore, RecordsAnswerOnTheirDayForTheirCodeOnly) {
  test_support::TempFolder folder;
  std::string path = folder / "dividends.pk";
  corvanta::mod::stock::data::write_dividends(
      path, {},
      {event("A", "1969-12-30", "split_ratio", 0.5), event("B", "2020-01-06", "split_ratio", 0.25),
       event("A", "2020-03-02", "split_ratio", 0.5)},
      {});
  DividendStore store(path);
  // Times before 1970 are negative, so the day must be found by rounding down. 1969-12-30 23:59
  // lies just over one day before 1970; rounding towards zero would make it day -1, which is
  // 1969-12-31.
  struct Case {
    const char* code;
    Timestamp date;
    bool found;
  } cases[] = {
      {"A", Timestamp::of(1969, 12, 30), true},          {"A", Timestamp::of(1969, 12, 30, 23, 59), true},
      {"A", Timestamp::of(1969, 12, 29, 23, 59), false}, {"A", Timestamp::of(1969, 12, 31), false},
      {"A", Timestamp::of(2020, 1, 6), false},           {"B", Timestamp::of(2020, 1, 6, 15), true},
      {"B", Timestamp::of(2020, 1, 7), false},           {"A", Timestamp::of(2020, 3, 2, 9, 30), true},
      {"A", Timestamp::of(2020, 3, 3), false},           {"C", Timestamp::of(2020, 3, 2), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store.get_splits_with_ex_date(c.code, c.date).has_value(), c.found) << c.code << " " << c.date.py_str();
    // The file holds splits only, so a split must not answer a question about dividends with the
    // same code and day.
    EXPECT_FALSE(store.get_dividends_with_ex_date(c.code, c.date)) << "no dividends at all";
  }
}

// The days on which any instrument splits (a split or a stock dividend at its ex-date) or
// books a cash dividend (at its book-closure date), at any time of the day.
TEST(DividendStore, TellsTheDaysOfAnyInstrumentsSplitsAndBookedDividends) {
  test_support::TempFolder folder;
  std::string path = folder / "dividends.pk";
  corvanta::mod::stock::data::write_dividends(path, {event("A", "2020-01-03", "dividend_cash_before_tax", 0.5)},
                                              {event("B", "2020-01-06", "split_ratio", 0.25)},
                                              {event("C", "2020-01-08", "dividend_ratio", 0.3)});
  DividendStore store(path);
  struct Case {
    Timestamp date;
    bool splits;
    bool books;
  } cases[] = {
      {Timestamp::of(2020, 1, 2, 15), false, true},  // the cash dividend's book-closure date
      {Timestamp::of(2020, 1, 3), false, false},     // its ex-date
      {Timestamp::of(2020, 1, 6, 9, 30), true, false},  {Timestamp::of(2020, 1, 7), false, false},
      {Timestamp::of(2020, 1, 8, 23, 59), true, false}, {Timestamp::of(1969, 12, 31), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store.any_split_on(c.date), c.splits) << c.date.py_str();
    EXPECT_EQ(store.any_dividend_booked_on(c.date), c.books) << c.date.py_str();
  }
  // A store built without a file holds no events, and both day questions answer false.
  EXPECT_FALSE(DividendStore().any_split_on(Timestamp::of(2020, 1, 6)));
  EXPECT_FALSE(DividendStore().any_dividend_booked_on(Timestamp::of(2020, 1, 2)));
}

TEST(DividendStore, AMissingFileHoldsNoEventsAndABadOneFails) {
  test_support::TempFolder folder;
  EXPECT_TRUE(DividendStore(folder / "none.pk").actions_of("A").empty());
  // In turn: a list where a dictionary is expected, a split record without an ex-date, and one
  // whose ex-date is not written as year-month-day. They are pickled directly because
  // write_dividends builds the outer layout itself.
  const host::Value bad[] = {
      host::Value::list({}),
      host::Value::dict({{"splits", host::Value::list({host::Value::dict({{"order_book_id", host::Value("A")}})})}}),
      host::Value::dict({{"splits", host::Value::list({host::Value::dict({{"order_book_id", host::Value("A")},
                                                                          {"ex_date", host::Value("06/01/2020")}})})}}),
  };
  for (const host::Value& contents : bad) {
    host::replace_file(folder / "bad.pk", host::pickle_dumps(contents));
    test_support::expect_error([&] { DividendStore(folder / "bad.pk"); }, host::ErrorKind::ValueError);
  }
}

// The figure each kind's arithmetic reads is checked as the file is read: a bad one named
// no file, or none at all, and turned the code's adjusted prices into NaN, infinity or
// negative prices.
TEST(DividendStore, AFigureThatIsNoSoundNumberFailsNamingTheFile) {
  test_support::TempFolder folder;
  const std::string path = folder / "dividends.pk";
  // Each case writes its three lists over the same file. An empty error means that only the error
  // kind and the file prefix are checked, not the rest of the message.
  struct Case {
    const char* name;
    std::vector<host::Dict> dividends, splits, stock_dividends;
    std::string error;
  };
  // Two cases hold figures that pass on their own and fail only in the arithmetic. 1 / 5e-324
  // exceeds the largest double and becomes infinity. 1 / 1e-308 is a finite 1e308, but adding
  // 1.7e308 passes the limit of about 1.8e308, so the message names both fields.
  const double kNaN = std::nan("");
  const Case cases[] = {
      {"a negative split",
       {},
       {event("A", "2020-01-06", "split_ratio", -2.0)},
       {},
       "split_ratio of A on 2020-01-06 must be a number of at least 0, not -2.0"},
      {"a NaN split",
       {},
       {event("A", "2020-01-06", "split_ratio", kNaN)},
       {},
       "split_ratio of A on 2020-01-06 must be a number of at least 0, not nan"},
      {"an endless dividend",
       {event("A", "2020-01-03", "dividend_cash_before_tax", HUGE_VAL)},
       {},
       {},
       "dividend_cash_before_tax of A on 2020-01-03 must be a number of at least 0, not inf"},
      {"a negative stock dividend",
       {},
       {},
       {event("A", "2020-01-07", "dividend_ratio", -0.1)},
       "dividend_ratio of A on 2020-01-07 must be a number of at least 0, not -0.1"},
      {"a split too small to divide by",
       {},
       {event("A", "2020-01-06", "split_ratio", 5e-324)},
       {},
       "split_ratio of A on 2020-01-06 must give a finite number of shares per old share, not inf"},
      {"a split and a stock dividend that add up past every number",
       {},
       {event("A", "2020-01-06", "split_ratio", 1e-308)},
       {event("A", "2020-01-06", "dividend_ratio", 1.7e308)},
       "split_ratio and dividend_ratio of A on 2020-01-06 must give a finite number of shares per old share, not inf"},
      {"a split ratio as text", {}, {event("A", "2020-01-06", "split_ratio", host::Value("2"))}, {}, ""},
      {"a dividend without its cash", {event("A", "2020-01-03", "paid", 1.0)}, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corvanta::mod::stock::data::write_dividends(path, c.dividends, c.splits, c.stock_dividends);
    // Constructing the store must already fail, before a query is made. The helper returns the
    // message, so it can be compared here.
    const std::string error =
        test_support::expect_error([&] { DividendStore store(path); }, host::ErrorKind::ValueError);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(error.rfind("dividend file " + path + ": ", 0), 0u) << error;
    if (!c.error.empty()) {
      EXPECT_EQ(error, "dividend file " + path + ": " + c.error);
    }
  }
  // No dividend at all is a dividend of 0; a split of 0 fails where it divides.
  corvanta::mod::stock::data::write_dividends(path, {event("A", "2020-01-03", "dividend_cash_before_tax", 0.0)},
                                              {event("B", "2020-01-06", "split_ratio", 0.0)}, {});
  // Loading accepts both zeros, since the check asks for at least 0. Dividing by B's ratio happens
  // only in actions_of, so the failure reaches B's caller alone and A stays readable, its zero
  // dividend still counting as one action.
  DividendStore store(path);
  EXPECT_EQ(store.actions_of("A").size(), 1u);
  test_support::expect_error([&] { store.actions_of("B"); }, host::ErrorKind::ZeroDivisionError);
}

}  // namespace
