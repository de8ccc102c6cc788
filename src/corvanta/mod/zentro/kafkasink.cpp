/*
 * Turns engine events into log records, keeping a little state between them. The length of the
 * trading calendar and the count of settlements give the progress figure, while the trade log
 * gathers fills from one PRE_BEFORE_TRADING to the next. get_backtest_data combines this state
 * with the portfolio's current figures, both for the initial record and after each settlement.
 * Recorded values and profiler statistics have listeners of their own and do not enter the
 * snapshot.
 */
#include "corvanta/mod/zentro/kafkasink.hpp"

#include <utility>

#include "corvanta/mod/zentro/utils/recorder.hpp"
#include "host/error.hpp"
#include "host/text.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/base_position.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::mod::zentro {
namespace {

using ztquant::EVENT;
using ztquant::LogLevel;

// The handlers pass on the message and drop the accompanying Dict. Levels other than these three
// keep the handlers they had.
void redirect(ztquant::Logger& logger) {
  logger.set_handler(LogLevel::INFO, [](const host::Value& message, const host::Dict&) { utils::log.info(message); });
  logger.set_handler(LogLevel::WARNING,
                     [](const host::Value& message, const host::Dict&) { utils::log.warn(message); });
  logger.set_handler(LogLevel::ERROR, [](const host::Value& message, const host::Dict&) { utils::log.error(message); });
}

}  // namespace

KafkaSink::KafkaSink(ztquant::Environment& env, EVENT daily_last_event, bool collect_trade, std::string style)
    : env_(env), daily_last_event_(daily_last_event), collect_trade_(collect_trade), style_(std::move(style)) {}

void KafkaSink::register_event() {
  redirect(ztquant::user_log());
  redirect(ztquant::user_system_log());
  ztquant::EventBus& bus = env_.event_bus;
  bus.add_listener(EVENT::POST_USER_INIT, [this](ztquant::Event& event) { process_init(event); });
  bus.add_listener(EVENT::POST_SYSTEM_INIT, [this](ztquant::Event& event) { system_init(event); });
  bus.add_listener(EVENT::PRE_BEFORE_TRADING, [this](ztquant::Event& event) { trade_init(event); });
  bus.add_listener(EVENT::TRADE, [this](ztquant::Event& event) { trade_add(event); });
  bus.add_listener(EVENT::POST_SETTLEMENT, [this](ztquant::Event& event) { backtest_trade_data(event); });
  // The caller chooses this event. If it is POST_SETTLEMENT, the listener is added after the
  // snapshot's.
  bus.add_listener(daily_last_event_, [this](ztquant::Event& event) { output_record(event); });
  bus.add_listener(EVENT::ON_LINE_PROFILER_RESULT, [this](ztquant::Event& event) { output_profile(event); });
}

host::Dict KafkaSink::get_backtest_data() const {
  host::Dict data{{"tradelogs", host::List{}}, {"positions", host::Dict{}}};
  // Settled days over all days: 5 settlements in a calendar of 20 give 0.25. The test for zero
  // avoids the division while system_init has not yet run.
  data.set("progress", trading_length_
                           ? host::Value(static_cast<double>(process_) / static_cast<double>(trading_length_))
                           : host::Value(trading_length_));
  if (!env_.portfolio) throw host::no_attribute("Environment", "portfolio");
  const ztquant::AbstractPortfolio& portfolio = *env_.portfolio;
  // In another style both keys stay in the snapshot with the empty list and dict set above, so a
  // reader finds the same keys.
  if (style_ == "NORMAL") {
    data.set("tradelogs", trade_log_);
    host::Dict positions;
    for (const auto& [name, account] : portfolio.accounts()) {
      // Positions of all accounts go into one map under the position's own key, without the
      // account name.
      for (const auto& [key, position] : account->positions().items()) positions.set(key, position->result_rows());
    }
    data.set("positions", std::move(positions));
  }
  data.set("portfolio_value", portfolio.portfolio_value());
  data.set("ending_cash", portfolio.cash());
  data.set("pnl", portfolio.pnl());
  return data;
}

// The snapshot's date-time (the previous trading date of the start date, at 15:30) is
// not passed: the recorder takes the record alone and writes nothing else.
void KafkaSink::process_init(const ztquant::Event& /*event*/) { utils::in_log.info(get_backtest_data()); }

void KafkaSink::system_init(const ztquant::Event& /*event*/) {
  trading_length_ = static_cast<int64_t>(env_.config().at("base").at("trading_calendar").size());
}

// Clearing before trading rather than after settlement leaves the day's fills in place for the
// settlement snapshot.
void KafkaSink::trade_init(const ztquant::Event& /*event*/) { trade_log_.clear(); }

void KafkaSink::trade_add(const ztquant::Event& event) {
  const ztquant::AbstractTrade* trade = event.get<const ztquant::AbstractTrade>("trade");
  // An event without a fill is passed over silently, unlike a missing portfolio, which throws.
  if (trade == nullptr) return;
  host::Dict row = trade->output_json();
  // A collected row waits for the next snapshot. Otherwise each fill is written at once as a list
  // of one row, and the trade log stays empty.
  if (collect_trade_) {
    trade_log_.emplace_back(std::move(row));
  } else {
    // Written as a "TRADE" record; the recorder keeps no type.
    utils::in_log.info(host::Dict{{"tradelogs", host::List{host::Value(std::move(row))}}});
  }
}

void KafkaSink::backtest_trade_data(const ztquant::Event& /*event*/) {
  // Counted before the snapshot is built, so the day just settled is included: the first of 20
  // gives 0.05, the last 1.0.
  ++process_;
  host::Dict snapshot = get_backtest_data();
  host::Dict summary;
  // The four figures are copied out first, because the snapshot is moved into the log at the end.
  for (const char* key : {"progress", "portfolio_value", "ending_cash", "pnl"}) summary.set(key, snapshot.at(key));
  utils::in_log.info(std::move(summary));
  utils::in_log.info(std::move(snapshot));
}

void KafkaSink::output_record(const ztquant::Event& /*event*/) {
  if (env_.record_dict.empty()) return;
  // Written as a "RECORD" record; the recorder keeps no type.
  utils::in_log.info(env_.record_dict);
  // Emptied after writing, so a value recorded today does not appear again in the next record.
  env_.record_dict = host::Dict{};
}

// The profiler writes into the text alone, so no temporary folder is entered around it.
void KafkaSink::output_profile(const ztquant::Event& /*event*/) {
  if (!env_.profile_deco) throw host::no_attribute("Environment", "profile_deco");
  std::string stats;
  env_.profile_deco->print_stats(stats);
  // Trailing whitespace is cut from the statistics, which go to `log`, not to `in_log` as the
  // other records do.
  utils::log.info(std::string(host::rstrip(stats)));
}

}  // namespace corvanta::mod::zentro
