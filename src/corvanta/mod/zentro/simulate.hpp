// The simulation service: the engine configuration of a paper or real-time run per market
// and frequency, the trading-day test of its market, and the start of an engine run.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/disk_persist_provider.hpp"
#include "ztquant/main.hpp"

namespace corvanta::mod::zentro {

class SimulateService {
 public:
  // Any of the four may be none (the paper account view gives four). The market is kept
  // as given; the frequency only chooses time_delta.
  SimulateService(std::optional<std::string> stock_market, std::optional<std::string> frequency, host::Value start_time,
                  host::Value end_time);

  const std::optional<std::string>& stock_market() const { return stock_market_; }
  // One minute for "MINUTE", one day otherwise: the step of a real-time service's clock.
  std::chrono::nanoseconds time_delta() const { return time_delta_; }
  const host::Value& start_time() const { return start_time_; }
  const host::Value& end_time() const { return end_time_; }
  // Frequency name ("DAILY", "MINUTE", "TICK") to the engine's text ("1d", "1m", "tick").
  const host::Dict& map_frequncy() const { return map_frequncy_; }
  // Market key (lower case) to the account name of the engine configuration.
  const host::Dict& market_accounts() const { return market_accounts_; }
  // Market key to its "base" (data_bundle_path, ...) and "mod" sections.
  const host::Dict& market_mod_config() const { return market_mod_config_; }

  // `_is_trading_day`: whether `run_date` is one of the trading days of the market
  // ("STOCK", "FUTURES", "STKFUS" or "FUND", upper case; another is a KeyError). A time
  // that is not 00:00 is no trading day.
  bool is_trading_day(host::Timestamp run_date) const;

  // Merges the market's account with `capital_base` and the market's row of
  // market_mod_config into `base_config` (changed in place, the caller's own entries kept)
  // and gives the engine's parse of it. `stock_market` is a lower-case key: another is a
  // KeyError, raised before `base_config` is touched.
  host::Value gen_mod_config(host::Value& base_config, const std::string& stock_market, const host::Value& capital_base,
                             std::optional<std::string> source_code = std::nullopt) const;

  // Starts one engine run (ztquant::run) with the arguments as given.
  static host::Value main(const host::Value& config, const std::string& source_code,
                          const ztquant::RunProgress& progress = nullptr,
                          const std::vector<ztquant::ModEntry>& mods = ztquant::registered_mods(),
                          const ztquant::DiskPersistProvider* persist = nullptr);

 private:
  std::optional<std::string> stock_market_;
  std::chrono::nanoseconds time_delta_;
  host::Value start_time_;
  host::Value end_time_;
  host::Dict map_frequncy_;
  host::Dict market_accounts_;
  host::Dict market_mod_config_;
};

}  // namespace corvanta::mod::zentro
