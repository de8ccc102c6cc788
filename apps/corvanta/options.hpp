// The command line's options: its usage, each command's flags, and what they set (the
// store home, the sample store's size, a backtest's configuration and strategy).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/corvanta/sample_store.hpp"
#include "corvanta/mod/zentro/setting.hpp"
#include "host/value.hpp"

namespace corvanta::app {

inline constexpr const char* kUsage =
    "usage: corvanta backtest [-c CONFIG.yml] [--store-home DIR] [--strategy NAME|LIBRARY.so]\n"
    "                         [--start YYYY-MM-DD] [--end YYYY-MM-DD] [--cash AMOUNT] [--benchmark CODE]\n"
    "                         [--frequency 1d|1m] [--fill close|next_open] [--stock-t1 on|off]\n"
    "                         [--commission-multiplier X] [--min-commission AMOUNT] [--tax-multiplier X]\n"
    "                         [--log-level verbose|debug|info|warning|error]\n"
    "                         [--output DIR] [--no-report] [--no-chart]\n"
    "       corvanta paper --state DIR [--store-home DIR] [--strategy NAME|LIBRARY.so]\n"
    "                      [--market STOCK|FUTURES|STKFUS] [--frequency DAILY|MINUTE] [--cash AMOUNT]\n"
    "                      [--benchmark CODE] (--at \"YYYY-MM-DD HH:MM\" [--at ...] | --show)\n"
    "       corvanta realtime run --name NAME [--strategy NAME|LIBRARY.so] [--market STOCK|FUTURES|STKFUS|FUND]\n"
    "                             [--frequency DAILY|MINUTE] [--cash AMOUNT] [--benchmark CODE]\n"
    "                             [--recover true|false|today|now|DATETIME] [--no-signal-mode] [--dry-run]\n"
    "                             [--store-home DIR] [--replay YYYY-MM-DD]\n"
    "                             [--trade-api stock|margin --account ID [--port N]]\n"
    "       corvanta realtime stats --name NAME [--code CODE] [--exclude-init] [--chart FILE.png]\n"
    "                               [--cash AMOUNT] [--store-home DIR]\n"
    "       corvanta sample-store [--store-home DIR] [--stocks N] [--days N]\n"
    "       corvanta research FUNCTION [--store-home DIR] [--PARAMETER VALUE ...]\n"
    "         FUNCTION: get_price_future, get_futures_dominate, get_futures_info, get_future_code,\n"
    "         get_all_securities, get_dividend_information, get_option_code, get_tick, get_price_stock,\n"
    "         get_candle_stick_future;\n"
    "         parameters by their names (--symbol_list A,B --fre_step 1d); a comma makes a list\n"
    "       corvanta account --api stock|margin --account ID [--port N]\n"
    "                        funds|positions|trades|orders|instructions|stocks\n"
    "       corvanta account --api futures --broker NAME --account ID funds|positions|trades|orders|transfers\n"
    "                        (the trading password is read from standard input)\n";

// A command's flags by name without the dashes ("store-home"), each with its value; a
// switch (--no-report) with an empty one.
using Flags = std::map<std::string, std::string>;

// Whether the command line asks for the usage: "help", or -h or --help where a command or
// an option stands (never as an option's value: `--output --help` names a folder).
bool asks_for_help(int argc, char** argv);

// Refuses `name`, an option outside the command's `known` options and `switches`, with a
// ValueError naming it and the nearest of them when one is near.
[[noreturn]] void refuse_option(const std::string& name, const std::vector<std::string>& known,
                                const std::set<std::string>& switches = {});

// The flags after the command; a flag the command does not know or an option without a
// value is a ValueError.
// "--name value" pairs from argv[first] on, and the `switches` alone (kept with an empty
// value); a flag outside both or an option without a value is an error. "-c" stands for
// "--config" where that is one of the `known` options.
Flags parse_flags(int argc, char** argv, const std::vector<std::string>& known,
                  const std::set<std::string>& switches = {}, int first = 2);

Flags backtest_flags(int argc, char** argv);
Flags sample_store_flags(int argc, char** argv);

// Points the settings at --store-home (its .ztquant folder holds the store) while the
// override lives, `setting` holding what it points at; nothing without the flag.
std::optional<mod::zentro::SettingOverride> use_store_home(const Flags& flags,
                                                           std::optional<mod::zentro::Setting>& setting);

// Refuses a command over a settings root whose store is missing, naming the --store-home
// given or else the store's path, and how to write one.
void check_store(const Flags& flags);

// The folder of --`flag` must be one a run can write into, or one it can make: found out
// before the run rather than after it. Anything else is a ValueError naming the flag.
void check_writable_folder(const char* flag, const std::string& folder);

// The positive amount `text` writes, or a ValueError naming --`flag`.
double positive_amount(const std::string& text, const char* flag);

// The sample store that --stocks and --days ask for.
SampleStoreOptions sample_store_options(const Flags& flags);

// The run's configuration: the file of --config, the flags over it, parsed.
host::Value run_config(const Flags& flags);
// The strategy to run: --strategy, else the configuration's base.source_code, else ma_cross.
std::string strategy_of(const Flags& flags, const host::Value& config);

}  // namespace corvanta::app
