#include "apps/corvanta/options.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "host/error.hpp"
#include "host/nearest_name.hpp"
#include "host/timestamp.hpp"
#include "host/yaml.hpp"
#include "run/backtest_mods.hpp"
#include "ztquant/config.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::app {
namespace {

// The options that take no value.
const std::set<std::string> kSwitches{"--no-report", "--no-chart"};
// The options of the run's period, and the keys they set.
constexpr std::pair<const char*, const char*> kPeriodOptions[] = {{"start", "start_date"}, {"end", "end_date"}};

// A date of the period as an option gives it, judged as the key's text would be and
// refused naming the option.
host::Timestamp date_option(const std::string& text, const char* option) {
  try {
    return ztquant::config_text_time(text);
  } catch (const host::Error& error) {
    throw host::ValueError("--{} needs a date like 2020-01-02, not '{}': {}", option, text, error.what());
  }
}

// The period's options into `base`, refused naming the options: a bad date, and an end
// before the start.
void period_options(const Flags& flags, host::Value& base) {
  std::optional<host::Timestamp> given[2];
  for (size_t i = 0; i < 2; ++i) {
    const auto& [option, key] = kPeriodOptions[i];
    if (!flags.count(option)) continue;
    given[i] = date_option(flags.at(option), option);
    base[key] = host::Value(flags.at(option));
  }
  if (given[0] && given[1] && *given[1] < *given[0]) {
    throw host::ValueError("--end {} is before --start {}", flags.at("end"), flags.at("start"));
  }
}

// A period that neither the options nor the configuration give is asked for by its
// options, after the configuration's keys are judged: a misspelt key is told as such.
void check_period_given(const host::Value& parsed) {
  corvanta::run::check_backtest_keys(parsed);
  std::vector<std::string> options;
  std::vector<std::string> keys;
  for (const auto& [option, key] : kPeriodOptions) {
    if (!parsed.at("base").at(key).is_none()) continue;
    options.push_back(fmt::format("--{}", option));
    keys.push_back(fmt::format("base.{}", key));
  }
  if (options.empty()) return;
  throw host::ValueError("a backtest needs its period: give {} (or {} in the configuration)",
                         fmt::join(options, " and "), fmt::join(keys, " and "));
}

}  // namespace

void refuse_option(const std::string& name, const std::vector<std::string>& known,
                   const std::set<std::string>& switches) {
  std::vector<std::string> names = known;
  names.insert(names.end(), switches.begin(), switches.end());
  if (const std::string* nearest = host::nearest_name(name, names)) {
    throw host::ValueError("unknown option {}; the nearest known one is {}", name, *nearest);
  }
  throw host::ValueError("unknown option {}", name);
}

Flags parse_flags(int argc, char** argv, const std::vector<std::string>& known, const std::set<std::string>& switches,
                  int first) {
  const bool takes_config = std::find(known.begin(), known.end(), "--config") != known.end();
  Flags flags;
  for (int i = first; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "-c" && takes_config) name = "--config";
    if (switches.count(name)) {
      flags[name.substr(2)] = "";
      continue;
    }
    if (std::find(known.begin(), known.end(), name) == known.end()) refuse_option(name, known, switches);
    if (i + 1 >= argc) throw host::ValueError("option {} needs a value", name);
    flags[name.substr(2)] = argv[++i];
  }
  return flags;
}

namespace {

int positive_count(const std::string& text, const char* flag) {
  size_t used = 0;
  long long value = 0;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || value < 1 || value > std::numeric_limits<int>::max())
    throw host::ValueError("--{} needs a positive whole number up to {}, not '{}'", flag,
                           std::numeric_limits<int>::max(), text);
  return static_cast<int>(value);
}

// The finite number that `text` writes in decimals, none for any other text.
std::optional<double> decimal_number(const std::string& text) {
  size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // std::stod also reads hexadecimal numbers ("0x10" is 16).
  const bool hexadecimal = text.find_first_of("xX") != std::string::npos;
  if (used != text.size() || hexadecimal || !std::isfinite(value)) return std::nullopt;
  return value;
}

double non_negative_number(const std::string& text, const char* flag) {
  const std::optional<double> value = decimal_number(text);
  if (!value || *value < 0) throw host::ValueError("--{} needs a number of 0 or more, not '{}'", flag, text);
  return *value;
}

// The settings of the mod `name` among the flags' mod settings, made empty at first use.
host::Value& mod_section(host::Value& mods, const char* name) {
  if (!mods.contains(name)) mods[name] = host::Dict{};
  return mods[name];
}

// The flags' stock costs, under the keys of mod.sys_transaction_cost they are named after.
void add_cost_flags(const Flags& flags, host::Value& mods) {
  for (const char* flag : {"commission-multiplier", "min-commission", "tax-multiplier"}) {
    if (!flags.count(flag)) continue;
    std::string key = flag;
    std::replace(key.begin(), key.end(), '-', '_');
    mod_section(mods, "sys_transaction_cost")[key] = host::Value(non_negative_number(flags.at(flag), flag));
  }
}

// The mods' settings that the flags give: the matching (--fill), the T+1 rule (--stock-t1)
// and the stock costs.
host::Value mod_flags(const Flags& flags) {
  host::Value mods = host::Dict{};
  if (flags.count("fill")) {
    const std::string& fill = flags.at("fill");
    if (fill != "close" && fill != "next_open") throw host::ValueError("--fill is close or next_open, not '{}'", fill);
    mod_section(mods, "simulation")["matching_type"] = host::Value(fill == "close" ? "current_bar" : "next_bar");
  }
  if (flags.count("stock-t1")) {
    const std::string& t1 = flags.at("stock-t1");
    if (t1 != "on" && t1 != "off") throw host::ValueError("--stock-t1 is on or off, not '{}'", t1);
    mod_section(mods, "simulation")["stock_t1"] = host::Value(t1 == "on");
  }
  add_cost_flags(flags, mods);
  return mods;
}

// --cash sets the stock account's cash as "stock": a "STOCK" entry of the configuration,
// which names the same account, goes, or the two would name it twice.
void drop_stock_account(host::Value& accounts) {
  if (accounts.is_dict()) accounts.as_dict().erase("STOCK");
}

// The run's settings are named by texts and hold values the run can read: a key of
// another type (`1:`, `2014-01-01:`) or a value no Value holds (an integer beyond 64 bits,
// a far date) is refused here, named by its place in the file.
void check_config_tree(const host::Value& value, const std::string& file, const std::string& place = "") {
  const std::string where = place.empty() ? file : fmt::format("{}: {}", file, place);
  if (host::is_stand_in(value)) host::check_no_stand_in(value, where);
  if (value.is_list()) {
    for (const host::Value& item : value.as_list()) check_config_tree(item, file, place);
  } else if (value.is_dict()) {
    for (const auto& [key, item] : value.as_dict()) {
      if (host::is_stand_in(host::Value(key))) {
        throw host::ValueError("{}: the key {} is not a text", where, host::yaml_key_value(key).py_repr());
      }
      check_config_tree(item, file, place.empty() ? key : place + "." + key);
    }
  }
}

}  // namespace

double positive_amount(const std::string& text, const char* flag) {
  const std::optional<double> value = decimal_number(text);
  if (!value || *value <= 0) throw host::ValueError("--{} needs a positive amount, not '{}'", flag, text);
  return *value;
}

void check_writable_folder(const char* flag, const std::string& folder) {
  namespace fs = std::filesystem;
  if (folder.empty()) throw host::ValueError("--{} needs a folder, not an empty text", flag);
  fs::path existing = fs::absolute(folder);
  std::error_code failure;
  // A link is where the folder would be made, whether or not it leads to one.
  while (fs::symlink_status(existing, failure).type() == fs::file_type::not_found && existing.has_relative_path()) {
    existing = existing.parent_path();
  }
  if (!fs::is_directory(existing, failure)) {
    throw host::ValueError("--{} {}: {} is not a folder", flag, folder, existing.string());
  }
  if (::access(existing.c_str(), W_OK | X_OK) != 0) {
    throw host::ValueError("--{} {}: the folder {} is not writable", flag, folder, existing.string());
  }
}

bool asks_for_help(int argc, char** argv) {
  auto is_help = [](std::string_view word) { return word == "-h" || word == "--help"; };
  if (argc < 2) return false;
  if (std::string_view(argv[1]) == "help" || is_help(argv[1])) return true;
  for (int i = 2; i < argc; ++i) {
    std::string_view word = argv[i];
    if (is_help(word)) return true;
    // An option that takes a value skips it; the switches stand alone.
    if (word.starts_with("-") && !kSwitches.count(std::string(word))) ++i;
  }
  return false;
}

Flags backtest_flags(int argc, char** argv) {
  return parse_flags(
      argc, argv,
      {"--config", "--store-home", "--strategy", "--start", "--end", "--cash", "--benchmark", "--frequency", "--fill",
       "--stock-t1", "--commission-multiplier", "--min-commission", "--tax-multiplier", "--log-level", "--output"},
      kSwitches);
}

Flags sample_store_flags(int argc, char** argv) {
  return parse_flags(argc, argv, {"--store-home", "--stocks", "--days"});
}

std::optional<mod::zentro::SettingOverride> use_store_home(const Flags& flags,
                                                           std::optional<mod::zentro::Setting>& setting) {
  auto found = flags.find("store-home");
  if (found == flags.end()) return std::nullopt;
  if (found->second.empty()) throw host::ValueError("--store-home needs a folder, not an empty text");
  std::string home = std::filesystem::absolute(found->second).string();
  setting.emplace([home](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return home;
    return std::nullopt;
  });
  return std::make_optional<mod::zentro::SettingOverride>(*setting);
}

void check_store(const Flags& flags) {
  const std::string root = mod::zentro::setting().INFO_PATH + "/stock";
  if (std::filesystem::exists(root + "/instruments.pk")) return;
  if (flags.count("store-home")) {
    const std::string& home = flags.at("store-home");
    throw host::ValueError(
        "--store-home {} holds no store (no {}): write one with `corvanta sample-store --store-home {}`", home, root,
        home);
  }
  throw host::ValueError("no store at {}: write one with `corvanta sample-store` or give --store-home", root);
}

SampleStoreOptions sample_store_options(const Flags& flags) {
  SampleStoreOptions options;
  if (flags.count("stocks")) options.stocks = positive_count(flags.at("stocks"), "stocks");
  if (flags.count("days")) options.days = positive_count(flags.at("days"), "days");
  return options;
}

host::Value run_config(const Flags& flags) {
  host::Value config = host::Dict{};
  if (flags.count("config")) {
    const std::string& file = flags.at("config");
    config = host::yaml_load(ztquant::read_config_file(file), file);
    if (!config.is_dict()) throw host::ValueError("{} holds no mapping of configuration sections", file);
    check_config_tree(config, file);
  }
  host::Value overrides = host::Dict{{"base", host::Dict{}}};
  host::Value& base = overrides["base"];
  period_options(flags, base);
  if (flags.count("benchmark")) base["benchmark"] = host::Value(flags.at("benchmark"));
  if (flags.count("frequency")) base["frequency"] = host::Value(flags.at("frequency"));
  if (flags.count("cash"))
    base["accounts"] = host::Dict{{"stock", host::Value(positive_amount(flags.at("cash"), "cash"))}};
  overrides["mod"] = mod_flags(flags);
  if (flags.count("log-level")) {
    const std::string& level = flags.at("log-level");
    if (!ztquant::log_level_named(level)) {
      throw host::ValueError("--log-level is {}, not '{}'", ztquant::kLogLevelNames, level);
    }
    overrides["extra"] = host::Dict{{"log_level", host::Value(level)}};
  }
  host::Value parsed = ztquant::parse_config(config);
  if (flags.count("cash")) drop_stock_account(parsed["base"]["accounts"]);
  ztquant::deep_update(overrides, parsed);
  const host::Value& accounts = parsed.at("base").at("accounts");
  if (!accounts.is_dict()) {
    throw host::ValueError("base.accounts must be a map of account type to starting cash, not {}", accounts.py_repr());
  }
  if (accounts.as_dict().empty()) {
    parsed["base"]["accounts"] = host::Dict{{"stock", host::Value(1000000.0)}};
  }
  check_period_given(parsed);
  return parsed;
}

std::string strategy_of(const Flags& flags, const host::Value& config) {
  auto given = flags.find("strategy");
  if (given != flags.end()) {
    if (given->second.empty()) {
      throw host::ValueError("--strategy needs a strategy name or a library's path, not an empty text");
    }
    return given->second;
  }
  const host::Value& named = config.at("base").at("source_code");
  if (!named.is_none() && !named.is_str()) {
    throw host::ValueError("base.source_code must be a strategy name or a library's path, not {}", named.py_repr());
  }
  return named.is_str() ? named.as_str() : "ma_cross";
}

}  // namespace corvanta::app
