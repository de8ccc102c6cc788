/*
 * Checks the helpers that remember, copy or repeat the result of a function: per-object and
 * per-class memos with or without a lifetime, live mapping views, the process-wide result cache,
 * shallow copies and the two retry wrappers. Most tests pass in a lambda that counts its runs, so
 * the number or value it returns tells a stored result from a fresh one. Tests about lifetimes and
 * waits put a hand-driven clock in place through host::ClockOverride before the first read, so
 * hours pass without real waiting. The last tests run first reads on two threads that are held
 * together inside the computation.
 */
#include "corvanta/mod/zentro/utils/cachecraft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "host/clock.hpp"
#include "host/error.hpp"
#include "host/value.hpp"
#include "ztquant/logger.hpp"

namespace {

namespace cc = corvanta::mod::zentro::utils;

// A clock that keeps every wait it was asked for.
class RecordingClock final : public host::Clock {
 public:
  double time() const override { return manual_.time(); }
  host::Timestamp now() const override { return manual_.now(); }
  // The wait is noted before it is passed on, so it stays in the list even if the inner clock
  // throws.
  void sleep(double seconds) override {
    waits.push_back(seconds);
    manual_.sleep(seconds);
  }
  void advance(double seconds) { manual_.advance(seconds); }

  std::vector<double> waits;

 private:
  host::ManualClock manual_;
};

// Runs the action and hands back a copy of the E it threw, so a test can look at its kind and
// text. An exception of another type is not caught here and leaves the helper. If nothing is
// thrown there is no E to return, so the failure is recorded and a logic_error ends the test.
template <class E>
E thrown_by(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& error) {
    return error;
  }
  ADD_FAILURE() << "nothing was thrown";
  throw std::logic_error("nothing thrown");
}

TEST(LazyPropertyTest, ComputesOncePerObjectAndCanBeReplacedOrReset) {
  int calls = 0;
  // Gives 10, 20, 30 on successive runs, so each value names the run that made it.
  auto compute = [&] { return ++calls * 10; };
  cc::LazyProperty<int> first, second;
  EXPECT_EQ(first.get(compute), 10);
  EXPECT_EQ(first.get(compute), 10);
  // The counter is shared but the slots are not: the second object is still empty, so it makes run
  // two.
  EXPECT_EQ(second.get(compute), 20);
  // A value put in by hand is served without running the function; after the reset the next read
  // makes run three, hence 30.
  first.set(7);
  EXPECT_EQ(first.get(compute), 7);
  first.reset();
  EXPECT_EQ(first.get(compute), 30);
  EXPECT_EQ(calls, 3);
}

TEST(LazyvalTest, MemoisesUntilErasedAndErasingNothingIsAKeyError) {
  int calls = 0;
  cc::LazyVal<std::string> value;
  auto compute = [&] { return "v" + std::to_string(++calls); };
  // The slot is still empty here, so there is nothing to erase.
  EXPECT_EQ(thrown_by<host::Error>([&] { value.erase(); }).kind(), host::ErrorKind::KeyError);
  EXPECT_EQ(value.get(compute), "v1");
  EXPECT_EQ(value.get(compute), "v1");
  value.erase();
  EXPECT_EQ(value.get(compute), "v2");
}

TEST(LazyvalTest, AFailingComputationStoresNothing) {
  cc::LazyVal<int> value;
  // The exception must pass through get() before anything is stored; otherwise the next read would
  // not run its own function and give 3.
  EXPECT_THROW(value.get([]() -> int { throw host::Error(host::ErrorKind::ValueError, "boom"); }), host::Error);
  EXPECT_EQ(value.get([] { return 3; }), 3);
}

// Holds one static memo for the whole class family, with a separate value for each
// std::type_index. The virtual destructor matters beyond clean-up: it makes Base polymorphic, so
// typeid(*this) names the object's real class. Without it a Derived object would be looked up as
// Base.
struct Base {
  virtual ~Base() = default;
  static inline cc::ClassLazyVal<std::string> label;
  static inline int calls = 0;
  std::string read_label() const {
    return label.get(typeid(*this), [](std::type_index owner) {
      ++calls;
      return std::string(owner == typeid(Base) ? "base" : "derived");
    });
  }
};
struct Derived : Base {};

TEST(ClasslazyvalTest, OneValuePerClassReadThroughIncludingSubclasses) {
  Base base;
  Derived derived;
  EXPECT_EQ(base.read_label(), "base");
  // The slot for Base is already filled, so this function is not run; its text would come back if
  // the lookup had missed.
  EXPECT_EQ(Base::label.get(typeid(Base), [](std::type_index) { return std::string("unused"); }), "base");
  EXPECT_EQ(Base::calls, 1);
  EXPECT_EQ(derived.read_label(), "derived");
  EXPECT_EQ(Base::calls, 2);
  // Takes away the value of Derived alone; its next read is the third computation.
  Base::label.erase(typeid(Derived));
  EXPECT_EQ(derived.read_label(), "derived");
  EXPECT_EQ(Base::calls, 3);
  // No value was ever computed for int, so erasing it fails as it does on an empty single memo.
  EXPECT_THROW(Base::label.erase(typeid(int)), host::Error);
}

TEST(TtllazyvalTest, FreshUpToAndIncludingTheLifetimeThenRecomputedAndRestamped) {
  host::ManualClock clock;
  host::ClockOverride use(clock);
  int calls = 0;
  cc::TtlLazyVal<int> value(28800);
  auto compute = [&] {
    clock.advance(5);  // a slow load: the stamp is the start of the read, not its end
    return ++calls;
  };
  EXPECT_EQ(value.get(compute), 1);  // read began at T, clock now T + 5
  clock.advance(28795);              // T + 28800
  EXPECT_EQ(value.get(compute), 1);
  clock.advance(0.001);
  EXPECT_EQ(value.get(compute), 2);  // began at T + 28800.001
  // The second load left the clock 5 seconds past its stamp, so 28795 more make the age exactly
  // 28800, which is still fresh. The 0.01 after that takes it over the limit.
  clock.advance(28800 - 5);
  EXPECT_EQ(value.get(compute), 2);
  clock.advance(0.01);
  EXPECT_EQ(value.get(compute), 3);
}

TEST(TtllazyvalTest, NoLifetimeOrZeroNeverExpires) {
  host::ManualClock clock;
  host::ClockOverride use(clock);
  // A lifetime left out and a lifetime of 0 must behave alike: even a billion seconds later the
  // first value is served.
  for (auto value : {cc::TtlLazyVal<int>(), cc::TtlLazyVal<int>(0)}) {
    int calls = 0;
    auto compute = [&] { return ++calls; };
    value.get(compute);
    clock.advance(1e9);
    EXPECT_EQ(value.get(compute), 1);
  }
}

TEST(TtllazyvalTest, AFailingRecomputeKeepsTheOldValueAndTheNextReadTriesAgain) {
  host::ManualClock clock;
  host::ClockOverride use(clock);
  cc::TtlLazyVal<int> value(10);
  EXPECT_EQ(value.get([] { return 1; }), 1);
  // An age of 11 is past the lifetime of 10, so the next read has to compute.
  clock.advance(11);
  int attempts = 0;
  auto failing = [&]() -> int {
    ++attempts;
    throw host::Error(host::ErrorKind::OSError, "store down");
  };
  EXPECT_THROW(value.get(failing), host::Error);
  // The second read must run the function again. Had the first failure renewed the stamp, this
  // read would return the old value without throwing, and attempts would stay at 1.
  EXPECT_THROW(value.get(failing), host::Error);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(value.get([] { return 2; }), 2);
}

TEST(ClassttllazyvalTest, ExpiresPerClass) {
  host::ManualClock clock;
  host::ClockOverride use(clock);
  cc::ClassTtlLazyVal<int> value(1);
  int calls = 0;
  auto compute = [&](std::type_index) { return ++calls; };
  EXPECT_EQ(value.get(typeid(Base), compute), 1);
  EXPECT_EQ(value.get(typeid(Derived), compute), 2);
  // Age 1 equals the lifetime and is still fresh; at 1.5 Base is computed again and gets the third
  // number.
  clock.advance(1);
  EXPECT_EQ(value.get(typeid(Base), compute), 1);
  clock.advance(0.5);
  EXPECT_EQ(value.get(typeid(Base), compute), 3);
  // The value of Derived is also 1.5 seconds old by now, yet it can still be erased: passing the
  // lifetime does not remove the entry. The second erase finds nothing.
  value.erase(typeid(Derived));
  EXPECT_THROW(value.erase(typeid(Derived)), host::Error);
}

// Stands for a data source whose mapping changes over time. Each call of instruments() builds a
// new copy of current and adds to loads, so a test can count how often a view went back to its
// source.
struct Feed {
  using Instruments = std::map<std::string, int>;
  std::shared_ptr<const Instruments> instruments() {
    ++loads;
    return std::make_shared<const Instruments>(current);
  }
  // One descriptor serves all Feed objects: it is given the member function to call, and
  // get(owner) ties it to one object.
  static inline const cc::ActiveDictVal<Instruments, Feed> instrument_dict{&Feed::instruments};

  Instruments current{{"000001.SZ", 1}};
  int loads = 0;
};

TEST(ActiveDescriptorTest, EveryUseReadsTheMappingThatIsCurrentThen) {
  auto owner = std::make_shared<Feed>();
  Feed& feed = *owner;
  auto view = Feed::instrument_dict.get(owner);
  // Making the view loads nothing; the mapping is read when the view is used.
  EXPECT_EQ(feed.loads, 0);
  EXPECT_EQ(*view.get("000001.SZ"), 1);
  // get() answers a missing key with null, while operator[] further down throws a KeyError whose
  // text is the quoted key.
  EXPECT_EQ(view.get("600000.SH"), nullptr);
  EXPECT_EQ(feed.loads, 2);
  feed.current["600000.SH"] = 2;
  EXPECT_EQ(*view["600000.SH"], 2);
  EXPECT_EQ(view.mapping()->size(), 2u);
  auto missing = thrown_by<host::Error>([&] { view["nope"]; });
  EXPECT_EQ(missing.kind(), host::ErrorKind::KeyError);
  EXPECT_STREQ(missing.what(), "'nope'");
  // Two get() calls, two uses of operator[] and one mapping() make five loads; the failed lookup
  // counts too.
  EXPECT_EQ(feed.loads, 5);
}

TEST(ActiveDescriptorTest, AnEntryOutlivesTheMappingItCameFrom) {
  auto feed = std::make_shared<Feed>();
  // Feed keeps no pointer to the map it returned and the view is a temporary, so once this line is
  // done the entry itself must keep its number alive.
  auto entry = Feed::instrument_dict.get(feed).get("000001.SZ");
  feed->current.clear();
  EXPECT_EQ(*entry, 1);
}

// A store keeps its view after the data source that made it is dropped: the view must
// still read a live object.
TEST(ActiveDescriptorTest, AViewOutlivesTheHandleItWasMadeFrom) {
  auto feed = std::make_shared<Feed>();
  std::weak_ptr<Feed> watch = feed;
  auto view = Feed::instrument_dict.get(feed);
  // Drops the last handle outside the view. The weak pointer is still live afterwards, which shows
  // that the view owns a share of the feed rather than a bare reference.
  feed.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(*view.get("000001.SZ"), 1);
  EXPECT_EQ(watch.lock()->loads, 1);
}

TEST(GlobalCacheTest, KeysByNameAndArgumentTextAndServesTheStoredObject) {
  int calls = 0;
  cc::GlobalCache load("gc_load", [&](int a, const host::Value& b) {
    ++calls;
    return a == 1 ? b : host::Value(host::None);
  });
  auto first = load(1, host::Value::list({1, "x"}));
  auto again = load(1, host::Value::list({1, "x"}));
  // Equal pointers show that the second call was given the stored object, not an equal copy. The
  // two list arguments are separate objects, so the match comes from their text.
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(calls, 1);
  auto none = load(2, host::Value(host::None));
  EXPECT_TRUE(none->is_none());
  // A None result is stored like any other: this repeat does not run the function, and calls stays
  // at 2.
  load(2, host::Value(host::None));
  EXPECT_EQ(calls, 2);
  // The key is the name, the arguments written as a tuple, and a closing {}.
  EXPECT_TRUE(cc::global_cache().find("gc_load-(1, [1, 'x'])-{}").has_value());
}

TEST(GlobalCacheTest, KeyTextOfNoAndOneArgument) {
  cc::GlobalCache none("gc_key_none", [] { return 1; });
  cc::GlobalCache one("gc_key_one", [](int a) { return a; });
  none();
  one(5);
  EXPECT_TRUE(cc::global_cache().find("gc_key_none-()-{}").has_value());
  // A single argument carries the trailing comma of a Python one-element tuple.
  EXPECT_TRUE(cc::global_cache().find("gc_key_one-(5,)-{}").has_value());
}

TEST(GlobalCacheTest, TwoFunctionsOfOneNameShareTheirResults) {
  cc::GlobalCache first("gc_twin", [](int a) { return a * 2; });
  cc::GlobalCache second("gc_twin", [](int a) { return a * 3; });
  EXPECT_EQ(*first(4), 8);
  // Both wrappers build the key gc_twin-(4,)-{}, so the second is served the stored 8 and its own
  // 4 * 3 is not computed. Names therefore have to be unique among functions that differ.
  EXPECT_EQ(*second(4), 8);
  cc::GlobalCache other_type("gc_twin", [](int) { return std::string("x"); });
  // The same key now holds an int where a string is expected. This must fail, not hand out the
  // object under the wrong type.
  EXPECT_EQ(thrown_by<host::Error>([&] { other_type(4); }).kind(), host::ErrorKind::TypeError);
}

// The cache is shared by the whole process, so entries from other tests may already be in it. They
// are older than the 128 keys added here and are pushed out first, which makes the counts below
// independent of them.
TEST(GlobalCacheTest, TheLeastRecentlyUsedOf128IsEvicted) {
  int calls = 0;
  cc::GlobalCache square("gc_evict", [&](int a) {
    ++calls;
    return a * a;
  });
  square(0);
  square(1);
  for (int i = 2; i < 128; ++i) square(i);
  square(0);  // 0 is now the most recent; 1 is the least
  // Key 129 does not fit, so key 1 goes. Reading 0 is then still a hit at 129 runs, while reading
  // 1 has to compute again and makes 130.
  square(1000);
  EXPECT_EQ(calls, 129);
  square(0);
  EXPECT_EQ(calls, 129);
  square(1);
  EXPECT_EQ(calls, 130);
  EXPECT_EQ(cc::global_cache().size(), 128u);
}

TEST(LRUCacheTest, ACacheWithoutRoomKeepsNothing) {
  cc::LRUCache none(0);
  // With a capacity of zero, storing is allowed but leaves nothing behind.
  none.store("k", 1);
  EXPECT_FALSE(none.find("k").has_value());
  EXPECT_EQ(none.size(), 0u);
}

TEST(CopyValTest, EveryCallGetsItsOwnShallowCopy) {
  std::vector<std::shared_ptr<int>> memo{std::make_shared<int>(1), std::make_shared<int>(2)};
  // The written return type keeps this a reference to memo; without it the lambda would already
  // return a copy, and the test would say nothing about copy_val.
  auto days = cc::copy_val([&]() -> const std::vector<std::shared_ptr<int>>& { return memo; });
  auto first = days();
  auto second = days();
  EXPECT_NE(&first, &second);
  // Shortens this copy alone; the next call still gives two elements.
  first.pop_back();
  EXPECT_EQ(days().size(), 2u);
  *second[0] = 9;
  // The copy is shallow: its elements are shared pointers to the same ints, so a write through one
  // copy is seen in the next.
  EXPECT_EQ(*days()[0], 9);
}

TEST(CopyValTest, CopiesWhatAPointerResultPointsTo) {
  auto shared = std::make_shared<const std::vector<int>>(std::vector<int>{1, 2});
  auto days = cc::copy_val([&] { return shared; });
  // The result is the vector itself, not the pointer, so it can be changed although the shared one
  // is const.
  std::vector<int> copy = days();
  copy.push_back(3);
  EXPECT_EQ(shared->size(), 2u);
}

TEST(CopyValTest, ANullPointerResultFailsInsteadOfBeingRead) {
  auto days = cc::copy_val([] { return std::shared_ptr<const std::vector<int>>(); });
  EXPECT_EQ(thrown_by<host::Error>([&] { days(); }).kind(), host::ErrorKind::TypeError);
}

// One retry setup and what should come of it. The warnings and waits are those expected between
// attempts, so both lists have one entry fewer than the attempts made. Without an error, each wait
// is the one before it times backoff, starting at delay.
struct RetryCase {
  std::string name;
  int64_t tries;
  double delay;
  double backoff;
  int failures;  // attempts that raise before one returns
  std::vector<std::string> warnings;
  std::vector<double> waits;
  bool raises;
};

class RetryTest : public testing::TestWithParam<RetryCase> {};

TEST_P(RetryTest, WarnsWaitsAndRetriesAsConfigured) {
  const RetryCase& c = GetParam();
  RecordingClock clock;
  host::ClockOverride use(clock);
  std::vector<std::string> warnings;
  int calls = 0;
  // The wrapper is told to catch OSError, while the function throws FileNotFoundError. Retrying
  // therefore relies on the narrower kind counting as a kind of OSError.
  auto f = cc::retry({host::ErrorKind::OSError}, c.tries, c.delay, c.backoff,
                     [&](const std::string& text) { warnings.push_back(text); })([&](int value) {
    if (++calls <= c.failures) throw host::Error(host::ErrorKind::FileNotFoundError, "timeout");
    return value;
  });
  if (c.raises) {
    EXPECT_THROW(f(5), host::Error);
  } else {
    EXPECT_EQ(f(5), 5);
  }
  EXPECT_EQ(warnings, c.warnings);
  // Checked after failing runs too: the last attempt adds neither a warning nor a wait, since
  // nothing follows it.
  EXPECT_EQ(clock.waits, c.waits);
}

const std::string kRetry1 = "timeout, Retrying in 1 seconds...";
const std::string kRetry2 = "timeout, Retrying in 2 seconds...";

// With delay 1.5 and backoff 2 the waits are 1.5 and 3, but the first text says 1 because it drops
// the fraction. A backoff of 0 keeps the first wait of 1 and makes the next one 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryTest,
    testing::Values(RetryCase{"OneTryLetsTheErrorThrough", 1, 1, 1, 1, {}, {}, true},
                    RetryCase{"ZeroTriesIsOneAttempt", 0, 1, 1, 0, {}, {}, false},
                    RetryCase{"NegativeTriesIsOneAttempt", -3, 1, 1, 1, {}, {}, true},
                    RetryCase{"TwoFailuresThenAResult", 3, 1, 2, 2, {kRetry1, kRetry2}, {1, 2}, false},
                    RetryCase{"AlwaysFailingRaisesTheLastError", 3, 1, 2, 99, {kRetry1, kRetry2}, {1, 2}, true},
                    RetryCase{"WaitsGrowByTheBackoff",
                              4,
                              1,
                              2,
                              3,
                              {kRetry1, kRetry2, "timeout, Retrying in 4 seconds..."},
                              {1, 2, 4},
                              false},
                    RetryCase{"FractionalDelaysAreCutInTheText",
                              3,
                              1.5,
                              2,
                              2,
                              {kRetry1, "timeout, Retrying in 3 seconds..."},
                              {1.5, 3},
                              false},
                    RetryCase{
                        "ZeroBackoff", 3, 1, 0, 2, {kRetry1, "timeout, Retrying in 0 seconds..."}, {1, 0}, false}),
    [](const auto& info) { return info.param.name; });

TEST(RetryExceptionTest, ANonMatchingErrorPassesAtOnce) {
  RecordingClock clock;
  host::ClockOverride use(clock);
  int calls = 0;
  std::vector<std::string> warnings;
  // Three tries are allowed, but a ValueError is not a KeyError, so the first error leaves at once
  // without a warning or a wait.
  auto f = cc::retry({host::ErrorKind::KeyError}, 3, 1, 1, [&](const std::string& t) { warnings.push_back(t); })([&] {
    ++calls;
    throw host::Error(host::ErrorKind::ValueError, "bad");
  });
  EXPECT_THROW(f(), host::Error);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(clock.waits.empty());
}

TEST(RetryExceptionTest, TheDefaultKindCatchesEveryExceptionAndAnEmptyTextStartsWithTheComma) {
  RecordingClock clock;
  host::ClockOverride use(clock);
  std::vector<std::string> warnings;
  int calls = 0;
  auto f = cc::retry({host::ErrorKind::Exception}, 2, 1, 1, [&](const std::string& t) { warnings.push_back(t); })([&] {
    // This is a plain standard exception, not a host::Error; the kind Exception has to take it in
    // as well.
    if (++calls == 1) throw std::runtime_error("");
    return calls;
  });
  EXPECT_EQ(f(), 2);
  EXPECT_EQ(warnings, std::vector<std::string>{", Retrying in 1 seconds..."});
}

TEST(RetryExceptionTest, ANegativeWaitFailsAfterTheWarning) {
  std::vector<std::string> warnings;
  auto f = cc::retry({host::ErrorKind::Exception}, 3, -1, 1, [&](const std::string& t) { warnings.push_back(t); })(
      []() -> int { throw host::Error(host::ErrorKind::OSError, "x"); });
  auto error = thrown_by<host::Error>([&] { f(); });
  // The warning is given before the wait is tried. The wait of -1 then fails with its own
  // ValueError, which reaches the caller in place of the OSError.
  EXPECT_EQ(error.kind(), host::ErrorKind::ValueError);
  EXPECT_EQ(warnings, std::vector<std::string>{"x, Retrying in -1 seconds..."});
}

TEST(RetryExceptionTest, TheDefaultLoggerIsTheSystemLog) {
  RecordingClock clock;
  host::ClockOverride use(clock);
  auto sink = std::make_shared<ztquant::CapturingSink>();
  ztquant::set_log_sink(sink);
  int calls = 0;
  auto f = cc::retry({host::ErrorKind::Exception}, 2)([&] {
    if (++calls == 1) throw host::Error(host::ErrorKind::OSError, "down");
    return 1;
  });
  f();
  // The loggers are put back before the checks, because a failing ASSERT leaves the test at once.
  // The local pointer keeps the records readable.
  ztquant::reset_loggers();
  ASSERT_EQ(sink->records().size(), 1u);
  EXPECT_EQ(sink->records()[0].logger, "system_log");
  EXPECT_EQ(sink->messages()[0], "down, Retrying in 1 seconds...");
}

// A case for retrying on an unwanted value, here None. An empty except_return means that the last
// result is returned as it is once the tries are used up. The number of calls must be at least 1,
// since the expected lists are built with calls - 1 entries.
struct RetryOnResultCase {
  std::string name;
  int64_t tries;
  std::optional<host::Value> except_return;
  std::vector<host::Value> results;
  host::Value expected;
  int calls;
};

class RetryOnResultTest : public testing::TestWithParam<RetryOnResultCase> {};

TEST_P(RetryOnResultTest, RepeatsWhileTheResultIsTheUnwantedOne) {
  const RetryOnResultCase& c = GetParam();
  RecordingClock clock;
  host::ClockOverride use(clock);
  std::vector<std::string> warnings;
  size_t calls = 0;
  // The function walks through results and then repeats the last one, so {None} serves three
  // tries. The list must not be empty, as size() - 1 would wrap around.
  auto query = cc::retry_on_result<host::Value>(host::None, c.except_return, c.tries, 1, 1, [&](const std::string& t) {
    warnings.push_back(t);
  })([&] { return c.results[std::min(calls++, c.results.size() - 1)]; });
  EXPECT_EQ(query(), c.expected);
  EXPECT_EQ(static_cast<int>(calls), c.calls);
  EXPECT_EQ(warnings, std::vector<std::string>(c.calls - 1, "Retrying in 1 seconds..."));
  EXPECT_EQ(clock.waits, std::vector<double>(c.calls - 1, 1.0));
}

// Replacement does not depend on a retry having happened: with one try, a None becomes "empty"
// without any wait.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryOnResultTest,
    testing::Values(RetryOnResultCase{"NoneThenAnAnswer", 2, host::Value(host::Dict{}), {host::None, 7}, 7, 2},
                    RetryOnResultCase{"NoneTwiceGivesTheReplacement",
                                      2,
                                      host::Value(host::Dict{}),
                                      {host::None, host::None},
                                      host::Value(host::Dict{}),
                                      2},
                    RetryOnResultCase{
                        "WithoutReplacementTheLastResultStands", 3, std::nullopt, {host::None}, host::None, 3},
                    RetryOnResultCase{"OneTryStillReplaces", 1, host::Value("empty"), {host::None}, "empty", 1},
                    RetryOnResultCase{"AGoodFirstAnswerIsReturnedAtOnce", 2, host::Value("x"), {5}, 5, 1}),
    [](const auto& info) { return info.param.name; });

TEST(RetryOnResultEqualityTest, ZeroAndZeroPointZeroAreEqual) {
  RecordingClock clock;
  host::ClockOverride use(clock);
  int calls = 0;
  // The unwanted value is the integer 0 and the result is 0.0. They compare equal, so the call is
  // repeated.
  auto f = cc::retry_on_result<host::Value>(0, std::nullopt, 2, 1, 1, [](const std::string&) {})([&] {
    ++calls;
    return host::Value(0.0);
  });
  f();
  EXPECT_EQ(calls, 2);
}

TEST(RetryOnResultEqualityTest, ExceptionsAreNotCaught) {
  int calls = 0;
  auto f = cc::retry_on_result<int>(0, 1, 3, 1, 1, [](const std::string&) {})([&]() -> int {
    ++calls;
    throw host::Error(host::ErrorKind::OSError, "x");
  });
  EXPECT_THROW(f(), host::Error);
  // Three tries are allowed, but just an unwanted result uses them; an exception ends the first
  // call.
  EXPECT_EQ(calls, 1);
}

}  // namespace

// Two threads that make the first read of a memo at once: each is held inside the
// function until both are there, so that both found the memo empty. Each gets a whole
// value: the memo's own, or its owner's.
namespace {

// Holds the first caller until a second one arrives. The memo must therefore not hold a lock while
// it runs the computation: the other thread could not get in, and the first would wait without
// end.
class Meeting {
 public:
  void arrive() {
    std::unique_lock lock(mutex_);
    if (++arrived_ == 2) {
      changed_.notify_all();
      return;
    }
    // The condition is checked under the lock, so an early notification or a spurious wake-up does
    // no harm.
    changed_.wait(lock, [&] { return arrived_ >= 2; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
};

// What `read(i, make)` gives on thread i, where make() is the value thread i computes.
template <class Read>
std::array<std::string, 2> read_on_two_threads(Read read) {
  Meeting meeting;
  std::array<std::string, 2> seen;
  auto on_thread = [&](int i) {
    // Each thread writes its own array element, so seen needs no lock.
    seen[i] = read(i, [&meeting, i] {
      meeting.arrive();
      // Thread 0 makes 200 times 'a' and thread 1 200 times 'b', so a mixed or cut value would
      // match neither.
      return std::string(200, static_cast<char>('a' + i));
    });
  };
  std::thread a(on_thread, 0), b(on_thread, 1);
  // Both threads use locals of this function by reference, so they have to end before it returns.
  a.join();
  b.join();
  return seen;
}

// Empty types that serve as two distinct owners.
struct Left {};
struct Right {};
const std::type_index kOwners[2] = {typeid(Left), typeid(Right)};

TEST(ConcurrentFirstRead, OneMemoGivesBothThreadsAWholeValue) {
  cc::LazyVal<std::string> lazy;
  cc::TtlLazyVal<std::string> stamped(60);
  for (const auto& seen : {read_on_two_threads([&](int, auto make) { return lazy.get(make); }),
                           read_on_two_threads([&](int, auto make) { return stamped.get(make); })}) {
    // Which thread's value is kept is left open; each thread may get either one, but whole.
    for (const std::string& value : seen) EXPECT_TRUE(value == std::string(200, 'a') || value == std::string(200, 'b'));
  }
}

// Two owners read for the first time at once also means two entries being added to one memo at
// once. Neither may be lost or land under the other owner.
TEST(ConcurrentFirstRead, EachOwnersMemoKeepsItsOwnValue) {
  cc::ClassLazyVal<std::string> lazy;
  cc::ClassTtlLazyVal<std::string> stamped(60);
  for (const auto& seen : {read_on_two_threads([&](int i, auto make) {
                             return lazy.get(kOwners[i], [&](std::type_index) { return make(); });
                           }),
                           read_on_two_threads([&](int i, auto make) {
                             return stamped.get(kOwners[i], [&](std::type_index) { return make(); });
                           })}) {
    EXPECT_EQ(seen[0], std::string(200, 'a'));
    EXPECT_EQ(seen[1], std::string(200, 'b'));
  }
}

}  // namespace
