#include "ztquant/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ztquant::EVENT;

TEST(EventBusTest, PrependedListenersRunBeforeAddedOnes) {
  ztquant::EventBus bus;
  std::vector<std::string> calls;
  bus.add_listener(EVENT::BAR, [&](ztquant::Event&) { calls.push_back("first added"); });
  bus.add_listener(EVENT::BAR, [&](ztquant::Event&) { calls.push_back("second added"); });
  bus.prepend_listener(EVENT::BAR, [&](ztquant::Event&) { calls.push_back("prepended"); });
  bus.prepend_listener(EVENT::BAR, [&](ztquant::Event&) { calls.push_back("prepended last"); });
  bus.add_listener(EVENT::TICK, [&](ztquant::Event&) { calls.push_back("tick"); });
  ztquant::Event bar(EVENT::BAR);
  bus.publish_event(bar);
  EXPECT_EQ(calls, (std::vector<std::string>{"prepended last", "prepended", "first added", "second added"}));
}

TEST(EventBusTest, ListenerReturningTrueStopsTheEvent) {
  ztquant::EventBus bus;
  int later_calls = 0;
  bus.add_listener(EVENT::TRADE, [](ztquant::Event&) { return false; });
  bus.add_listener(EVENT::TRADE, [](ztquant::Event&) { return true; });
  bus.add_listener(EVENT::TRADE, [&](ztquant::Event&) { ++later_calls; });
  ztquant::Event trade(EVENT::TRADE);
  bus.publish_event(trade);
  EXPECT_EQ(later_calls, 0);
}

TEST(EventBusTest, ListenerAddedDuringAnEventWaitsForTheNextOne) {
  ztquant::EventBus bus;
  int added_calls = 0;
  bus.add_listener(EVENT::BAR,
                   [&](ztquant::Event&) { bus.add_listener(EVENT::BAR, [&](ztquant::Event&) { ++added_calls; }); });
  ztquant::Event bar(EVENT::BAR);
  bus.publish_event(bar);
  EXPECT_EQ(added_calls, 0);
  bus.publish_event(bar);
  EXPECT_EQ(added_calls, 1);
}

// A listener that keeps a count of its own keeps it when an earlier listener of the same
// event adds one while it runs: the replaced list once held a copy of it, whose count
// started again from the copy's.
TEST(EventBusTest, AListenersOwnStateSurvivesAListAddedToWhileItRuns) {
  ztquant::EventBus bus;
  std::vector<int> seen;
  bus.add_listener(EVENT::BAR, [&](ztquant::Event&) { bus.add_listener(EVENT::TICK, [](ztquant::Event&) {}); });
  bus.add_listener(EVENT::BAR, [&](ztquant::Event&) { bus.add_listener(EVENT::BAR, [](ztquant::Event&) {}); });
  bus.add_listener(EVENT::BAR, [&seen, count = 0](ztquant::Event&) mutable { seen.push_back(++count); });
  ztquant::Event bar(EVENT::BAR);
  for (int i = 0; i < 3; ++i) bus.publish_event(bar);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(EventTest, CarriesObjectsByNameAndType) {
  struct Trade {
    int id;
  } trade{7};
  ztquant::Event event(EVENT::TRADE);
  event.with("trade", &trade);
  ASSERT_NE(event.get<Trade>("trade"), nullptr);
  EXPECT_EQ(event.get<Trade>("trade")->id, 7);
  EXPECT_EQ(event.get<Trade>("order"), nullptr);
  EXPECT_EQ(event.get<int>("trade"), nullptr);
}

// The matcher reuses one event for every fill: a name carried again takes the new
// object, and a const object is found only as const.
TEST(EventTest, RefillingANameReplacesItsObject) {
  struct Trade {
    int id;
  };
  const Trade first{1};
  Trade second{2};
  ztquant::Event event(EVENT::TRADE);
  event.with("trade", &first).with("account", &second);
  EXPECT_EQ(event.get<Trade>("trade"), nullptr);
  ASSERT_NE(event.get<const Trade>("trade"), nullptr);
  EXPECT_EQ(event.get<const Trade>("trade")->id, 1);

  event.with("trade", &second).with<Trade>("account", nullptr);
  EXPECT_EQ(event.get<const Trade>("trade"), nullptr);
  EXPECT_EQ(event.get<Trade>("trade"), &second);
  EXPECT_EQ(event.get<Trade>("account"), nullptr);
}

}  // namespace
