#include "ztquant/mod_handler.hpp"

#include <gtest/gtest.h>

#include "support/expect_error.hpp"

namespace {

using ztquant::Environment;
using ztquant::Mod;
using ztquant::ModEntry;
using ztquant::ModHandler;

// Notes each call in a shared journal; fails at its start or at its tear-down when told.
class JournalMod : public Mod {
 public:
  JournalMod(std::string name, std::vector<std::string>* journal, bool fail, bool fail_to_stop = false)
      : name_(std::move(name)), journal_(journal), fail_(fail), fail_to_stop_(fail_to_stop) {}
  void start_up(Environment& /*env*/, const host::Value& mod_config) override {
    journal_->push_back("start " + name_ + " " + mod_config.py_repr());
    if (fail_) throw host::RuntimeError("{} failed", name_);
  }
  void tear_down(const std::optional<std::string>& error) override {
    journal_->push_back("stop " + name_ + " " + error.value_or("-"));
    if (fail_to_stop_) throw host::RuntimeError("{} failed to stop", name_);
  }

 private:
  std::string name_;
  std::vector<std::string>* journal_;
  bool fail_;
  bool fail_to_stop_;
};

class ModHandlerTest : public testing::Test {
 protected:
  ~ModHandlerTest() override { Environment::del_instance(); }

  std::vector<ModEntry> table(const std::string& failing = "", const std::string& failing_to_stop = "") {
    std::vector<ModEntry> entries;
    for (auto [name, priority] :
         std::vector<std::pair<std::string, int>>{{"late", 300}, {"early", 100}, {"tie", 100}}) {
      entries.push_back({name, priority, [this, name = name, failing, failing_to_stop] {
                           return std::make_unique<JournalMod>(name, &journal, name == failing,
                                                               name == failing_to_stop);
                         }});
    }
    return entries;
  }

  std::vector<std::string> journal;
};

TEST_F(ModHandlerTest, StartsByPriorityWithTheirSectionsAndStopsInReverse) {
  Environment& env = Environment::create(
      host::Dict{{"mod", host::Dict{{"late", host::Dict{{"x", 1}}}, {"tie", host::Dict{{"enabled", false}}}}}});
  ModHandler handler(table());
  handler.start_up(env);
  EXPECT_EQ(handler.started(), (std::vector<std::string>{"early", "late"}));
  handler.tear_down();
  EXPECT_EQ(journal,
            (std::vector<std::string>{"start early {}", "start late {'x': 1}", "stop late -", "stop early -"}));
  EXPECT_TRUE(handler.started().empty());
}

TEST_F(ModHandlerTest, RefusesUnknownModsAndUnwindsAFailedStart) {
  Environment& env = Environment::create(host::Dict{{"mod", host::Dict{{"nope", host::Dict{}}}}});
  ModHandler unknown(table());
  test_support::expect_error([&] { unknown.start_up(env); }, host::ErrorKind::ValueError,
                             "unknown mod 'nope' in the configuration: this system has no such mod");
  EXPECT_TRUE(journal.empty());

  // A market's configuration switches off a mod of another system: passed over, and the
  // two-step start (set_env, then start_up) starts the table's mods.
  Environment& other = Environment::create(host::Dict{{"mod", host::Dict{{"memory", host::Dict{{"enabled", false}}}}}});
  ModHandler two_steps(table());
  test_support::expect_error([&] { two_steps.start_up(); }, host::ErrorKind::RuntimeError);
  two_steps.set_env(other);
  two_steps.start_up();
  EXPECT_EQ(two_steps.started(), (std::vector<std::string>{"early", "tie", "late"}));
  two_steps.tear_down();
  journal.clear();

  Environment& plain = Environment::create(host::Dict{});
  ModHandler failing(table("tie"));
  test_support::expect_error([&] { failing.start_up(plain); }, host::ErrorKind::RuntimeError, "tie failed");
  EXPECT_EQ(journal, (std::vector<std::string>{"start early {}", "start tie {}", "stop early tie failed"}));

  // A tear-down that fails while a failed start unwinds leaves the start's error.
  journal.clear();
  ModHandler both(table("late", "early"));
  test_support::expect_error([&] { both.start_up(plain); }, host::ErrorKind::RuntimeError, "late failed");
  EXPECT_EQ(journal.back(), "stop early late failed");
}

// Every started mod is torn down once, the failing one too, and the first failure
// reaches the caller after the last mod has gone.
TEST_F(ModHandlerTest, AFailingTearDownStopsEveryModOnce) {
  Environment& env = Environment::create(host::Dict{});
  ModHandler handler(table("", "late"));
  handler.start_up(env);
  test_support::expect_error([&] { handler.tear_down(); }, host::ErrorKind::RuntimeError, "late failed to stop");
  handler.tear_down();
  EXPECT_EQ(journal, (std::vector<std::string>{"start early {}", "start tie {}", "start late {}", "stop late -",
                                               "stop tie -", "stop early -"}));
}

// What a run knows of each mod's section: `enabled`, which the handler reads, and the
// mod's own keys, in the table's order.
TEST_F(ModHandlerTest, KnowsEachModsKeysBesideEnabled) {
  std::vector<ModEntry> entries = table();
  entries[1].keys = {"x", "y"};
  const std::vector<ztquant::ModKeys> known = ztquant::mod_keys(entries);
  ASSERT_EQ(known.size(), 3u);
  for (size_t i = 0; i < known.size(); ++i) EXPECT_EQ(known[i].name, entries[i].name);
  EXPECT_EQ(known[0].keys, std::vector<std::string>{"enabled"});
  EXPECT_EQ(known[1].keys, (std::vector<std::string>{"enabled", "x", "y"}));
}

}  // namespace
