/*
 * Answers which dates and minutes a paper run trades: dates come from the data proxy, minutes from
 * a futures contract's stored data if there is any, else from the fixed stock session.
 */
#include "corvanta/mod/paper/simulation_event_source.hpp"

#include <chrono>
#include <set>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "ztquant/data_source.hpp"

namespace corvanta::mod::paper {

std::vector<host::Timestamp> stock_session_minutes(host::Timestamp date) {
  const host::Timestamp day = date.floor_day();
  std::vector<host::Timestamp> minutes;
  minutes.reserve(240);
  // Both loops include their ends: 09:31 to 11:30 gives 120 labels, 13:01 to 15:00 another 120.
  for (host::Timestamp at = day.with_time(9, 31); at <= day.with_time(11, 30); at = at + std::chrono::minutes(1)) {
    minutes.push_back(at);
  }
  for (host::Timestamp at = day.with_time(13, 1); at <= day.with_time(15, 0); at = at + std::chrono::minutes(1)) {
    minutes.push_back(at);
  }
  return minutes;
}

std::vector<host::Timestamp> SimulationEventSource::trading_dates(host::Timestamp start, host::Timestamp end) const {
  return stock::data::data_proxy_of(env_).get_trading_dates(start, end);
}

std::vector<host::Timestamp> SimulationEventSource::trading_minutes(host::Timestamp date) const {
  // Null for an unset source or one of another type, which leaves the stock session.
  const auto* source = dynamic_cast<const ztquant::BaseDataSource*>(env_.data_source.get());
  if (source != nullptr) {
    for (const std::string& code : env_.get_universe()) {
      if (env_.get_account_type(code) != "FUTURE") continue;
      const std::set<host::Timestamp> minutes = source->get_trading_minutes_of(code, date);
      // The first contract with minutes decides alone, nothing is merged; the set yields them
      // ascending, without duplicates.
      if (!minutes.empty()) return {minutes.begin(), minutes.end()};
    }
  }
  return stock_session_minutes(date);
}

}  // namespace corvanta::mod::paper
