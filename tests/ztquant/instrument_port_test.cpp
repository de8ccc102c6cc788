#include "ztquant/instrument_port.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "corvanta/mod/stock/model.hpp"
#include "support/expect_error.hpp"
#include "support/fake_env.hpp"

namespace {

using corvanta::mod::stock::model::INSTRUMENT_TYPE;

// The port answers from the run's data proxy on each call, so that an instrument the
// proxy renews is read anew; a code it does not know and a field the record lacks are
// errors that name them.
TEST(InstrumentPortTest, AnswersFromTheDataProxyOnEachCall) {
  test_support::FakeEnv run;
  run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000001.SZ"}, {"round_lot", 100}});
  ztquant::InstrumentPort& port = ztquant::current_instruments();
  EXPECT_TRUE(port.knows("000001.SZ"));
  EXPECT_FALSE(port.knows("999999.SZ"));
  EXPECT_EQ(port.attribute("000001.SZ", "round_lot"), host::Value(100));
  run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000001.SZ"}, {"round_lot", 200}});
  EXPECT_EQ(port.attribute("000001.SZ", "round_lot"), host::Value(200));
  EXPECT_EQ(run.proxy->instruments_calls, 4);
  test_support::expect_error([&] { port.attribute("999999.SZ", "round_lot"); }, host::ErrorKind::LookupError,
                             "no instrument for '999999.SZ'");
  test_support::expect_error([&] { port.attribute("000001.SZ", "margin_rate"); }, host::ErrorKind::AttributeError);
}

// An instrument is de-listed by its date and every later one; the stores' mark of one
// still listed, a record without the field and a code the run does not know never are.
TEST(InstrumentPortTest, TellsWhetherAnInstrumentIsDelistedByADay) {
  test_support::FakeEnv run;
  run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000001.SZ"}, {"de_listed_date", "2024-01-03"}});
  run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000002.SZ"}, {"de_listed_date", "0000-00-00"}});
  run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000004.SZ"}});
  run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000005.SZ"}, {"de_listed_date", "soon"}});
  const struct {
    const char* code;
    host::Timestamp day;
    bool de_listed;
  } cases[] = {
      {"000001.SZ", host::Timestamp::of(2024, 1, 2), false},
      {"000001.SZ", host::Timestamp::of(2024, 1, 3).with_time(15, 15), true},
      {"000001.SZ", host::Timestamp::of(2024, 1, 4), true},
      {"000002.SZ", host::Timestamp::of(2200, 1, 1), false},
      {"000004.SZ", host::Timestamp::of(2024, 1, 4), false},
      {"999999.SZ", host::Timestamp::of(2024, 1, 4), false},
  };
  // The memo of an account answers alike, from a port that names its list and one that
  // does not, twice over.
  ztquant::DeListingDates dates;
  for (const bool named : {false, true}) {
    run.proxy->list_stamp = named ? std::make_shared<int>(1) : nullptr;
    for (int round = 0; round < 2; ++round) {
      for (const auto& c : cases) {
        EXPECT_EQ(ztquant::de_listed_by(c.code, c.day), c.de_listed) << c.code;
        EXPECT_EQ(dates.de_listed_by(c.code, c.day), c.de_listed) << c.code << (named ? " named" : "");
      }
    }
    test_support::expect_error([] { ztquant::de_listed_by("000005.SZ", host::Timestamp::of(2024, 1, 4)); },
                               host::ErrorKind::ValueError);
    test_support::expect_error([&] { dates.de_listed_by("000005.SZ", host::Timestamp::of(2024, 1, 4)); },
                               host::ErrorKind::ValueError);
  }
}

// The memo reads a record again once the port names a new instrument list, and only then.
TEST(InstrumentPortTest, TheDelistingMemoFollowsTheInstrumentList) {
  test_support::FakeEnv run;
  run.proxy->list_stamp = std::make_shared<int>(1);
  run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000001.SZ"}, {"de_listed_date", "2024-01-03"}});
  ztquant::DeListingDates dates;
  const host::Timestamp day = host::Timestamp::of(2024, 1, 3);
  EXPECT_TRUE(dates.de_listed_by("000001.SZ", day));
  run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000001.SZ"}, {"de_listed_date", "2024-01-05"}});
  EXPECT_TRUE(dates.de_listed_by("000001.SZ", day));
  run.proxy->list_stamp = std::make_shared<int>(2);
  EXPECT_FALSE(dates.de_listed_by("000001.SZ", day));
}

TEST(InstrumentPortTest, ARunWithoutOneSaysSo) {
  test_support::FakeEnv run;
  run.env.instruments.reset();
  test_support::expect_error([] { ztquant::current_instruments(); }, host::ErrorKind::RuntimeError,
                             "the run has no instrument lookup");
}

}  // namespace
