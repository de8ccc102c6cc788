// The command-line program: `corvanta backtest` runs a strategy over the local store from
// a YAML run configuration and flags, prints a summary and writes the results;
// `corvanta paper` trades a paper account one moment at a time; `corvanta realtime run`
// runs a strategy's real-time day, one run per trigger; `corvanta research` calls one
// function of the research data API over the store and prints its answer; `corvanta
// account` reads a trading account through the local trading client or the broker gateway;
// `corvanta sample-store` writes a sample store to try them on.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "apps/corvanta/account.hpp"
#include "apps/corvanta/drawing.hpp"
#include "apps/corvanta/options.hpp"
#include "apps/corvanta/paper.hpp"
#include "apps/corvanta/realtime.hpp"
#include "apps/corvanta/research.hpp"
#include "apps/corvanta/sample_store.hpp"
#include "corvanta/mod/analyser/report.hpp"
#include "corvanta/mod/zentro/setting.hpp"
#include "examples/strategies/example_strategies.hpp"
#include "host/error.hpp"
#include "host/file.hpp"
#include "host/nearest_name.hpp"
#include "host/path_name.hpp"
#include "run/backtest_mods.hpp"
#include "run/gateway_link.hpp"
#include "run/rejection_summary.hpp"
#include "run/report.hpp"
#include "run/result_tables.hpp"
#include "run/system_mods.hpp"
#include "ztquant/log_tofile.hpp"
#include "ztquant/logger.hpp"
#include "ztquant/result_dict.hpp"

// The text renderer's font configuration keeps process-lifetime caches that the leak
// checker of sanitized builds would report on exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace {

// Whether the progress bar stands on the terminal's last line unfinished: a line printed
// after it starts on a line of its own.
bool progress_open = false;

// The run's log file in the output folder, beside its result files.
constexpr const char* kRunLog = "run.log";
// The refusals the terminal shows beside the summary; rejections.csv holds them all.
constexpr size_t kShownRejections = 3;
// The log lines a failed run shows before its error; its log file holds them all.
constexpr size_t kShownLogLines = 10;

int sample_store(int argc, char** argv) {
  const corvanta::app::Flags flags = corvanta::app::sample_store_flags(argc, argv);
  if (flags.count("store-home")) corvanta::app::check_writable_folder("store-home", flags.at("store-home"));
  std::optional<corvanta::mod::zentro::Setting> setting;
  auto in_force = corvanta::app::use_store_home(flags, setting);
  const corvanta::app::SampleStoreOptions options = corvanta::app::sample_store_options(flags);
  const auto& paths = corvanta::mod::zentro::setting();
  std::string root = paths.INFO_PATH + "/stock";
  corvanta::app::write_sample_store(root, paths.DATA_PATH, options);
  std::printf("sample store written: %s (bars under %s)\n", root.c_str(), paths.DATA_PATH.c_str());
  return 0;
}

int research(int argc, char** argv) {
  if (argc < 3 || std::string_view(argv[2]).starts_with("-")) {
    throw host::ValueError("research needs a function: one of {}",
                           fmt::join(corvanta::app::research_functions(), ", "));
  }
  corvanta::app::Flags flags;
  std::vector<std::string> arguments;
  for (int i = 3; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--store-home" && i + 1 < argc) {
      flags["store-home"] = argv[++i];
    } else {
      arguments.emplace_back(argv[i]);
    }
  }
  std::optional<corvanta::mod::zentro::Setting> setting;
  auto in_force = corvanta::app::use_store_home(flags, setting);
  corvanta::app::check_store(flags);
  std::fputs(corvanta::app::run_research(argv[2], arguments).c_str(), stdout);
  return 0;
}

// The result's tree holds a dict for every fill and every day, and the program ends once
// it is written: the system takes the memory back at once, where freeing the tree node
// by node takes some milliseconds. Kept reachable, so that a leak checker passes it by.
void keep_until_exit(host::Value result) {
  static auto* kept = new std::vector<host::Value>();
  kept->push_back(std::move(result));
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
  std::vector<const char*> files(corvanta::run::kOutputFiles.begin(), corvanta::run::kOutputFiles.end());
  files.push_back(kRunLog);
  for (const char* file : files) {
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

// The report and the chart of a run, at once: they read the same tables and write
// files of their own. A chart is `drawable` unless the run had no trading day, which has
// no curve to draw; a chart an earlier run left in the folder is not this run's then.
void draw(const corvanta::app::Flags& flags, const ztquant::ResultDict& tables, const std::string& output,
          const std::string& strategy, bool drawable) {
  std::future<void> report;
  if (!flags.count("no-report")) {
    report = std::async(std::launch::async, [&] { corvanta::app::write_report(tables, output); });
  }
  try {
    if (!flags.count("no-chart")) {
      if (drawable) {
        corvanta::app::draw_chart(tables, output);
      } else {
        remove_chart(output, strategy);
      }
    }
  } catch (...) {
    // The report's failure is told first, as when it was made before the chart.
    if (report.valid()) report.get();
    throw;
  }
  if (report.valid()) report.get();
}

// Writes a run's log lines into its log file in `output`, and names the file.
std::string write_run_log(const std::string& output, const std::string& text) {
  const std::string log_file = (std::filesystem::path(output) / kRunLog).string();
  host::ReplaceOptions written_back;
  written_back.durable = false;
  host::replace_file(log_file, text, written_back);
  return log_file;
}

// The run and the files it writes, its log lines kept in `log` meanwhile.
void run_and_write(const corvanta::app::Flags& flags, host::Value& config, const std::string& strategy,
                   const std::string& output, const ztquant::RunLogLines& log) {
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
  std::cout << corvanta::run::rejection_summary(result.at("rejections").as_list(), kShownRejections,
                                                (std::filesystem::path(output) / "rejections.csv").string());
  // The run's files are written while the drawings' tables are made from the same result.
  // The report and the chart come after the files, and not at all when these fail, whose
  // failure is the one told.
  std::future<void> outputs =
      std::async(std::launch::async, [&] { corvanta::run::write_outputs(output, report, result); });
  std::optional<ztquant::ResultDict> tables;
  try {
    if (drawing) tables = corvanta::run::result_tables(result, report, strategy);
  } catch (...) {
    outputs.get();
    throw;
  }
  outputs.get();
  if (tables) draw(flags, *tables, output, strategy, !result.at("portfolio").as_list().empty());
  // What the run was asked not to make is not left there from an earlier run either.
  if (flags.count("no-report")) remove_report(output, strategy);
  if (flags.count("no-chart")) remove_chart(output, strategy);
  keep_until_exit(std::move(run.result));
  // Written last, with what the report and the chart logged too.
  const std::string log_file = write_run_log(output, log.text());
  std::cout << "log lines         " << log.count() << " in " << log_file << "\n";
}

// A failed run's log lines go to its log file too, an earlier run's results left beside
// it, and only the last few onto the terminal before its error: a run that failed after
// many refusals printed every one of them there, its error under them. A log file that
// cannot be written is told, with the same last lines. A run that failed without a line,
// as one refused before it starts, leaves the folder as it was.
void keep_failed_run_log(const std::string& output, const ztquant::RunLogLines& log) {
  const std::string text = log.text();
  if (text.empty()) return;
  std::string kept;
  try {
    std::filesystem::create_directories(output);
    kept = "in " + write_run_log(output, text);
  } catch (const std::exception& error) {
    kept = fmt::format("not written to {} ({})", (std::filesystem::path(output) / kRunLog).string(), error.what());
  }
  // Where its last lines begin, each ended by a line break.
  size_t from = text.size();
  for (size_t shown = 0; shown < kShownLogLines && from > 0; ++shown) {
    const size_t previous = from >= 2 ? text.rfind('\n', from - 2) : std::string::npos;
    from = previous == std::string::npos ? 0 : previous + 1;
  }
  const std::string last = from > 0 ? fmt::format(", the last {} lines", kShownLogLines) : "";
  std::fputs(fmt::format("log lines         {} {}{}:\n{}", log.count(), kept, last, text.substr(from)).c_str(), stderr);
}

int backtest(int argc, char** argv) {
  const corvanta::app::Flags flags = corvanta::app::backtest_flags(argc, argv);
  std::optional<corvanta::mod::zentro::Setting> setting;
  auto in_force = corvanta::app::use_store_home(flags, setting);
  host::Value config = corvanta::app::run_config(flags);
  const ztquant::LogLevel log_level = ztquant::log_level_of(config);
  const std::string strategy = corvanta::app::strategy_of(flags, config);
  corvanta::app::check_store(flags);
  const std::string output = flags.count("output") ? flags.at("output") : "corvanta-output";
  corvanta::app::check_writable_folder("output", output);
  if (!flags.count("no-report")) check_report_folder(output, strategy);
  // The run's log lines go to its log file rather than over the terminal.
  auto log = std::make_shared<ztquant::RunLogLines>();
  ztquant::set_log_sink(log);
  ztquant::set_log_level(log_level);
  try {
    run_and_write(flags, config, strategy, output, *log);
  } catch (...) {
    if (progress_open) std::fputc('\n', stderr);
    progress_open = false;
    keep_failed_run_log(output, *log);
    throw;
  }
  std::cout << "results written to " << output << "\n";
  return 0;
}

// The line naming a command the program has not, with the one meant where it is near.
std::string unknown_command(const std::string& command, const std::vector<std::string>& commands) {
  const std::string* nearest = host::nearest_name(command, commands);
  return fmt::format("corvanta: unknown command '{}'{}\n", command,
                     nearest ? fmt::format("; the nearest known one is '{}'", *nearest) : std::string());
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks of 1 MiB and more come from the system and go back to it when freed; smaller
  // ones, the tables and the decoder's scratch blocks among them, are reused from the
  // heaps rather than mapped and unmapped each time. Left to itself the allocator raises
  // that bound whenever a mapped block is freed, up to 32 MiB, and large read buffers
  // then stay in its heaps: some 20 MB of a run's peak.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  if (corvanta::app::asks_for_help(argc, argv)) {
    std::fputs(corvanta::app::kUsage, stdout);
    return 0;
  }
  const std::string command = argc < 2 ? "" : argv[1];
  const std::vector<std::string> commands{"backtest", "sample-store", "paper", "realtime", "research", "account"};
  if (std::find(commands.begin(), commands.end(), command) == commands.end()) {
    if (!command.empty()) std::fputs(unknown_command(command, commands).c_str(), stderr);
    std::fputs(corvanta::app::kUsage, stderr);
    return 2;
  }
  try {
    if (command == "research") return research(argc, argv);
    corvanta::run::export_system_api();
    corvanta::run::install_gateway_link();
    corvanta::examples::register_example_strategies();
    if (command == "paper") return corvanta::app::paper(argc, argv);
    if (command == "account") return corvanta::app::account(argc, argv);
    if (command == "realtime") return corvanta::app::realtime(argc, argv);
    return command == "backtest" ? backtest(argc, argv) : sample_store(argc, argv);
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
