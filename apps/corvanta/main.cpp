// The command-line program: `corvanta backtest` runs a strategy over the local store from
// a YAML run configuration and flags, prints a summary and writes the results;
// `corvanta sample-store` writes a sample store to try it on.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvanta/mod/analyser/report.hpp"
#include "corvanta/mod/zentro/setting.hpp"
#include "drawing.hpp"
#include "host/error.hpp"
#include "host/file.hpp"
#include "host/path_name.hpp"
#include "host/yaml.hpp"
#include "ma_cross.hpp"
#include "run/report.hpp"
#include "run/result_tables.hpp"
#include "run/system_mods.hpp"
#include "sample_store.hpp"
#include "ztquant/config.hpp"
#include "ztquant/strategy_loader.hpp"

// The text renderer's font configuration keeps process-lifetime caches that the leak
// checker of sanitized builds would report on exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace {

using corvanta::app::write_sample_store;

constexpr const char* kUsage =
    "usage: corvanta backtest [-c CONFIG.yml] [--store-home DIR] [--strategy NAME|LIBRARY.so]\n"
    "                         [--start YYYY-MM-DD] [--end YYYY-MM-DD] [--cash AMOUNT] [--benchmark CODE]\n"
    "                         [--frequency 1d|1m] [--fill close|next_open] [--output DIR]\n"
    "                         [--no-report] [--no-chart]\n"
    "       corvanta sample-store [--store-home DIR] [--stocks N] [--days N]\n";

// Whether the progress bar stands on the terminal's last line unfinished: a line printed
// after it starts on a line of its own.
bool progress_open = false;

// The options that take no value.
const std::set<std::string> kSwitches{"--no-report", "--no-chart"};

// Whether the command line asks for the usage: "help", or -h or --help where a command or
// an option stands (never as an option's value: `--output --help` names a folder).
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

// "--name value" pairs after the command, and the `switches` alone (kept with an empty
// value); a flag outside both or an option without a value is an error.
std::map<std::string, std::string> parse_flags(int argc, char** argv, const std::vector<std::string>& known,
                                               const std::set<std::string>& switches = {}) {
  std::map<std::string, std::string> flags;
  for (int i = 2; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "-c") name = "--config";
    if (switches.count(name)) {
      flags[name.substr(2)] = "";
      continue;
    }
    if (std::find(known.begin(), known.end(), name) == known.end()) throw host::ValueError("unknown option {}", name);
    if (i + 1 >= argc) throw host::ValueError("option {} needs a value", name);
    flags[name.substr(2)] = argv[++i];
  }
  return flags;
}

// Points the settings at `home` (its .ztquant folder holds the store) for this process.
std::optional<corvanta::mod::zentro::SettingOverride> use_store_home(
    const std::map<std::string, std::string>& flags, std::optional<corvanta::mod::zentro::Setting>& setting) {
  auto found = flags.find("store-home");
  if (found == flags.end()) return std::nullopt;
  std::string home = std::filesystem::absolute(found->second).string();
  setting.emplace([home](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return home;
    return std::nullopt;
  });
  return std::make_optional<corvanta::mod::zentro::SettingOverride>(*setting);
}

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

double positive_amount(const std::string& text, const char* flag) {
  size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // std::stod also reads hexadecimal numbers ("0x10" is 16): an amount is written in decimals.
  const bool hexadecimal = text.find_first_of("xX") != std::string::npos;
  if (used != text.size() || hexadecimal || !std::isfinite(value) || value <= 0)
    throw host::ValueError("--{} needs a positive amount, not '{}'", flag, text);
  return value;
}

int sample_store(int argc, char** argv) {
  auto flags = parse_flags(argc, argv, {"--store-home", "--stocks", "--days"});
  std::optional<corvanta::mod::zentro::Setting> setting;
  auto in_force = use_store_home(flags, setting);
  corvanta::app::SampleStoreOptions options;
  if (flags.count("stocks")) options.stocks = positive_count(flags["stocks"], "stocks");
  if (flags.count("days")) options.days = positive_count(flags["days"], "days");
  const auto& paths = corvanta::mod::zentro::setting();
  std::string root = paths.INFO_PATH + "/stock";
  write_sample_store(root, paths.DATA_PATH, options);
  std::printf("sample store written: %s (bars under %s)\n", root.c_str(), paths.DATA_PATH.c_str());
  return 0;
}

// The result's tree holds a dict for every fill and every day, and the program ends once
// it is written: the system takes the memory back at once, where freeing the tree node
// by node takes some milliseconds. Kept reachable, so that a leak checker passes it by.
void keep_until_exit(host::Value result) {
  static auto* kept = new std::vector<host::Value>();
  kept->push_back(std::move(result));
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

host::Value run_config(std::map<std::string, std::string>& flags) {
  host::Value config = host::Dict{};
  if (flags.count("config")) {
    config = host::yaml_load(host::read_file(flags["config"]), flags["config"]);
    if (!config.is_dict()) throw host::ValueError("{} holds no mapping of configuration sections", flags["config"]);
    check_config_tree(config, flags["config"]);
  }
  host::Value overrides = host::Dict{{"base", host::Dict{}}};
  host::Value& base = overrides["base"];
  if (flags.count("start")) base["start_date"] = host::Value(flags["start"]);
  if (flags.count("end")) base["end_date"] = host::Value(flags["end"]);
  if (flags.count("benchmark")) base["benchmark"] = host::Value(flags["benchmark"]);
  if (flags.count("frequency")) base["frequency"] = host::Value(flags["frequency"]);
  if (flags.count("cash"))
    base["accounts"] = host::Dict{{"stock", host::Value(positive_amount(flags["cash"], "cash"))}};
  if (flags.count("fill")) {
    const std::string& fill = flags["fill"];
    if (fill != "close" && fill != "next_open") throw host::ValueError("--fill is close or next_open, not '{}'", fill);
    overrides["mod"] = host::Dict{
        {"simulation", host::Dict{{"matching_type", host::Value(fill == "close" ? "current_bar" : "next_bar")}}}};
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
  return parsed;
}

// The chart of `strategy` in the output folder, if there is one.
void remove_chart(const std::string& output, const std::string& strategy) {
  const std::string name = corvanta::run::strategy_name(strategy);
  if (host::is_plain_name(name)) std::filesystem::remove(std::filesystem::path(output) / (name + ".png"));
}

// The report files of `strategy` that an earlier run left in the output folder, and their
// folder once it is empty: a run that makes no report leaves none that is not its own.
void remove_report(const std::string& output, const std::string& strategy) {
  const std::string name = corvanta::run::strategy_name(strategy);
  if (!host::is_plain_name(name)) return;
  const std::filesystem::path folder = std::filesystem::path(output) / name;
  // A file of the user's by that name is no report.
  std::error_code kept;
  if (!std::filesystem::is_directory(folder, kept)) return;
  std::filesystem::remove(folder / "summary.csv");
  std::filesystem::remove(folder / "report.xlsx");
  for (std::string_view table : corvanta::mod::analyser::kReportTables) {
    std::filesystem::remove(folder / (std::string(table) + ".csv"));
  }
  if (std::filesystem::is_empty(folder, kept)) std::filesystem::remove(folder, kept);
}

// The report goes into a folder named after the strategy, beside the run's own files: a
// strategy named as one of them, or as a file already in the output folder, would fail
// the report after the run.
void check_report_folder(const std::string& output, const std::string& strategy) {
  const std::string name = corvanta::run::strategy_name(strategy);
  for (const char* file : corvanta::run::kOutputFiles) {
    if (name == file) {
      throw host::ValueError(
          "the strategy {} is named as the run's file {}, beside which its report folder goes: "
          "rename it or give --no-report",
          strategy, file);
    }
  }
  const std::filesystem::path folder = std::filesystem::path(output) / name;
  std::error_code failure;
  if (std::filesystem::exists(std::filesystem::symlink_status(folder, failure)) &&
      !std::filesystem::is_directory(folder, failure)) {
    throw host::ValueError("the report folder {} of the strategy {} is not a folder: move it or give --no-report",
                           folder.string(), strategy);
  }
}

// The output folder must be one the run can write into, or one it can make: found out
// before the run rather than after it.
void check_output(const std::string& output) {
  namespace fs = std::filesystem;
  if (output.empty()) throw host::ValueError("--output needs a folder, not an empty text");
  fs::path existing = fs::absolute(output);
  std::error_code failure;
  // A link is where the folder would be made, whether or not it leads to one.
  while (fs::symlink_status(existing, failure).type() == fs::file_type::not_found && existing.has_relative_path()) {
    existing = existing.parent_path();
  }
  if (!fs::is_directory(existing, failure)) {
    throw host::ValueError("--output {}: {} is not a folder", output, existing.string());
  }
  if (::access(existing.c_str(), W_OK | X_OK) != 0) {
    throw host::ValueError("--output {}: the folder {} is not writable", output, existing.string());
  }
}

int backtest(int argc, char** argv) {
  auto flags = parse_flags(argc, argv,
                           {"--config", "--store-home", "--strategy", "--start", "--end", "--cash", "--benchmark",
                            "--frequency", "--fill", "--output"},
                           kSwitches);
  std::optional<corvanta::mod::zentro::Setting> setting;
  auto in_force = use_store_home(flags, setting);
  host::Value config = run_config(flags);
  if (flags.count("strategy") && flags["strategy"].empty()) {
    throw host::ValueError("--strategy needs a strategy name or a library's path, not an empty text");
  }
  std::string strategy = flags.count("strategy") ? flags["strategy"] : "";
  if (strategy.empty()) {
    const host::Value& named = config.at("base").at("source_code");
    if (!named.is_none() && !named.is_str()) {
      throw host::ValueError("base.source_code must be a strategy name or a library's path, not {}", named.py_repr());
    }
    strategy = named.is_str() ? named.as_str() : "ma_cross";
  }
  std::string root = corvanta::mod::zentro::setting().INFO_PATH + "/stock";
  if (!std::filesystem::exists(root + "/instruments.pk")) {
    throw host::ValueError("no store at {}: write one with `corvanta sample-store` or give --store-home", root);
  }
  std::string output = flags.count("output") ? flags["output"] : "corvanta-output";
  check_output(output);
  if (!flags.count("no-report")) check_report_folder(output, strategy);
  const bool drawing = !flags.count("no-report") || !flags.count("no-chart");
  if (drawing) corvanta::app::load_drawing();
  bool terminal = ::isatty(STDERR_FILENO) != 0;
  auto started = std::chrono::steady_clock::now();
  corvanta::run::Backtest run = corvanta::run::run_backtest(config, strategy, [terminal](size_t done, size_t total) {
    if (!terminal || total == 0 || (done % 20 != 0 && done != total)) return;
    int width = 40;
    int filled = static_cast<int>(width * done / total);
    std::fprintf(stderr, "\r[%s%s] %zu/%zu days", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), done, total);
    progress_open = done != total;
    if (done == total) std::fputc('\n', stderr);
  });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The report measures against the benchmark the run followed, which the strategy may
  // have named in its init.
  if (run.benchmark) config["base"]["benchmark"] = host::Value(*run.benchmark);
  const host::Value& result = run.result;
  corvanta::run::Report report =
      corvanta::run::make_report(result, std::move(run.benchmark_unit_values), config, seconds);
  std::cout << report.text;
  corvanta::run::write_outputs(output, report, result);
  if (drawing) {
    ztquant::ResultDict tables = corvanta::run::result_tables(result, report, strategy);
    if (!flags.count("no-report")) corvanta::app::write_report(tables, output);
    // A run of no trading days has no curve to draw, and a chart an earlier run left in
    // the folder is not this run's.
    bool drawable = !result.at("portfolio").as_list().empty();
    if (!flags.count("no-chart")) {
      if (drawable) {
        corvanta::app::draw_chart(tables, output);
      } else {
        remove_chart(output, strategy);
      }
    }
  }
  // What the run was asked not to make is not left there from an earlier run either.
  if (flags.count("no-report")) remove_report(output, strategy);
  if (flags.count("no-chart")) remove_chart(output, strategy);
  keep_until_exit(std::move(run.result));
  std::cout << "results written to " << output << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks of 1 MiB and more come from the system and go back to it when freed; smaller
  // ones, the tables and the decoder's scratch blocks among them, are reused from the
  // heaps rather than mapped and unmapped each time. Left to itself the allocator raises
  // that bound whenever a mapped block is freed, up to 32 MiB, and large read buffers
  // then stay in its heaps: some 20 MB of a run's peak.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  if (asks_for_help(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2 || (std::string(argv[1]) != "backtest" && std::string(argv[1]) != "sample-store")) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    corvanta::run::register_system_mods();
    ztquant::StrategyRegistry::instance().add(
        "ma_cross", [] { return std::make_unique<corvanta::examples::MovingAverageCross>(); });
    return std::string(argv[1]) == "backtest" ? backtest(argc, argv) : sample_store(argc, argv);
  } catch (const std::exception& error) {
    if (progress_open) std::fputc('\n', stderr);
    std::fprintf(stderr, "corvanta: error: %s\n", error.what());
    return 1;
  } catch (...) {
    if (progress_open) std::fputc('\n', stderr);
    std::fputs("corvanta: error: an exception that is no std::exception\n", stderr);
    return 1;
  }
}
