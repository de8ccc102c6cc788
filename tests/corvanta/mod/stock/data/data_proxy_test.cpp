#include "corvanta/mod/stock/data/data_proxy.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/expect_error.hpp"
#include "ztquant/data_source.hpp"

namespace {

using corvanta::mod::stock::data::DataProxy;

// A proxy of its own, without a data source, that answers only the read of several fields.
class WindowsOnly final : public DataProxy {
 public:
  std::vector<std::vector<double>> fast_history(const std::string&, int64_t intervals, const std::string&,
                                                const std::vector<std::string>& fields,
                                                host::Timestamp) const override {
    return std::vector<std::vector<double>>(fields.size(), std::vector<double>(static_cast<size_t>(intervals), 1.5));
  }
  using DataProxy::fast_history;
};

// Without a data source a proxy answers the one-field windows through its own read of
// several, says a dividend or split may come on any day (its reads then tell), and fails
// the reads it cannot answer, naming the missing source.
TEST(DataProxyTest, AProxyWithoutADataSourceAnswersWhatItCan) {
  const WindowsOnly proxy;
  const host::Timestamp day = host::Timestamp::of(2024, 1, 2);
  EXPECT_EQ(proxy.fast_history("000001.SZ", 3, "1d", "close", day), (std::vector<double>{1.5, 1.5, 1.5}));
  EXPECT_TRUE(proxy.may_book_dividends_on(day));
  EXPECT_TRUE(proxy.may_split_on(day));
  EXPECT_EQ(proxy.instruments_stamp(), nullptr);
  EXPECT_EQ(proxy.bar_route(nullptr, "1d"), nullptr);
  for (const auto& read : std::vector<std::function<void()>>{
           [&] { proxy.instruments("000001.SZ"); }, [&] { proxy.get_previous_trading_date(day); },
           [&] { proxy.get_dividend_by_book_date("000001.SZ", day); }}) {
    test_support::expect_error(read, host::ErrorKind::RuntimeError, "the data proxy has no data source");
  }
  test_support::expect_error([&] { proxy.get_bar("000001.SZ", ztquant::BarTime(day), "1d"); },
                             host::ErrorKind::NotImplementedError, "DataProxy.get_bar");
}

// A data source that knows only its trading calendar.
class CalendarOnly final : public ztquant::BaseDataSource {
 public:
  const std::vector<host::Timestamp>& get_trading_calendar() const override { return days_; }
  host::Dict get_offset_bars(const std::string&, int64_t, const std::string&, int64_t) const override { return {}; }
  host::Value is_st(const std::string&, host::Timestamp) const override { return host::None; }

 private:
  std::vector<host::Timestamp> days_{host::Timestamp::of(2024, 12, 27), host::Timestamp::of(2024, 12, 30),
                                     host::Timestamp::of(2024, 12, 31)};
};

// The trading dates of a range, by day; from 20:00 on the range takes in the next trading
// date too, whose night session has begun.
TEST(DataProxyTest, TradingDatesOfARangeReachTheNextDateAfterEight) {
  const DataProxy proxy(std::make_shared<CalendarOnly>());
  struct Case {
    host::Timestamp start;
    host::Timestamp end;
    std::vector<host::Timestamp> dates;
  } cases[] = {
      {host::Timestamp::of(2024, 12, 30, 9, 31),
       host::Timestamp::of(2024, 12, 30, 9, 31),
       {host::Timestamp::of(2024, 12, 30)}},
      {host::Timestamp::of(2024, 12, 30, 19, 59),
       host::Timestamp::of(2024, 12, 30, 19, 59),
       {host::Timestamp::of(2024, 12, 30)}},
      {host::Timestamp::of(2024, 12, 30, 21, 1),
       host::Timestamp::of(2024, 12, 30, 21, 1),
       {host::Timestamp::of(2024, 12, 30), host::Timestamp::of(2024, 12, 31)}},
      // A Saturday evening reaches Monday's date.
      {host::Timestamp::of(2024, 12, 28, 21, 1),
       host::Timestamp::of(2024, 12, 28, 21, 1),
       {host::Timestamp::of(2024, 12, 30)}},
      {host::Timestamp::of(2024, 12, 31, 21, 0),
       host::Timestamp::of(2024, 12, 31, 21, 0),
       {host::Timestamp::of(2024, 12, 31)}},
      {host::Timestamp::of(2024, 12, 27),
       host::Timestamp::of(2024, 12, 31),
       {host::Timestamp::of(2024, 12, 27), host::Timestamp::of(2024, 12, 30), host::Timestamp::of(2024, 12, 31)}},
  };
  for (const Case& c : cases) EXPECT_EQ(proxy.get_trading_dates(c.start, c.end), c.dates) << c.end.py_str();
  EXPECT_FALSE(proxy.is_invalid_date());
}

}  // namespace
