#include "apps/corvanta/realtime.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/corvanta/drawing.hpp"
#include "apps/corvanta/options.hpp"
#include "corvanta/mod/realtime/dealrelay.hpp"
#include "corvanta/mod/realtime/realtime.hpp"
#include "corvanta/mod/stock/data/trading_dates_store.hpp"
#include "corvanta/mod/tradeapi/api/dealmargin.hpp"
#include "corvanta/mod/zentro/research/studybench.hpp"
#include "corvanta/mod/zentro/setting.hpp"
#include "corvanta/mod/zentro/utils/paths.hpp"
#include "host/clock.hpp"
#include "host/error.hpp"
#include "host/frame_csv.hpp"
#include "host/number.hpp"
#include "host/path_name.hpp"
#include "host/timestamp.hpp"
#include "run/live_bars.hpp"
#include "run/paper.hpp"
#include "run/system_mods.hpp"
#include "ztquant/log_tofile.hpp"
#include "ztquant/logger.hpp"
#include "ztquant/realtime_mod.hpp"
#include "ztquant/strategy_loader.hpp"

namespace corvanta::app {
namespace {

namespace realtime_mod = mod::realtime;

const std::vector<std::string> kValued{"--name",   "--strategy",  "--market",  "--frequency",
                                       "--cash",   "--benchmark", "--recover", "--store-home",
                                       "--replay", "--trade-api", "--account", "--port"};
const std::set<std::string> kSwitches{"--no-signal-mode", "--dry-run"};
const std::vector<std::string> kStatsValued{"--name", "--code", "--chart", "--cash", "--store-home"};
const std::set<std::string> kStatsSwitches{"--exclude-init"};

// The flags after `corvanta realtime COMMAND`, of the options `valued` and `switches`.
Flags command_flags(int argc, char** argv, const std::vector<std::string>& valued,
                    const std::set<std::string>& switches) {
  Flags flags = parse_flags(argc, argv, valued, switches, 3);
  if (!flags.count("name")) {
    throw host::ValueError("corvanta realtime {} needs --name NAME, the strategy's name", argv[2]);
  }
  return flags;
}

realtime_mod::TradeOptions trade_options(const Flags& flags) {
  realtime_mod::TradeOptions options;
  if (flags.count("market")) options.stock_market = flags.at("market");
  if (flags.count("frequency")) options.frequency = flags.at("frequency");
  options.dry_run = flags.count("dry-run") > 0;
  if (flags.count("recover")) options.recover = realtime_mod::RecoverDt::parse(flags.at("recover"));
  // The table's lookup names a market or frequency it lacks before anything is made.
  realtime_mod::runtime_row(options.stock_market, options.frequency);
  return options;
}

realtime_mod::ServiceSettings service_settings(const Flags& flags) {
  realtime_mod::ServiceSettings settings;
  settings.name = flags.at("name");
  settings.source_code = flags.count("strategy") ? flags.at("strategy") : "ma_cross";
  if (settings.source_code.empty()) {
    throw host::ValueError("--strategy needs a strategy name or a library's path, not an empty text");
  }
  if (flags.count("cash")) settings.capital_base = positive_amount(flags.at("cash"), "cash");
  if (flags.count("benchmark")) settings.benchmark = flags.at("benchmark");
  settings.signal_mode = flags.count("no-signal-mode") == 0;
  return settings;
}

// The account of --trade-api stock|margin --account ID, over the local trading client on
// 127.0.0.1 (--port, 9999 by default): connected and looked up now, so that a missing
// client or account fails before anything runs. A replayed day binds none.
mod::realtime::TradeBinding trade_binding(const Flags& flags) {
  for (const char* needs_api : {"account", "port"}) {
    if (flags.count(needs_api) && !flags.count("trade-api")) {
      throw host::ValueError("--{} belongs to --trade-api stock|margin", needs_api);
    }
  }
  if (!flags.count("trade-api")) return {};
  const std::string& api = flags.at("trade-api");
  if (api != "stock" && api != "margin") throw host::ValueError("--trade-api is stock or margin, not '{}'", api);
  if (flags.count("replay"))
    throw host::ValueError("--replay binds no trading API: a past day's orders are paper only");
  if (!flags.count("account") || flags.at("account").empty()) {
    throw host::ValueError("--trade-api needs --account ID, the account in the local trading client");
  }
  const int port = flags.count("port") ? static_cast<int>(host::py_int(flags.at("port"))) : 9999;
  if (port < 1 || port > 65535) throw host::ValueError("--port is from 1 to 65535, not {}", port);
  mod::tradeapi::api::TraderRPC::reset([port] { return mod::tradeapi::api::make_vexdesk_channel("127.0.0.1", port); });
  std::shared_ptr<mod::tradeapi::api::TradeAPI> account;
  if (api == "margin") {
    account = std::make_shared<mod::tradeapi::api::DealMargin>(flags.at("account"));
  } else {
    account = std::make_shared<mod::tradeapi::api::TradeAPI>(flags.at("account"));
  }
  // The token lookup, the account's first request, names a missing account now.
  account->get_account_token();
  return mod::realtime::AccountPtr(std::move(account));
}

// A replayed day must be a trading day of the store, and one the strategy's folder has
// not served yet: a day served again would book its fills twice. The day its last run
// fell on may be taken up again with --recover true, which goes on after that run.
void check_replay_day(host::Timestamp day, const mod::stock::data::TradingCalendar& calendar,
                      const realtime_mod::TradeOptions& options, const std::string& name) {
  if (!std::binary_search(calendar.begin(), calendar.end(), day)) {
    if (calendar.empty())
      throw host::ValueError("--replay {}: the store's calendar holds no day", day.strftime("%Y-%m-%d"));
    throw host::ValueError("--replay {} is no trading day of the store, whose calendar runs from {} to {}",
                           day.strftime("%Y-%m-%d"), calendar.front().strftime("%Y-%m-%d"),
                           calendar.back().strftime("%Y-%m-%d"));
  }
  const std::optional<host::Timestamp> last_run = realtime_mod::stored_last_run_dt(name);
  if (!last_run || last_run->floor_day() < day) return;
  if (last_run->floor_day() == day && options.recover.kind == realtime_mod::RecoverDt::Kind::LAST_RUN) return;
  throw host::ValueError(
      "--replay {}: the strategy {} has run up to {} already; replay a later day (or that day with --recover true)",
      day.strftime("%Y-%m-%d"), name, last_run->strftime("%Y-%m-%d %H:%M:%S"));
}

// A live call on a day the store's calendar lacks runs no trigger: it says so, naming the
// calendar's last day, since a store that is not brought up to date is the usual cause.
void note_no_trading_day(host::Timestamp today, const mod::stock::data::TradingCalendar& calendar) {
  if (std::binary_search(calendar.begin(), calendar.end(), today)) return;
  std::cout << today.strftime("%Y-%m-%d") << " is no trading day of the store's calendar"
            << (calendar.empty() ? std::string() : ", whose last day is " + calendar.back().strftime("%Y-%m-%d"))
            << ": no trigger runs today\n";
}

// The day of --replay, whose clock starts at 03:59.
std::optional<host::Timestamp> replay_day(const Flags& flags) {
  if (!flags.count("replay")) return std::nullopt;
  const std::string& text = flags.at("replay");
  try {
    if (text.size() == 10) return host::Timestamp::strptime(text, "%Y-%m-%d");
  } catch (const host::Error&) {
  }
  throw host::ValueError("--replay needs a day like \"2024-12-31\", not '{}'", text);
}

// Each run's line on the standard output as its time record arrives, and each warning or
// error on the standard error at once (an order that was not relayed, a quote request that
// failed), since a call that ends well shows nothing else; the other lines are kept, to be
// shown when a run fails.
class RunLines final : public ztquant::LogSink {
 public:
  void write(const ztquant::LogRecord& record) override {
    if (record.level >= ztquant::LogLevel::WARNING) {
      std::fputs(ztquant::run_log_line(record).c_str(), stderr);
    } else {
      kept_.write(record);
    }
    if (record.message.is_str() && record.message.as_str() == "realtime_run_time_delta") {
      const host::Value* at = record.extra.find("run_target_dt");
      const host::Value* status = record.extra.find("status");
      std::cout << "realtime run at " << (at ? at->py_str() : "?") << ": " << (status ? status->py_str() : "?") << "\n";
    }
  }
  std::string text() const { return kept_.text(); }

 private:
  ztquant::RunLogLines kept_;
};

void print_account(const realtime_mod::RealtimeService& service) {
  run::PaperSettings paper;
  paper.state = service.persist_path();
  paper.market = service.stock_market().value_or("STOCK");
  paper.frequency = service.frequency();
  paper.cash = service.settings().capital_base;
  std::cout << "strategy folder   " << paper.state << "\n";
  if (!std::filesystem::exists(paper.state + "/portfolio")) {
    std::cout << "no run has persisted an account yet\n";
    return;
  }
  std::cout << "fills logged      " << service.get_tradelogs().size() << "\n";
  std::cout << run::paper_account(paper);
}

// A strategy's stored trade logs and starting capital, read and never written: the
// statistics of a folder that a running call may be writing into at the same time.
class StoredTradeLogs final : public realtime_mod::StatisticsMixin {
 public:
  StoredTradeLogs(std::string path, double capital) : path_(std::move(path)), capital_(capital) {}
  host::List get_tradelogs(const host::Value& start_time, const host::Value& end_time) const override {
    return realtime_mod::read_trade_logs_file(path_, start_time, end_time);
  }
  double capital_base() const override { return capital_; }

 private:
  std::string path_;
  double capital_;
};

// The chart's file must be a PNG in a folder that can be written or made, found out before
// the statistics are read.
std::optional<std::string> chart_file(const Flags& flags) {
  if (!flags.count("chart")) return std::nullopt;
  const std::filesystem::path png = flags.at("chart");
  if (png.extension() != ".png" || png.filename() == ".png") {
    throw host::ValueError("--chart needs a file name ending in .png, not '{}'", png.string());
  }
  check_writable_folder("chart", png.parent_path().empty() ? "." : png.parent_path().string());
  return std::filesystem::absolute(png).string();
}

// `corvanta realtime stats`: the profit table of one code or the profit per time over all,
// the drawdown line, and the chart when asked for.
int stats(int argc, char** argv) {
  const Flags flags = command_flags(argc, argv, kStatsValued, kStatsSwitches);
  const std::string& name = flags.at("name");
  host::check_plain_name("the strategy name", name);
  const double capital =
      flags.count("cash") ? positive_amount(flags.at("cash"), "cash") : realtime_mod::ServiceSettings{}.capital_base;
  const std::optional<std::string> code = flags.count("code") ? std::optional(flags.at("code")) : std::nullopt;
  const std::optional<std::string> chart = chart_file(flags);
  std::optional<mod::zentro::Setting> setting;
  auto in_force = use_store_home(flags, setting);
  const mod::zentro::utils::UsersRootOverride users(mod::zentro::setting().ROOT_PATH + "/users");
  const std::string logs = realtime_mod::strategy_folder(name) + "/" + ztquant::kTradeLogsFile;
  if (!std::filesystem::is_regular_file(logs)) {
    throw host::ValueError("the real-time strategy {} has no trade logs: there is no {}", name, logs);
  }
  const StoredTradeLogs stored(logs, capital);
  const realtime_mod::ProfitProxy profits = stored.calcu_symbol_profit(flags.count("exclude-init") == 0);
  const host::Frame table = profits.df(code);
  std::cout << host::frame_csv_text(table);
  std::cout << realtime_mod::drawdown_label(profits.calcu_max_drawdown(table.column("总盈亏").floats())) << "\n";
  if (chart) {
    // The folder the check above found makeable is made now that there is a chart to write.
    std::filesystem::create_directories(std::filesystem::path(*chart).parent_path());
    draw_profit_chart(profits, code, *chart);
    std::cout << "chart written to " << *chart << "\n";
  }
  return 0;
}

}  // namespace

int realtime(int argc, char** argv) {
  const std::string command = argc >= 3 ? argv[2] : "";
  if (command == "stats") return stats(argc, argv);
  if (command != "run") throw host::ValueError("corvanta realtime takes the command run or stats");
  const Flags flags = command_flags(argc, argv, kValued, kSwitches);
  const realtime_mod::TradeOptions options = trade_options(flags);
  realtime_mod::ServiceSettings settings = service_settings(flags);
  const std::optional<host::Timestamp> replay = replay_day(flags);
  mod::realtime::TradeBinding binding = trade_binding(flags);
  if (!std::holds_alternative<std::monostate>(binding)) settings.trade_api = std::move(binding);
  std::optional<mod::zentro::Setting> setting;
  auto in_force = use_store_home(flags, setting);
  check_store(flags);
  const mod::zentro::utils::UsersRootOverride users(mod::zentro::setting().ROOT_PATH + "/users");
  const mod::stock::data::TradingDatesStore dates(mod::zentro::setting().INFO_PATH + "/stock/trading_dates.bcolz",
                                                  "stock");
  const mod::zentro::research::TradeDaysSourceOverride calendar([&dates] { return dates.get_trading_calendar(); });
  host::ManualClock replay_clock(replay.value_or(host::Timestamp()) + std::chrono::hours(3) + std::chrono::minutes(59));
  std::optional<host::ClockOverride> clock;
  if (replay) clock.emplace(replay_clock);
  // A replayed day uses the local store alone; a run of today asks for what it lacks.
  std::optional<run::LiveBarsOverride> live_bars;
  if (!replay) live_bars.emplace();
  if (replay) {
    check_replay_day(*replay, dates.get_trading_calendar(), options, settings.name);
  } else {
    note_no_trading_day(host::clock().now().floor_day(), dates.get_trading_calendar());
  }
  // A strategy that cannot be made is refused before its folder is: the name of none
  // registered, a library that does not load or was built for another engine.
  ztquant::StrategyRegistry::instance().locate(settings.source_code);
  run::register_system_mods();
  auto log = std::make_shared<RunLines>();
  ztquant::set_log_sink(log);
  try {
    auto service = realtime_mod::realtime_trade(options, std::move(settings));
    print_account(*service);
  } catch (...) {
    std::fputs(log->text().c_str(), stderr);
    throw;
  }
  return 0;
}

}  // namespace corvanta::app
