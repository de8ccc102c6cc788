// The real-time run service: a strategy served one trading day per call, as a chain of
// short engine runs, one at each trigger time of its market, each resuming from the state
// the previous one persisted in the strategy's folder. The folder also holds the
// strategy's attribute file and the trade logs of its fills.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta/mod/realtime/statistics.hpp"
#include "corvanta/mod/zentro/modules/vlcelery_utils/vlpaper.hpp"
#include "corvanta/mod/zentro/simulate.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/disk_persist_provider.hpp"
#include "ztquant/order_relay.hpp"

namespace corvanta::mod::realtime {

using Duration = std::chrono::nanoseconds;

// One row of the trigger table: the day's window and its trigger times, as texts
// "HH:MM:SS" of durations from midnight.
struct TriggerRow {
  std::string start;
  std::string end;
  std::vector<std::string> triggers;
};

// `runtime_conf`: market ("STOCK", "FUTURES", "STKFUS", "FUND") to frequency ("DAILY",
// "MINUTE") to its row. A minute row lists no triggers: every minute of its window runs.
const std::map<std::string, std::map<std::string, TriggerRow>>& runtime_conf();
// The row of a market and frequency; a KeyError names the missing one.
const TriggerRow& runtime_row(const std::string& market, const std::string& frequency);
// "04:00:00" as a duration; a ValueError names another text.
Duration time_of_day(std::string_view text);

// The strategy's attribute file: one JSON object on one line, members in the order their
// keys first came in, pure ASCII. It keeps nothing in memory: every read sees the file.
class JSONAttrs {
 public:
  explicit JSONAttrs(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // Whether anything, file or folder, is at the path.
  bool exists() const;
  // The stored members, a fresh mapping; empty when the file is missing. An empty or
  // damaged file is a ValueError naming the file.
  host::Dict read() const;
  host::Value get(const std::string& name, host::Value fallback = host::None) const;
  // A KeyError naming a key that is not stored.
  host::Value at(const std::string& name) const;
  // Stores `value` under `name` (an existing key keeps its place, a new one goes last),
  // replacing the file durably through a temporary file and a rename. A damaged file
  // fails before anything is written; so does a missing folder, with the file system's
  // error naming the path.
  void set(const std::string& name, const host::Value& value);

 private:
  std::string path_;
};

// The folder of the strategy `name` below the current user's "persist", and the time of
// its last recorded run, read from its attribute file without making anything (none when
// the file or the record is missing).
std::string strategy_folder(const std::string& name);
std::optional<host::Timestamp> stored_last_run_dt(const std::string& name);

// Where a day's runs resume (`recover_dt`): after the last recorded run (true), the
// current time (false, "now"), the current time after catching up today's early triggers
// ("today"), or a given date-time.
struct RecoverDt {
  enum class Kind { LAST_RUN, NOW, TODAY, AT };
  Kind kind = Kind::NOW;
  host::Timestamp at;

  static RecoverDt last_run() { return {Kind::LAST_RUN, {}}; }
  static RecoverDt now() { return {Kind::NOW, {}}; }
  static RecoverDt today() { return {Kind::TODAY, {}}; }
  static RecoverDt at_time(host::Timestamp when) { return {Kind::AT, when}; }
  // "true", "false", "today", "now" or a date-time text ("2024-03-01 09:30:00", a "T" or
  // fractions allowed); a ValueError names another text.
  static RecoverDt parse(std::string_view text);
};

// The service's own settings (the keyword arguments of its construction).
struct ServiceSettings {
  // One plain folder name: the strategy's folder below the user's "persist".
  std::string name;
  // A registered strategy's name or a strategy library's path.
  std::string source_code;
  double capital_base = 1000000.0;
  std::optional<std::string> benchmark;
  bool signal_mode = true;
  // The engine run of one trigger: the parsed configuration, the strategy and the
  // folder's state store. None runs the engine (SimulateService::main) over the
  // registered mods; a test gives a stand-in.
  std::function<void(const host::Value& config, const std::string& source_code,
                     const ztquant::DiskPersistProvider& state)>
      engine;
  // The trading API bound to every run, which the real-time mod's relay takes; the
  // configuration's mod.realtime.trade_api stays None. Empty: paper trading.
  ztquant::TradeApiSlot trade_api;
  // The runs' base.universe. Empty: the store's stocks, so that a futures strategy names
  // its contracts here to trade in the futures account.
  std::vector<std::string> universe;
};

// The profit statistics of its trade logs come with it (calcu_symbol_profit).
class RealtimeService : public zentro::SimulateService, public StatisticsMixin {
 public:
  // Makes the strategy's folder (with its parents) and writes `signal_mode` into its
  // attribute file; fails, changing nothing stored, when the file holds the other mode
  // (an absent key counts as true), and before any folder is made for a name that is not
  // one plain folder name.
  RealtimeService(std::string stock_market, std::string frequency, Duration start_time, Duration end_time,
                  ServiceSettings settings);

  const std::string& name() const { return settings_.name; }
  const std::string& frequency() const { return frequency_; }
  const ServiceSettings& settings() const { return settings_; }
  Duration window_start() const { return window_start_; }
  Duration window_end() const { return window_end_; }
  const JSONAttrs& attrs() const { return attrs_; }

  // The strategy's folder: the user's folder / "persist" / name, for the user the service
  // was made for; asked while another user is current, it fails naming both.
  std::string persist_path() const;
  // A new view of the paper account persisted in the folder.
  std::unique_ptr<zentro::modules::vlcelery_utils::VlPaper> persist() const;
  // The last recorded run; none before the first.
  std::optional<host::Timestamp> last_run_dt() const;

  // The task of the run at `tick_dt` ({_id, user_id, benchmark, non_init}); records
  // `tick_dt` as the last run before the run starts.
  host::Dict get_task_async(host::Timestamp tick_dt);
  // The configuration handed to the engine for the run at `dt` of `task`.
  host::Value run_config(host::Timestamp dt, const host::Dict& task) const;
  // One engine run at `dt`, resumed from and persisted into the folder. Takes `_id` and
  // `user_id` out of `backtest`; logs the start, the end or the failure and the run's time
  // record on the system log, and passes a failure on.
  void run_one(host::Timestamp dt, host::Dict& backtest);

  // Resolves the resume point and serves the day: run_target over `target_time` (durations
  // from midnight, ascending), or run at every step when it is empty. Holds the folder's
  // lock file for the call: a second call for the same strategy fails at once.
  RealtimeService& start(const std::vector<Duration>& target_time, const RecoverDt& recover_dt = RecoverDt::now());
  // The day loops: `from` none resumes at the current time, read anew each time. Return
  // false when the next day to serve has not begun.
  bool run_target(const std::vector<Duration>& target_time, std::optional<host::Timestamp> from);
  bool run(std::optional<host::Timestamp> from);

  // The trade logs' records with `dt` between the bounds (inclusive, none for no bound),
  // sorted by `dt` (stably); each record's `dt` a date-time, every other value as in the
  // file. A missing file, a blank or damaged line and a record without `dt` fail naming
  // the file and the line.
  host::List get_tradelogs(const host::Value& start_time = host::None,
                           const host::Value& end_time = host::None) const override;
  // The strategy's starting capital, the statistics' capital.
  double capital_base() const override { return settings_.capital_base; }

 private:
  std::optional<host::Timestamp> catch_up_today();
  bool day_loop(const std::vector<Duration>* target_time, std::optional<host::Timestamp> from);
  void run_at(host::Timestamp dt);

  std::string frequency_;
  Duration window_start_;
  Duration window_end_;
  ServiceSettings settings_;
  std::string user_id_;
  JSONAttrs attrs_;
};

// The records of the trade logs' text `text` (of the file `path`, which the errors name),
// as get_tradelogs gives them.
host::List read_trade_logs(const std::string& text, const std::string& path, std::optional<host::Timestamp> lower,
                           std::optional<host::Timestamp> upper);
// The records of the trade-log file at `path` between the bounds, as get_tradelogs gives
// them: the way to read a strategy's logs without its service.
host::List read_trade_logs_file(const std::string& path, const host::Value& start_time = host::None,
                                const host::Value& end_time = host::None);

// The options of realtime_trade besides the service's own settings.
struct TradeOptions {
  std::string stock_market = "STOCK";
  std::string frequency = "DAILY";
  // Makes the service and returns it, running nothing.
  bool dry_run = false;
  RecoverDt recover = RecoverDt::now();
};

// Serves one trading day of a strategy: the service of the market's and frequency's row,
// started over the row's triggers. A market or frequency the table lacks is a KeyError,
// before anything is made; the market "FUND" fails there too, naming its paper mod, which
// this system does not have.
std::unique_ptr<RealtimeService> realtime_trade(const TradeOptions& options, ServiceSettings settings);

// `RunTime`: makes `user_id` the current user at once; while it lives the working folder
// is the user's folder, and at its end the process's work folder (WORK_DIR).
// Strategies are found by a registered name or a library path, never through a module
// search path, so there is none to extend with the working folder.
class RunTime {
 public:
  explicit RunTime(const std::string& user_id);
  ~RunTime();
  RunTime(const RunTime&) = delete;
  RunTime& operator=(const RunTime&) = delete;
};

}  // namespace corvanta::mod::realtime
