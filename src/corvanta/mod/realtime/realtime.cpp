/*
 * Runs a strategy at its trigger times, one short engine run per trigger, and reads back the trade
 * logs those runs leave. realtime_trade picks the market's window and triggers, builds the service
 * and calls start, which takes the folder's lock, works out the resume point and enters day_loop.
 * Each due moment passes through run_at: get_task_async records it in the attribute file, then
 * run_one builds the configuration and calls the engine. State lives between runs in the
 * strategy's folder, so the folder must belong to the current user and be served by one call at a
 * time.
 */
#include "corvanta/mod/realtime/realtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <utility>

#include "corvanta/mod/zentro/utils/paths.hpp"
#include "host/clock.hpp"
#include "host/error.hpp"
#include "host/file.hpp"
#include "host/file_lock.hpp"
#include "host/json.hpp"
#include "host/path_name.hpp"
#include "host/text.hpp"
#include "host/workers.hpp"
#include "ztquant/disk_persist_provider.hpp"
#include "ztquant/logger.hpp"
#include "ztquant/realtime_mod.hpp"
#include "ztquant/record.hpp"

namespace corvanta::mod::realtime {
namespace {

using std::chrono::minutes;

constexpr const char* kAttrsFile = "__attrs__";
// Held by a call for its whole day, so that two calls never interleave runs on one state.
constexpr const char* kLockFile = "__lock__";
constexpr Duration kDay = std::chrono::hours(24);

// DAILY rows list fixed trigger times, while MINUTE rows leave the list empty, which makes start()
// call run() and step through the whole window instead. FUND has a DAILY row only, so asking
// runtime_row for its MINUTE row is a KeyError.
std::map<std::string, std::map<std::string, TriggerRow>> make_table() {
  const std::vector<std::string> stock{"04:00:00", "09:00:00", "09:01:00", "09:26:00",
                                       "09:30:00", "09:31:00", "15:15:00", "15:30:00"};
  const std::vector<std::string> futures{"04:00:00", "08:30:00", "09:00:00", "09:01:00", "09:26:00", "09:30:00",
                                         "09:31:00", "15:15:00", "15:30:00", "20:30:00", "21:01:00"};
  std::map<std::string, std::map<std::string, TriggerRow>> table;
  table["STOCK"] = {{"DAILY", {"04:00:00", "15:30:00", stock}}, {"MINUTE", {"04:00:00", "15:30:00", {}}}};
  for (const char* market : {"FUTURES", "STKFUS"}) {
    table[market] = {{"DAILY", {"04:00:00", "21:01:00", futures}}, {"MINUTE", {"04:00:00", "21:01:00", {}}}};
  }
  table["FUND"] = {{"DAILY", {"09:00:00", "15:30:00", {"09:00:00", "09:31:00", "15:15:00", "15:30:00"}}}};
  return table;
}

std::string repr(const std::string& text) { return host::Value(text).py_repr(); }

// The time of `when` with its seconds and fractions dropped.
host::Timestamp whole_minute(host::Timestamp when) {
  // C++ remainders take the sign of the dividend, so the remainder is shifted into 0 to minute - 1
  // before it is subtracted. One nanosecond before the epoch thus goes back to 60 seconds before
  // it, not forward to the epoch itself.
  const int64_t minute = std::chrono::nanoseconds(minutes(1)).count();
  return host::Timestamp::from_ns(when.ns() - ((when.ns() % minute) + minute) % minute);
}

double seconds_between(host::Timestamp from, host::Timestamp to) {
  return std::chrono::duration<double>(to - from).count();
}

host::Value parse_json_of(const std::string& path, std::string_view text, size_t line, host::JsonLinesReader& reader) {
  try {
    return reader.read(text);
  } catch (const host::Error& error) {
    throw host::ValueError("{} line {}: {}", path, line, error.what());
  }
}

// A bound of get_tradelogs: none for none, false or an empty text.
std::optional<host::Timestamp> bound_of(const host::Value& bound) {
  if (bound.is_none() || (bound.is_bool() && !bound.as_bool()) || (bound.is_str() && bound.as_str().empty())) {
    return std::nullopt;
  }
  return ztquant::to_datetime(bound);
}

// The text the system log's warning gives of a run's failure: its kind and its message.
std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const host::Error& error) {
    return fmt::format("{}: {}", host::kind_name(error.kind()), error.what());
  } catch (const std::exception& error) {
    return fmt::format("Exception: {}", error.what());
  } catch (...) {
    return "Exception: an error of unknown type";
  }
}

// The registered mods, the real-time mod carrying the service's bound trading API.
std::vector<ztquant::ModEntry> run_mods(const ztquant::TradeApiSlot& trade_api) {
  std::vector<ztquant::ModEntry> mods = ztquant::registered_mods();
  for (ztquant::ModEntry& entry : mods) {
    // Only this entry is swapped; the others keep the registered order and settings. The binding
    // has to travel here because run_config can put no account object into the configuration and
    // writes None for `trade_api`.
    if (entry.name == "realtime") entry = ztquant::realtime_mod_entry(trade_api);
  }
  return mods;
}

// A long trade log is read in slices of whole lines on worker threads: reading its JSON
// is most of the time of the statistics of a long-running strategy.
constexpr size_t kLogSliceBytes = size_t{1} << 18;
constexpr size_t kMostLogReaders = 8;

using KeptRecords = std::vector<std::pair<host::Timestamp, host::Value>>;

// The lines of text[begin, end).
struct LogSlice {
  size_t begin = 0;
  size_t end = 0;
};

// Each slice but the last runs past kLogSliceBytes to the end of the line it lands in, so no line
// is split. With 100-byte lines in 600,000 bytes, the search from 262,144 finds the newline at
// 262,199, and the slices end at 262,200, 524,400 and 600,000. An empty text gives no slices.
std::vector<LogSlice> log_slices(std::string_view text) {
  std::vector<LogSlice> slices;
  LogSlice slice;
  while (slice.begin < text.size()) {
    const size_t newline = text.size() - slice.begin > kLogSliceBytes ? text.find('\n', slice.begin + kLogSliceBytes)
                                                                      : std::string_view::npos;
    slice.end = newline == std::string_view::npos ? text.size() : newline + 1;
    slices.push_back(slice);
    slice = {slice.end, slice.end};
  }
  return slices;
}

// The records of the lines of `text` within the bounds, each with its time.
KeptRecords read_log_lines(std::string_view text, size_t first_line, const std::string& path,
                           std::optional<host::Timestamp> lower, std::optional<host::Timestamp> upper) {
  KeptRecords kept;
  // One reader per call, so that slices read at the same time on different threads share no
  // parser.
  host::JsonLinesReader reader;
  size_t line_number = first_line - 1;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    ++line_number;
    host::Value record = parse_json_of(path, text.substr(at, end - at), line_number, reader);
    // Steps over the newline. A text that ends in one leaves `at` equal to the size, so no empty
    // last line is read; a last line without one is still read in full.
    at = end + 1;
    const host::Value* dt = record.is_dict() ? record.as_dict().find("dt") : nullptr;
    if (dt == nullptr) throw host::KeyError("'dt' (in {} line {})", path, line_number);
    std::optional<host::Timestamp> when;
    try {
      when = ztquant::to_datetime(*dt);
    } catch (const host::Error& error) {
      throw host::ValueError("{} line {}: {}", path, line_number, error.what());
    }
    if (!when) throw host::ValueError("{} line {}: dt holds no time", path, line_number);
    // Both bounds are inclusive: a record exactly at `lower` or `upper` is kept. The test comes
    // after parsing, so a malformed line fails the reading even when its neighbours lie outside
    // the bounds.
    if ((lower && *when < *lower) || (upper && *upper < *when)) continue;
    // The stored text gives way to the parsed time, so callers get a Timestamp under "dt" whatever
    // form the log held.
    record.as_dict().set("dt", host::Value(*when));
    kept.emplace_back(*when, std::move(record));
  }
  return kept;
}

bool earlier_record(const KeptRecords::value_type& a, const KeptRecords::value_type& b) { return a.first < b.first; }

// Whether the slices' records, taken one slice after another, are in ascending time.
bool slices_in_order(const std::vector<KeptRecords>& parts) {
  const KeptRecords* previous = nullptr;
  for (const KeptRecords& part : parts) {
    // A slice whose records all fell outside the bounds has no front or back to compare;
    // `previous` stays at the last slice that kept something. Equal times count as in order, since
    // the comparison is strict.
    if (part.empty()) continue;
    if (!std::is_sorted(part.begin(), part.end(), earlier_record)) return false;
    if (previous != nullptr && earlier_record(part.front(), previous->back())) return false;
    previous = &part;
  }
  return true;
}

}  // namespace

const std::map<std::string, std::map<std::string, TriggerRow>>& runtime_conf() {
  static const auto table = make_table();
  return table;
}

const TriggerRow& runtime_row(const std::string& market, const std::string& frequency) {
  const auto& table = runtime_conf();
  const auto rows = table.find(market);
  if (rows == table.end()) throw host::KeyError("{}: no such market (STOCK, FUTURES, STKFUS, FUND)", repr(market));
  const auto row = rows->second.find(frequency);
  if (row == rows->second.end()) {
    throw host::KeyError("{}: no such frequency for the market {}", repr(frequency), market);
  }
  return row->second;
}

Duration time_of_day(std::string_view text) {
  const bool shaped = text.size() == 8 && text[2] == ':' && text[5] == ':';
  if (!shaped) throw host::ValueError("{} is no time of day \"HH:MM:SS\"", repr(std::string(text)));
  const host::Timestamp parsed = host::Timestamp::strptime(text, "%H:%M:%S");
  // Subtracting the parsed value's own midnight removes whatever date strptime filled in, leaving
  // "09:30:00" as 34,200 seconds.
  return parsed - parsed.floor_day();
}

// --- the attribute file ---

bool JSONAttrs::exists() const {
  std::error_code error;
  return std::filesystem::exists(path_, error);
}

host::Dict JSONAttrs::read() const {
  std::error_code missing;
  // A missing file reads as an empty dictionary, so the first set() can create it and get() can
  // answer with its fallback.
  if (!std::filesystem::exists(path_, missing)) return {};
  host::JsonLinesReader reader;
  host::Value parsed = parse_json_of(path_, host::read_file(path_), 1, reader);
  if (!parsed.is_dict()) throw host::ValueError("{} holds no JSON object", path_);
  return std::move(parsed.as_dict());
}

host::Value JSONAttrs::get(const std::string& name, host::Value fallback) const {
  const host::Dict stored = read();
  const host::Value* found = stored.find(name);
  // The fallback stands in for an absent name only; a stored null is returned as it is. The value
  // is copied out because `stored` ends with this call.
  return found == nullptr ? std::move(fallback) : *found;
}

host::Value JSONAttrs::at(const std::string& name) const {
  const host::Dict stored = read();
  const host::Value* found = stored.find(name);
  if (found == nullptr) throw host::KeyError("{}", repr(name));
  return *found;
}

// Rewrites the whole file from what was just read, so the other attributes survive. A file that
// does not parse throws in read(), before anything is replaced.
void JSONAttrs::set(const std::string& name, const host::Value& value) {
  host::Dict stored = read();
  stored.set(name, value);
  host::replace_file(path_, host::json_dumps(host::Value(std::move(stored))));
}

// --- the resume point ---

RecoverDt RecoverDt::parse(std::string_view text) {
  if (text == "true") return last_run();
  if (text == "false" || text == "now") return now();
  if (text == "today") return today();
  try {
    if (std::optional<host::Timestamp> when = ztquant::to_datetime(host::Value(std::string(text)))) {
      return at_time(*when);
    }
  } catch (const host::Error&) {
  }
  throw host::ValueError("recover {} is none of true, false, today, now or a date-time like \"2024-03-01 09:30:00\"",
                         repr(std::string(text)));
}

// --- the service ---

RealtimeService::RealtimeService(std::string stock_market, std::string frequency, Duration start_time,
                                 Duration end_time, ServiceSettings settings)
    : zentro::SimulateService(stock_market, frequency, host::Value(host::None), host::Value(host::None)),
      frequency_(std::move(frequency)),
      window_start_(start_time),
      window_end_(end_time),
      settings_(std::move(settings)),
      user_id_(zentro::utils::get_user_id()),
      attrs_("") {
  // The name becomes a folder name, so it is checked before any path is made from it. attrs_
  // starts with an empty path because persist_path() needs user_id_ and settings_, which are set
  // by now.
  host::check_plain_name("the strategy name", settings_.name);
  const std::string folder = persist_path();
  std::filesystem::create_directories(folder);
  attrs_ = JSONAttrs((std::filesystem::path(folder) / kAttrsFile).string());
  // A strategy keeps the signal mode it was first created with. A new folder has no attribute file
  // and accepts either mode; in an existing file without the attribute the mode counts as true, so
  // passing false is refused.
  if (attrs_.exists()) {
    const host::Value stored = attrs_.get("signal_mode", host::Value(true));
    if (!stored.is_bool() || stored.as_bool() != settings_.signal_mode) {
      throw host::ValueError("该策略原signal_mode与传入不匹配");
    }
  }
  attrs_.set("signal_mode", host::Value(settings_.signal_mode));
}

std::string strategy_folder(const std::string& name) {
  return zentro::utils::get_user_path((std::filesystem::path("persist") / name).string());
}

std::optional<host::Timestamp> stored_last_run_dt(const std::string& name) {
  const host::Value stored =
      JSONAttrs((std::filesystem::path(strategy_folder(name)) / kAttrsFile).string()).get("last_run_dt");
  if (stored.is_none()) return std::nullopt;
  return ztquant::to_datetime(stored);
}

std::string RealtimeService::persist_path() const {
  // The user id is shared by the process and can change after construction, as RunTime does.
  // Checking it at each call keeps a service from resolving its folder while another user is
  // current.
  const std::string current = zentro::utils::get_user_id();
  if (current != user_id_) {
    throw host::RuntimeError("the real-time service of {} belongs to the user {}, not to the current user {}",
                             settings_.name, user_id_, current);
  }
  return strategy_folder(settings_.name);
}

std::unique_ptr<zentro::modules::vlcelery_utils::VlPaper> RealtimeService::persist() const {
  return std::make_unique<zentro::modules::vlcelery_utils::VlPaper>(
      stock_market().value_or(""), frequency_, settings_.name, host::Value(settings_.capital_base), persist_path());
}

std::optional<host::Timestamp> RealtimeService::last_run_dt() const {
  const host::Value stored = attrs_.get("last_run_dt");
  if (stored.is_none()) return std::nullopt;
  return ztquant::to_datetime(stored);
}

// The order matters: `non_init` is read while the previous run is still the recorded one, so it is
// true for the first run only. The new time is stored before the engine starts, which means that a
// run that fails still counts as the last run and LAST_RUN resumes after it.
host::Dict RealtimeService::get_task_async(host::Timestamp tick_dt) {
  host::Dict task{{"_id", settings_.name},
                  {"user_id", zentro::utils::get_user_id()},
                  {"benchmark", settings_.benchmark ? host::Value(*settings_.benchmark) : host::Value(host::None)},
                  {"non_init", !last_run_dt().has_value()}};
  attrs_.set("last_run_dt", host::Value(tick_dt.strftime("%Y-%m-%d %H:%M:%S")));
  return task;
}

host::Value RealtimeService::run_config(host::Timestamp dt, const host::Dict& task) const {
  const host::Value moment(dt.py_str());
  const host::Value* frequency = map_frequncy().find(frequency_);
  const host::Value* benchmark = task.find("benchmark");
  const host::Value* non_init = task.find("non_init");
  // One trigger is one run whose start, end and current time are all the same moment. It resumes
  // from the persisted state and asks for it to be saved on a normal exit.
  host::Dict base{{"frequency", frequency == nullptr ? host::Value(host::None) : *frequency},
                  {"start_date", moment},
                  {"end_date", moment},
                  {"benchmark", benchmark == nullptr ? host::Value(host::None) : *benchmark},
                  {"current_dt", moment},
                  {"resume_mode", true},
                  {"persist", true},
                  {"persist_mode", "on_normal_exit"}};
  if (!settings_.universe.empty()) {
    host::List universe(settings_.universe.begin(), settings_.universe.end());
    base.set("universe", host::Value(std::move(universe)));
  }
  host::Dict realtime{{"enabled", true},
                      {"priority", 110},
                      {"persist_path", persist_path()},
                      {"trade_api", host::None},
                      {"signal_mode", settings_.signal_mode}};
  return host::Dict{
      {"base", std::move(base)},
      {"extra", host::Dict{{"force_run_init_when_pt_resume", non_init == nullptr ? host::Value(false) : *non_init}}},
      {"mod", host::Dict{{"zentro", host::Dict{{"enable_kafkasink", false}}}, {"realtime", std::move(realtime)}}}};
}

// Takes the ids out of `backtest`, so the caller's dictionary no longer holds them afterwards. A
// failure is kept, logged and rethrown at the end, so that the timing record is written for failed
// runs too.
void RealtimeService::run_one(host::Timestamp dt, host::Dict& backtest) {
  const host::Value id = backtest.at("_id");
  const host::Value user_id = backtest.at("user_id");
  backtest.erase("_id");
  backtest.erase("user_id");
  const std::string id_text = id.py_str();
  const std::string user_text = user_id.py_str();
  const std::string when = dt.py_str();
  std::string status = "start";
  const host::Timestamp started = host::clock().now();
  ztquant::Logger& log = ztquant::basic_system_log();
  std::exception_ptr failure;
  try {
    log.info(fmt::format("start run realtime({}, {}, {})", id_text, when, user_text));
    host::Value config = run_config(dt, backtest);
    const host::Value parsed = gen_mod_config(config, host::ascii_lower(stock_market().value_or("")),
                                              host::Value(settings_.capital_base), settings_.source_code);
    const ztquant::DiskPersistProvider state(persist_path());
    // An engine given in the settings replaces main() and gets the same configuration, source and
    // state, but neither the mods nor the bound trading API.
    if (settings_.engine) {
      settings_.engine(parsed, settings_.source_code, state);
    } else {
      main(parsed, settings_.source_code, nullptr, run_mods(settings_.trade_api), &state);
    }
    log.info(fmt::format("end run realtime({}, {}, {})", id_text, when, user_text));
    status = "success";
  } catch (...) {
    failure = std::current_exception();
    // A logger that throws here must not replace the run's own failure, which is already held; the
    // status then stays "start" in the timing record.
    try {
      log.info(fmt::format("fail run realtime({}, {}, {})", id_text, when, user_text));
      log.warn(failure_text(failure));
      status = "fail";
    } catch (...) {
    }
  }
  const host::Timestamp ended = host::clock().now();
  // `run_delta` counts from the trigger time and `usetime` from the actual start: a 09:31:00
  // trigger that starts at 09:31:02 and ends at 09:31:07 gives 7 and 5 seconds.
  log.info("realtime_run_time_delta", host::Dict{{"run_delta", seconds_between(dt, ended)},
                                                 {"run_target_dt", when},
                                                 {"run_end_dt", ended.py_str()},
                                                 {"backtest_id", id_text},
                                                 {"usetime", seconds_between(started, ended)},
                                                 {"user_id", user_id},
                                                 {"market", stock_market().value_or("")},
                                                 {"frequency", frequency_},
                                                 {"status", status}});
  if (failure) std::rethrow_exception(failure);
}

// --- the scheduler ---

RealtimeService& RealtimeService::start(const std::vector<Duration>& target_time, const RecoverDt& recover_dt) {
  // The lock object lives until start() returns, so it covers the catch-up runs as well as the day
  // loop. A second call does not wait for it but fails at once.
  host::FileLock lock((std::filesystem::path(persist_path()) / kLockFile).string(), false);
  if (!lock.try_lock()) {
    throw host::RuntimeError("the real-time strategy {} is being served by another call already", settings_.name);
  }
  std::optional<host::Timestamp> from;
  switch (recover_dt.kind) {
    case RecoverDt::Kind::LAST_RUN:
      // One minute past the recorded run, so that it is not repeated. Without a recorded run
      // `from` stays empty and the day loop begins at the current time.
      if (std::optional<host::Timestamp> last = last_run_dt()) from = *last + minutes(1);
      break;
    case RecoverDt::Kind::TODAY: from = catch_up_today(); break;
    case RecoverDt::Kind::NOW: break;
    case RecoverDt::Kind::AT: from = recover_dt.at; break;
  }
  if (target_time.empty()) {
    run(from);
  } else {
    run_target(target_time, from);
  }
  return *this;
}

// Today's triggers before 09:30 that have passed, run when no run is recorded today. Only
// on a trading day, and the day loop goes on after the last one run (or now, if later), so
// that none runs twice. Gives where the day loop resumes: none for now.
std::optional<host::Timestamp> RealtimeService::catch_up_today() {
  host::Clock& clock = host::clock();
  const host::Timestamp today = clock.now().floor_day();
  const std::optional<host::Timestamp> last = last_run_dt();
  if ((last && !(*last < today)) || !is_trading_day(today)) return std::nullopt;
  const host::Timestamp first_bar_dt = today + std::chrono::hours(9) + minutes(30);
  std::optional<host::Timestamp> ran;
  // The DAILY triggers are used whatever the service's own frequency is, as MINUTE rows have none.
  // For STOCK at 09:10 this runs 04:00, 09:00 and 09:01; 09:26 is still ahead and is left to the
  // day loop.
  for (const std::string& text : runtime_row(stock_market().value_or(""), "DAILY").triggers) {
    const host::Timestamp dt = today + time_of_day(text);
    // The clock is read afresh for each trigger, so one that comes due while an earlier run is
    // working is caught up too.
    if (dt < first_bar_dt && dt < clock.now()) {
      run_at(dt);
      ran = dt;
    }
  }
  if (!ran) return std::nullopt;
  const host::Timestamp after = *ran + minutes(1);
  // If the runs end at 09:01:20 after the 09:01 trigger, the loop resumes at 09:02; if 09:02 has
  // already passed, it resumes from now.
  return after < clock.now() ? std::nullopt : std::optional<host::Timestamp>(after);
}

bool RealtimeService::run_target(const std::vector<Duration>& target_time, std::optional<host::Timestamp> from) {
  return day_loop(&target_time, from);
}

bool RealtimeService::run(std::optional<host::Timestamp> from) { return day_loop(nullptr, from); }

void RealtimeService::run_at(host::Timestamp dt) {
  host::Dict task = get_task_async(dt);
  run_one(dt, task);
}

// Works through trading days from the resume point and returns false once the next day to serve
// has not begun. Resumed on a Monday from a Friday run, it finishes Friday, skips the weekend,
// serves Monday and returns, because Tuesday is still ahead. A null `target_time` runs at every
// step of the window; otherwise the loop steps by minutes and runs only at the targets.
bool RealtimeService::day_loop(const std::vector<Duration>* target_time, std::optional<host::Timestamp> from) {
  host::Clock& clock = host::clock();
  ztquant::basic_system_log().info("start listen realtime service.");
  const Duration step = target_time != nullptr ? Duration(minutes(1)) : time_delta();
  host::Timestamp run_date = from.value_or(clock.now()).floor_day();
  while (true) {
    while (!is_trading_day(run_date)) {
      if (clock.now() < run_date) return false;
      run_date = run_date + kDay;
    }
    if (clock.now() < run_date) return false;
    const host::Timestamp start_dt = run_date + window_start_;
    const host::Timestamp end_dt = run_date + window_end_;
    std::vector<host::Timestamp> targets;
    if (target_time != nullptr) {
      for (Duration at : *target_time) targets.push_back(run_date + at);
    }
    while (clock.now() < start_dt) clock.sleep(1.0);
    // `from` matters on the first day only: on later days the window's start is the later of the
    // two and wins.
    const host::Timestamp resume = from.value_or(clock.now());
    // Dropping the seconds keeps the current minute's trigger: starting at 09:31:40 gives
    // 09:31:00, which still matches a 09:31 target. Targets are compared for equality, so the
    // minute steps must fall on whole minutes.
    host::Timestamp dt = whole_minute(start_dt > resume ? start_dt : resume);
    host::Timestamp fir_dt = dt;
    while (dt <= end_dt) {
      if (target_time == nullptr || std::find(targets.begin(), targets.end(), dt) != targets.end()) run_at(dt);
      dt = dt + step;
      if (dt.day() != fir_dt.day()) {
        // Reached when a step crosses midnight. The loop goes on only if the new day trades and
        // the window's end has not been passed.
        if (!is_trading_day(dt.floor_day())) break;
        fir_dt = dt;
      }
      const double wait = seconds_between(clock.now(), dt);
      // A step already in the past gives no wait, so missed moments are run one after another
      // until the loop has caught up with the clock.
      if (wait > 0) clock.sleep(wait);
    }
    // When the last step has already crossed into another day, that day is next, and adding a day
    // would skip it. Otherwise a last step of 15:31 leads to the following midnight.
    run_date = dt.day() != run_date.day() ? dt.floor_day() : (dt + kDay).floor_day();
  }
}

// --- the trade logs ---

// Lines are numbered only for a slice that fails, read again from its true first line:
// counting the lines of every slice on the calling thread is a tenth of the reading.
host::List read_trade_logs(const std::string& text, const std::string& path, std::optional<host::Timestamp> lower,
                           std::optional<host::Timestamp> upper) {
  const std::vector<LogSlice> slices = log_slices(text);
  auto slice_text = [&](const LogSlice& slice) {
    return std::string_view(text).substr(slice.begin, slice.end - slice.begin);
  };
  std::vector<KeptRecords> parts(slices.size());
  std::vector<std::exception_ptr> errors(slices.size());
  host::for_each_on_workers(slices.size(), host::usable_workers(kMostLogReaders), [&](size_t i) {
    // Exceptions are kept in the slice's own slot instead of leaving the worker, and each index
    // writes only its own entries, so no lock is needed.
    try {
      parts[i] = read_log_lines(slice_text(slices[i]), 1, path, lower, upper);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  });
  // The earliest bad line is the one named, as a reading line by line names it.
  const auto bad = std::find_if(errors.begin(), errors.end(), [](const auto& error) { return error != nullptr; });
  if (bad != errors.end()) {
    const LogSlice& slice = slices[static_cast<size_t>(bad - errors.begin())];
    const auto lines_before = std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(slice.begin), '\n');
    // Expected to throw with the right line number: if 2,622 newlines precede the slice, its first
    // line is 2,623. The rethrow below covers a second reading that does not fail.
    read_log_lines(slice_text(slice), 1 + static_cast<size_t>(lines_before), path, lower, upper);
    std::rethrow_exception(*bad);
  }
  host::List records;
  if (slices_in_order(parts)) {
    // Nearly always so: the records go straight into place.
    size_t count = 0;
    for (const KeptRecords& part : parts) count += part.size();
    records.reserve(count);
    for (KeptRecords& part : parts) {
      for (auto& entry : part) records.push_back(std::move(entry.second));
    }
    return records;
  }
  KeptRecords kept;
  for (KeptRecords& part : parts) std::move(part.begin(), part.end(), std::back_inserter(kept));
  // Stable, so records with equal times keep the order they have in the file.
  std::stable_sort(kept.begin(), kept.end(), earlier_record);
  records.reserve(kept.size());
  for (auto& entry : kept) records.push_back(std::move(entry.second));
  return records;
}

host::List read_trade_logs_file(const std::string& path, const host::Value& start_time, const host::Value& end_time) {
  const std::optional<host::Timestamp> lower = bound_of(start_time);
  const std::optional<host::Timestamp> upper = bound_of(end_time);
  return read_trade_logs(host::read_file(path), path, lower, upper);
}

host::List RealtimeService::get_tradelogs(const host::Value& start_time, const host::Value& end_time) const {
  return read_trade_logs_file((std::filesystem::path(persist_path()) / ztquant::kTradeLogsFile).string(), start_time,
                              end_time);
}

// --- the entry and the user's scope ---

std::unique_ptr<RealtimeService> realtime_trade(const TradeOptions& options, ServiceSettings settings) {
  // The lookup comes first, so an unknown market or frequency fails before the service creates a
  // folder or writes its attributes.
  const TriggerRow& row = runtime_row(options.stock_market, options.frequency);
  if (options.stock_market == "FUND") {
    throw host::ValueError(
        "the market FUND runs through the paper mod \"fund_paper\", which this system does not have");
  }
  std::vector<Duration> triggers;
  for (const std::string& text : row.triggers) triggers.push_back(time_of_day(text));
  auto service = std::make_unique<RealtimeService>(options.stock_market, options.frequency, time_of_day(row.start),
                                                   time_of_day(row.end), std::move(settings));
  // A dry run still builds the service, with its folder and stored signal mode, but runs nothing.
  // Otherwise this call blocks until the day loop ends.
  if (!options.dry_run) service->start(triggers, options.recover);
  return service;
}

RunTime::RunTime(const std::string& user_id) {
  // Set before the path is asked for, so that the working directory becomes this user's folder.
  zentro::utils::User::set_user_id(user_id);
  std::filesystem::current_path(zentro::utils::get_user_path());
}

RunTime::~RunTime() {
  // The error code form keeps a failed change of directory from throwing out of the destructor.
  // Only the directory goes back; the user id stays as set.
  std::error_code ignored;
  std::filesystem::current_path(zentro::utils::WORK_DIR, ignored);
}

}  // namespace corvanta::mod::realtime
