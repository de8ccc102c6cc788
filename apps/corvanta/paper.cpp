/*
 * Reads and checks the command's arguments, runs the engine once for each moment given, and prints
 * the account at the end. The arguments pass through two stages, first raw flags and then typed
 * settings, and both finish before a folder or the store is looked at, so a bad option stops the
 * command before any run. The runs and the account printed after them are given the same settings,
 * which is what ties them to one state folder.
 */
#include "apps/corvanta/paper.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/corvanta/options.hpp"
#include "corvanta/mod/zentro/setting.hpp"
#include "host/error.hpp"
#include "host/timestamp.hpp"
#include "run/live_bars.hpp"
#include "run/paper.hpp"
#include "ztquant/log_tofile.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::app {
namespace {

struct PaperCommand {
  Flags flags;
  std::vector<host::Timestamp> moments;
  bool show = false;
};

// A moment of --at: "YYYY-MM-DD HH:MM".
host::Timestamp moment_of(const std::string& text) {
  try {
    // The length is tested first: "2024-12-31 09:31" has 16 characters, so a text with seconds or
    // without a leading zero never reaches the parser. A parse error is swallowed here so that
    // both cases end in the one message below, which shows the expected form.
    if (text.size() == 16) return host::Timestamp::strptime(text, "%Y-%m-%d %H:%M");
  } catch (const host::Error&) {
  }
  throw host::ValueError("--at needs a moment like \"2024-12-31 09:31\", not '{}'", text);
}

PaperCommand paper_flags(int argc, char** argv) {
  PaperCommand command;
  const std::vector<std::string> known{"--state",     "--store-home", "--strategy", "--market",
                                       "--frequency", "--cash",       "--benchmark"};
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--show") {
      command.show = true;
      continue;
    }
    const bool at = name == "--at";
    if (!at && std::find(known.begin(), known.end(), name) == known.end())
      refuse_option(name, known, {"--at", "--show"});
    if (i + 1 >= argc) throw host::ValueError("option {} needs a value", name);
    // Taking the value moves i past it, so the loop's own step lands on the next option. The value
    // is not tested for leading dashes.
    const std::string value = argv[++i];
    if (at) {
      command.moments.push_back(moment_of(value));
      // The new moment is already at the back, so it is compared with the one before it. The order
      // is strict: 09:31 after 09:31 is refused, as is 09:30.
      if (command.moments.size() > 1 && !(command.moments[command.moments.size() - 2] < command.moments.back())) {
        throw host::ValueError("--at {} does not come after the moment before it: give the moments in order", value);
      }
    } else {
      // The two dashes are dropped, so "--store-home" is kept under "store-home". An option given
      // twice keeps its last value, while each --at adds a moment.
      command.flags[name.substr(2)] = value;
    }
  }
  if (!command.flags.count("state"))
    throw host::ValueError("corvanta paper needs --state DIR, the paper account's folder");
  if (command.moments.empty() && !command.show) throw host::ValueError("give one --at moment or more, or --show");
  if (!command.moments.empty() && command.show) throw host::ValueError("--show prints the account only: give no --at");
  return command;
}

run::PaperSettings paper_settings(const Flags& flags) {
  run::PaperSettings settings;
  settings.state = flags.at("state");
  if (flags.count("market")) settings.market = flags.at("market");
  // The check comes after the flag is applied, so it covers the default market as well as a given
  // one.
  if (settings.market != "STOCK" && settings.market != "FUTURES" && settings.market != "STKFUS") {
    throw host::ValueError("--market is STOCK, FUTURES or STKFUS, not '{}'", settings.market);
  }
  if (flags.count("frequency")) settings.frequency = flags.at("frequency");
  if (settings.frequency != "DAILY" && settings.frequency != "MINUTE") {
    throw host::ValueError("--frequency is DAILY or MINUTE, not '{}'", settings.frequency);
  }
  if (flags.count("strategy")) settings.strategy = flags.at("strategy");
  if (settings.strategy.empty()) {
    throw host::ValueError("--strategy needs a strategy name or a library's path, not an empty text");
  }
  if (flags.count("cash")) settings.cash = positive_amount(flags.at("cash"), "cash");
  if (flags.count("benchmark")) settings.benchmark = flags.at("benchmark");
  return settings;
}

void run_moments(const run::PaperSettings& settings, const std::vector<host::Timestamp>& moments) {
  for (host::Timestamp at : moments) {
    const host::Value result = run::paper_run(settings, at);
    // Printed after each run returns, so if the third moment fails, the lines of the first two are
    // already written.
    std::cout << "paper run at " << at.strftime("%Y-%m-%d %H:%M") << ": " << result.at("trades").as_list().size()
              << " fills\n";
  }
}

}  // namespace

int paper(int argc, char** argv) {
  const PaperCommand command = paper_flags(argc, argv);
  const run::PaperSettings settings = paper_settings(command.flags);
  check_writable_folder("state", settings.state);
  // A misspelt folder would otherwise show as a new account's starting cash.
  if (command.show && !run::served_a_moment(settings.state)) {
    throw host::ValueError("--state {} holds no paper account: a run (--at) writes one there", settings.state);
  }
  // Declared before in_force so that it is destroyed after it, as locals go in reverse order.
  std::optional<mod::zentro::Setting> setting;
  auto in_force = use_store_home(command.flags, setting);
  check_store(command.flags);
  // The runs' log lines are shown only when a run fails, before its error.
  auto log = std::make_shared<ztquant::RunLogLines>();
  ztquant::set_log_sink(log);
  // A moment past the store's last bars sees the bars the quote services published since.
  const run::LiveBarsOverride live_bars;
  try {
    // With --show the list of moments is empty, so this does nothing and only the account is
    // printed.
    run_moments(settings, command.moments);
    std::cout << run::paper_account(settings);
  } catch (...) {
    std::fputs(log->text().c_str(), stderr);
    throw;
  }
  return 0;
}

}  // namespace corvanta::app
