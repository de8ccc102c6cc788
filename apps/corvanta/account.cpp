#include "apps/corvanta/account.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/tradeapi/api/dealmargin.hpp"
#include "host/error.hpp"
#include "host/number.hpp"

namespace corvanta::app {
namespace {

using mod::tradeapi::api::DealMargin;
using mod::tradeapi::api::NameDict;
using mod::tradeapi::api::Records;
using mod::tradeapi::api::TradeAPI;
using mod::tradeapi::api::TraderRPC;

struct AccountCommand {
  std::string api;
  std::string account;
  std::string query;
  int port = 9999;
};

AccountCommand account_flags(int argc, char** argv) {
  AccountCommand command;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--api" && has_value) {
      command.api = argv[++i];
    } else if (arg == "--account" && has_value) {
      command.account = argv[++i];
    } else if (arg == "--port" && has_value) {
      command.port = static_cast<int>(host::py_int(argv[++i]));
    } else if (arg.starts_with("--") || !command.query.empty()) {
      throw host::ValueError("corvanta account: unknown or incomplete argument '{}'", arg);
    } else {
      command.query = arg;
    }
  }
  if (command.api != "stock" && command.api != "margin") {
    throw host::ValueError("corvanta account: --api is stock or margin, not '{}'", command.api);
  }
  if (command.account.empty()) throw host::ValueError("corvanta account: --account ID is required");
  if (command.port < 1 || command.port > 65535) {
    throw host::ValueError("corvanta account: --port is from 1 to 65535, not {}", command.port);
  }
  const std::vector<std::string> queries{"funds", "positions", "trades", "orders", "instructions", "stocks"};
  if (std::find(queries.begin(), queries.end(), command.query) == queries.end()) {
    throw host::ValueError(
        "corvanta account: the query is funds, positions, trades, orders, instructions or stocks, not '{}'",
        command.query);
  }
  if (command.query == "stocks" && command.api != "margin") {
    throw host::ValueError("corvanta account: stocks lists the securities of a margin account (--api margin)");
  }
  return command;
}

Records run_query(TradeAPI& api, const std::string& query) {
  if (query == "funds") return {api.portfolio()};
  if (query == "positions") {
    Records records;
    for (const auto& [symbol, record] : api.positions()) records.push_back(record);
    return records;
  }
  if (query == "trades") return api.get_tradelogs();
  if (query == "orders") return *api.secondary_orders({.sleep_on_limit = true});
  if (query == "instructions") return api.get_orders();
  return dynamic_cast<DealMargin&>(api).get_stocks();
}

// Tab-separated: the field names of the first record, then one line per record.
void print_table(const Records& records) {
  if (records.empty()) {
    std::puts("(no records)");
    return;
  }
  std::string out;
  for (const std::string& key : records.front().keys()) out += (out.empty() ? "" : "\t") + key;
  out += "\n";
  for (const NameDict& record : records) {
    std::string line;
    for (const auto& [key, value] : record) line += (line.empty() ? "" : "\t") + value.py_str();
    out += line + "\n";
  }
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int account(int argc, char** argv) {
  const AccountCommand command = account_flags(argc, argv);
  TraderRPC::reset([port = command.port] { return mod::tradeapi::api::make_vexdesk_channel("127.0.0.1", port); });
  std::unique_ptr<TradeAPI> api;
  if (command.api == "margin") {
    api = std::make_unique<DealMargin>(command.account);
  } else {
    api = std::make_unique<TradeAPI>(command.account);
  }
  print_table(run_query(*api, command.query));
  return 0;
}

}  // namespace corvanta::app
