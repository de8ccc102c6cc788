// A real futures account bound to a real-time strategy, as a user writes it in C++: log in
// to the broker with a password read from the terminal, serve today's real-time day of a
// futures strategy with its orders relayed to the account, then read the account's funds
// and positions. The program futures_relay (futures_relay_main.cpp) runs these steps.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/realtime/realtime.hpp"
#include "corvanta/mod/tradeapi/api/dealforward.hpp"

namespace corvanta::examples {

// Logs in to `account` at `broker` (a name of the settings file's broker directory); the
// trading password is read from standard input, typed without echo at a terminal, and is
// kept only until the login has it. With `ignore_order_exception` a refused order becomes
// a user-log line and the strategy goes on; without it the strategy's order call raises.
std::shared_ptr<mod::tradeapi::api::DealForward> log_in(const std::string& broker, const std::string& account,
                                                        bool ignore_order_exception);

// Serves the trading day of `strategy` (a registered name or a strategy library's path)
// in the futures market on the store's trading days, over the futures `contracts` (the
// runs' universe, which gives the capital to the futures account), its state in the
// folder `name` of the user's "persist", every order the strategy places on time relayed
// to `account` as well as booked in the paper portfolio.
std::unique_ptr<mod::realtime::RealtimeService> run_bound(const std::shared_ptr<mod::tradeapi::api::DealForward>& account,
                                                          const std::string& name, const std::string& strategy,
                                                          std::vector<std::string> contracts,
                                                          mod::realtime::RecoverDt recover =
                                                              mod::realtime::RecoverDt::now());

// The account's funds, one "key<TAB>value" line each, then one line per position:
// the instrument id and its record.
std::string account_summary(mod::tradeapi::api::DealForward& account);

}  // namespace corvanta::examples
