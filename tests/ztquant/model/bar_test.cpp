/*
 * Checks when the engine's bar map turns to its data proxy and when it answers from what it
 * already holds. The proxy records each request as text and returns no bar, so the record shows
 * which lookups got through.
 */
#include "ztquant/model/bar.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/timestamp.hpp"
#include "support/expect_error.hpp"

namespace {

// Counts the bars asked of it; it knows none.
class CountingProxy final : public ztquant::AbstractDataProxy {
 public:
  ztquant::BarPtr get_bar(const std::string& order_book_id, const std::optional<ztquant::BarTime>& dt,
                          const std::string& frequency) const override {
    asked.push_back(order_book_id + " " + (dt ? dt->py_str() : "None") + " " + frequency);
    // A null answer must be remembered too, or the repeated lookups below would ask again.
    return nullptr;
  }
  // Mutable because get_bar is const in the interface.
  mutable std::vector<std::string> asked;
};

// Each code's bar is asked of the proxy once per time, none before the time moves again.
TEST(EngineBarMapTest, AsksTheProxyOncePerCodeAndTime) {
  auto proxy = std::make_shared<CountingProxy>();
  ztquant::model::BarMap bars(proxy, "1d");
  EXPECT_FALSE(bars.dt());
  const host::Timestamp at = host::Timestamp::of(2024, 12, 31, 9, 31);
  bars.update_dt(at);
  EXPECT_EQ(bars.dt()->timestamp(), at);
  EXPECT_EQ(bars["000001.SZ"], nullptr);
  EXPECT_EQ(bars["000001.SZ"], nullptr);
  // Setting the same time again still discards the remembered answers, hence the second identical
  // request in the record.
  bars.update_dt(at);
  EXPECT_EQ(bars["000001.SZ"], nullptr);
  // Without a time the proxy is still asked, with an empty one.
  bars.update_dt(std::nullopt);
  EXPECT_EQ(bars["000001.SZ"], nullptr);
  EXPECT_EQ(proxy->asked, (std::vector<std::string>{"000001.SZ 2024-12-31 09:31:00 1d",
                                                    "000001.SZ 2024-12-31 09:31:00 1d", "000001.SZ None 1d"}));
  test_support::expect_error([] { ztquant::model::BarMap(nullptr, "1d"); }, host::ErrorKind::ValueError);
}

}  // namespace
