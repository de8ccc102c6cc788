/*
 * Turns the command line of an account query into one checked record, opens the account it names,
 * runs the query and prints the returned records. The flags are all checked before a password is
 * read or an account object is made, so a mistyped command costs no login. Futures accounts log in
 * with a broker and a password and have their own query function, while stock and margin accounts
 * share another and are reached through a port on this machine. Both paths yield the same list
 * type, so one printer serves them.
 */
#include "apps/corvanta/account.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/tradeapi/api/dealforward.hpp"
#include "corvanta/mod/tradeapi/api/dealmargin.hpp"
#include "host/error.hpp"
#include "host/number.hpp"
#include "host/terminal.hpp"

namespace corvanta::app {
namespace {

using mod::tradeapi::api::DealForward;
using mod::tradeapi::api::DealMargin;
using mod::tradeapi::api::NameDict;
using mod::tradeapi::api::Records;
using mod::tradeapi::api::TradeAPI;
using mod::tradeapi::api::TraderRPC;

struct AccountCommand {
  std::string api;
  std::string account;
  std::string broker;
  std::string query;
  int port = 9999;
  // Tells a typed --port 9999 from the default of the same value; only the typed one is refused
  // for a futures account.
  bool port_given = false;
};

bool known_query(const AccountCommand& command) {
  const std::vector<std::string> local{"funds", "positions", "trades", "orders", "instructions", "stocks"};
  const std::vector<std::string> futures{"funds", "positions", "trades", "orders", "transfers"};
  // Stock and margin share the local list, so "stocks" passes here for a stock account too;
  // account_flags refuses that pair afterwards.
  const auto& queries = command.api == "futures" ? futures : local;
  return std::find(queries.begin(), queries.end(), command.query) != queries.end();
}

void check_futures_flags(const AccountCommand& command) {
  if (command.api != "futures") {
    if (!command.broker.empty())
      throw host::ValueError("corvanta account: --broker names a futures broker (--api futures)");
    return;
  }
  if (command.broker.empty()) throw host::ValueError("corvanta account: --broker NAME is required with --api futures");
  if (command.port_given) {
    throw host::ValueError(
        "corvanta account: --port reaches the local trading client; a futures account's gateway comes from its broker");
  }
}

AccountCommand account_flags(int argc, char** argv) {
  AccountCommand command;
  // The first two arguments are the program and the command, so the flags begin at index 2.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // A flag in last place has no value, matches none of the flag branches and ends in the error
    // below, as a second query word does.
    bool has_value = i + 1 < argc;
    if (arg == "--api" && has_value) {
      command.api = argv[++i];
    } else if (arg == "--account" && has_value) {
      command.account = argv[++i];
    } else if (arg == "--broker" && has_value) {
      command.broker = argv[++i];
    } else if (arg == "--port" && has_value) {
      command.port = static_cast<int>(host::py_int(argv[++i]));
      command.port_given = true;
    } else if (arg.starts_with("--") || !command.query.empty()) {
      throw host::ValueError("corvanta account: unknown or incomplete argument '{}'", arg);
    } else {
      command.query = arg;
    }
  }
  // Checked first because the later checks choose their rules by it; a command without --api fails
  // here with an empty name.
  if (command.api != "stock" && command.api != "margin" && command.api != "futures") {
    throw host::ValueError("corvanta account: --api is stock, margin or futures, not '{}'", command.api);
  }
  if (command.account.empty()) throw host::ValueError("corvanta account: --account ID is required");
  if (command.port < 1 || command.port > 65535) {
    throw host::ValueError("corvanta account: --port is from 1 to 65535, not {}", command.port);
  }
  check_futures_flags(command);
  if (!known_query(command)) {
    throw host::ValueError("corvanta account: the query is {}, not '{}'",
                           command.api == "futures" ? "funds, positions, trades, orders or transfers"
                                                    : "funds, positions, trades, orders, instructions or stocks",
                           command.query);
  }
  if (command.query == "stocks" && command.api != "margin") {
    throw host::ValueError("corvanta account: stocks lists the securities of a margin account (--api margin)");
  }
  return command;
}

Records position_records(mod::tradeapi::sdk::TradeAccount& api) {
  Records records;
  // The symbol that keys each position is dropped, so the table shows only what the record itself
  // holds.
  for (const auto& [symbol, record] : api.positions()) records.push_back(record);
  return records;
}

Records run_query(TradeAPI& api, const std::string& query) {
  if (query == "funds") return {api.portfolio()};
  if (query == "positions") return position_records(api);
  if (query == "trades") return api.get_tradelogs();
  if (query == "orders") return *api.secondary_orders({.sleep_on_limit = true});
  if (query == "instructions") return api.get_orders();
  // Reached for "stocks" alone, which account_flags admits only with --api margin, so the object
  // is a DealMargin; a new query name needs its own line above, or it would land here.
  return dynamic_cast<DealMargin&>(api).get_stocks();
}

Records run_futures_query(DealForward& api, const std::string& query) {
  if (query == "funds") return {api.portfolio()};
  if (query == "positions") return position_records(api);
  if (query == "trades") return api.get_tradelogs();
  if (query == "orders") return api.get_orders();
  // The remaining name is "transfers", as known_query has let through no other.
  return api.get_transfers();
}

// Tab-separated: every field name in the order the records first give it, then one line
// per record, empty where a record lacks a field (a long-only futures position has no
// short_ fields).
void print_table(const Records& records) {
  if (records.empty()) {
    std::puts("(no records)");
    return;
  }
  std::vector<std::string> keys;
  for (const NameDict& record : records) {
    for (const std::string& key : record.keys()) {
      // The linear search keeps the columns in first-seen order: records with keys a, b and then
      // b, c give the header a, b, c, and the second record's line starts with a tab for its empty
      // a.
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
  }
  std::string out;
  for (const std::string& key : keys) out += (out.empty() ? "" : "\t") + key;
  out += "\n";
  for (const NameDict& record : records) {
    std::string line;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) line += "\t";
      if (record.contains(keys[i])) line += record[keys[i]].py_str();
    }
    out += line + "\n";
  }
  std::fputs(out.c_str(), stdout);
}

// The trading password from standard input: typed without echo at a terminal, else the
// first line. It is handed to the login and kept nowhere.
std::string read_password() {
  std::string password = host::read_hidden_line("trading password: ");
  if (password.empty()) throw host::ValueError("corvanta account: no trading password on standard input");
  return password;
}

}  // namespace

int account(int argc, char** argv) {
  const AccountCommand command = account_flags(argc, argv);
  if (command.api == "futures") {
    // The password goes straight from the prompt into the constructor as a temporary, so no local
    // variable here holds it while the query runs.
    DealForward api(command.broker, command.account, read_password());
    print_table(run_futures_query(api, command.query));
    return 0;
  }
  // Set before an account object exists, since those below are given only the account ID and no
  // port. The port is captured by value, so the function does not depend on this call's variables.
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
