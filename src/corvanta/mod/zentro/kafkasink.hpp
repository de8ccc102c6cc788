// The result stream of one engine run: the run's milestones become run log records (the
// state before the first day, every fill or the day's fills, a summary and a snapshot
// after each settlement, the strategy's recorded values, the profiler's statistics), and
// the engine's user-facing loggers are made to write through the shown run log.
#pragma once

#include <cstdint>
#include <string>

#include "host/value.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/events.hpp"

namespace corvanta::mod::zentro {

class KafkaSink {
 public:
  // Registers nothing. The sink must outlive the environment's event bus once its
  // listeners are added.
  KafkaSink(ztquant::Environment& env, ztquant::EVENT daily_last_event, bool collect_trade = true,
            std::string style = "NORMAL");

  // Routes info, warn and error of user_log and user_system_log through the shown log
  // for the process (ztquant::reset_loggers undoes it), then adds the seven listeners;
  // each call adds them once more.
  void register_event();

  // A new snapshot: "tradelogs", "positions", "progress", "portfolio_value",
  // "ending_cash", "pnl". Rows and positions only in style "NORMAL"; "progress" is the
  // integer 0 while the trading length is 0.
  host::Dict get_backtest_data() const;

  // The listeners. Only trade_add reads its event (the fill under "trade").
  void process_init(const ztquant::Event& event);         // POST_USER_INIT: the initial snapshot
  void system_init(const ztquant::Event& event);          // POST_SYSTEM_INIT: the trading length
  void trade_init(const ztquant::Event& event);           // PRE_BEFORE_TRADING: the day's rows cleared
  void trade_add(const ztquant::Event& event);            // TRADE: a row collected or written
  void backtest_trade_data(const ztquant::Event& event);  // POST_SETTLEMENT: summary, then snapshot
  void output_record(const ztquant::Event& event);        // the daily last event: recorded values
  void output_profile(const ztquant::Event& event);       // ON_LINE_PROFILER_RESULT: statistics

  int64_t process() const { return process_; }
  const host::List& trade_log() const { return trade_log_; }

 private:
  ztquant::Environment& env_;
  int64_t trading_length_ = 0;
  int64_t process_ = 0;  // settlements seen, never reset
  ztquant::EVENT daily_last_event_;
  bool collect_trade_;
  std::string style_;
  host::List trade_log_;
};

}  // namespace corvanta::mod::zentro
