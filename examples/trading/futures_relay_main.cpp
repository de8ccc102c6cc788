// futures_relay BROKER ACCOUNT NAME STRATEGY CONTRACT[,CONTRACT...] [--ignore-order-exception]
//
// Logs in to a futures account (the trading password read from standard input without
// echo), serves today's real-time day of STRATEGY over the contracts with its orders
// relayed to the account, its state in the strategy folder NAME (the one `corvanta
// realtime run --name` and `corvanta realtime stats --name` take), then prints the
// account's funds and positions. The broker gateway link is this
// repository's own and speaks to its test gateway only.
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "examples/strategies/example_strategies.hpp"
#include "examples/trading/futures_relay.hpp"
#include "run/gateway_link.hpp"
#include "run/system_mods.hpp"

namespace {

// The contracts of a comma-separated list, empty items left out.
std::vector<std::string> contracts_of(const std::string& list) {
  std::vector<std::string> contracts;
  std::string item;
  std::istringstream items(list);
  while (std::getline(items, item, ',')) {
    if (!item.empty()) contracts.push_back(item);
  }
  return contracts;
}

}  // namespace

int main(int argc, char** argv) {
  const bool ignoring = argc == 7 && std::string(argv[6]) == "--ignore-order-exception";
  if (argc != 6 && !ignoring) {
    std::fputs("usage: futures_relay BROKER ACCOUNT NAME STRATEGY CONTRACT[,CONTRACT...] [--ignore-order-exception]\n",
               stderr);
    return 2;
  }
  try {
    corvanta::run::install_gateway_link();
    corvanta::run::export_system_api();
    corvanta::run::register_system_mods();
    corvanta::examples::register_example_strategies();
    auto account = corvanta::examples::log_in(argv[1], argv[2], ignoring);
    corvanta::examples::run_bound(account, argv[3], argv[4], contracts_of(argv[5]));
    std::fputs(corvanta::examples::account_summary(*account).c_str(), stdout);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "futures_relay: %s\n", error.what());
    return 1;
  }
}
