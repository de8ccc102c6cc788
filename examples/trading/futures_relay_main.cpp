// futures_relay BROKER ACCOUNT STRATEGY [--ignore-order-exception]
//
// Logs in to a futures account (the trading password read from standard input without
// echo), serves today's real-time day of STRATEGY with its orders relayed to the account,
// then prints the account's funds and positions. The broker gateway link is this
// repository's own and speaks to its test gateway only.
#include <cstdio>
#include <exception>
#include <string>

#include "examples/strategies/example_strategies.hpp"
#include "examples/trading/futures_relay.hpp"
#include "run/gateway_link.hpp"
#include "run/system_mods.hpp"

int main(int argc, char** argv) {
  const bool ignoring = argc == 5 && std::string(argv[4]) == "--ignore-order-exception";
  if (argc != 4 && !ignoring) {
    std::fputs("usage: futures_relay BROKER ACCOUNT STRATEGY [--ignore-order-exception]\n", stderr);
    return 2;
  }
  try {
    corvanta::run::install_gateway_link();
    corvanta::run::export_system_api();
    corvanta::run::register_system_mods();
    corvanta::examples::register_example_strategies();
    auto account = corvanta::examples::log_in(argv[1], argv[2], ignoring);
    corvanta::examples::run_bound(account, "futures_relay", argv[3]);
    std::fputs(corvanta::examples::account_summary(*account).c_str(), stdout);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "futures_relay: %s\n", error.what());
    return 1;
  }
}
