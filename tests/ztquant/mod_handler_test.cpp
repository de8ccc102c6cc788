#include "ztquant/mod_handler.hpp"

#include <gtest/gtest.h>

#include "support/expect_error.hpp"

namespace {

using ztquant::Environment;
using ztquant::Mod;
using ztquant::ModEntry;
using ztquant::ModHandler;

// Notes each call in a shared journal.
class JournalMod : public Mod {
 public:
  JournalMod(std::string name, std::vector<std::string>* journal, bool fail)
      : name_(std::move(name)), journal_(journal), fail_(fail) {}
  void start_up(Environment& /*env*/, const host::Value& mod_config) override {
    journal_->push_back("start " + name_ + " " + mod_config.py_repr());
    if (fail_) throw host::RuntimeError("{} failed", name_);
  }
  void tear_down(const std::optional<std::string>& error) override {
    journal_->push_back("stop " + name_ + " " + error.value_or("-"));
  }

 private:
  std::string name_;
  std::vector<std::string>* journal_;
  bool fail_;
};

class ModHandlerTest : public testing::Test {
 protected:
  ~ModHandlerTest() override { Environment::del_instance(); }

  std::vector<ModEntry> table(const std::string& failing = "") {
    std::vector<ModEntry> entries;
    for (auto [name, priority] :
         std::vector<std::pair<std::string, int>>{{"late", 300}, {"early", 100}, {"tie", 100}}) {
      entries.push_back({name, priority, [this, name = name, failing] {
                           return std::make_unique<JournalMod>(name, &journal, name == failing);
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
                             "unknown mod 'nope' in the configuration");
  EXPECT_TRUE(journal.empty());

  Environment& plain = Environment::create(host::Dict{});
  ModHandler failing(table("tie"));
  test_support::expect_error([&] { failing.start_up(plain); }, host::ErrorKind::RuntimeError, "tie failed");
  EXPECT_EQ(journal, (std::vector<std::string>{"start early {}", "start tie {}", "stop early tie failed"}));
}

}  // namespace
