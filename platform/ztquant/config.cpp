#include "ztquant/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "host/error.hpp"
#include "host/file.hpp"
#include "host/nearest_name.hpp"

namespace ztquant {
namespace {

// The run configuration's sections.
constexpr std::array<const char*, 3> kSections{"base", "extra", "mod"};

// A key of "base" or "extra" that something reads, with the value a run starts from; a
// key without one is absent unless given.
struct EngineKey {
  const char* section;
  const char* name;
  std::optional<host::Value> fallback;
};

// The keys of "base" and "extra", each named once: the defaults are made from them, and a
// key of those sections outside them is refused.
const std::vector<EngineKey>& engine_keys() {
  static const std::vector<EngineKey> keys{
      // The run's period and bar frequency (ztquant::run, the event source, the broker).
      {"base", "start_date", host::None},
      {"base", "end_date", host::None},
      {"base", "frequency", "1d"},
      // Tells the bar map a paper-trading run from a backtest.
      {"base", "run_type", "b"},
      // Account type to starting cash, for the portfolio mod, which checks the names.
      {"base", "accounts", host::Dict()},
      {"base", "benchmark", host::None},
      // Whether a run starts from the state persisted by the last one (ztquant::run); also
      // read by the strategy API's mode guards at every call.
      {"base", "resume_mode", false},
      // Whether a run's state is kept at its end, and when: "on_normal_exit", the one
      // moment this engine stores it (ztquant::run).
      {"base", "persist", false},
      {"base", "persist_mode", "on_normal_exit"},
      // The market's data bundle, which the simulation service names; this engine reads
      // its stores from the settings' data folders and only carries it.
      {"base", "data_bundle_path", std::nullopt},
      // The moment a paper run stands at: its event source hands out what falls due then.
      {"base", "current_dt", host::None},
      // The strategy, when the command line names none.
      {"base", "source_code", host::None},
      // The codes the data mod reads the bars of; every stock of the store when absent.
      {"base", "universe", std::nullopt},
      // The futures margins' multiplier, read by the simulation broker; 1 when absent.
      {"base", "margin_multiplier", std::nullopt},
      // The run's trading dates, which the run writes and the result stream counts.
      {"base", "trading_calendar", std::nullopt},
      {"extra", "log_level", "info"},
      // Whether a resumed run calls the strategy's init again all the same.
      {"extra", "force_run_init_when_pt_resume", false},
      // The line profiler's switch and functions, which enable_profile sets; this engine
      // has no line profiler to read them.
      {"extra", "enable_profiler", false},
      {"extra", "profiler_functions", std::nullopt},
  };
  return keys;
}

host::Value default_config() {
  host::Value config = host::Dict();
  for (const char* section : kSections) config[section] = host::Dict();
  for (const EngineKey& key : engine_keys()) {
    if (key.fallback) config[key.section][key.name] = *key.fallback;
  }
  return config;
}

std::vector<std::string> engine_keys_of(std::string_view section) {
  std::vector<std::string> names;
  for (const EngineKey& key : engine_keys()) {
    if (key.section == section) names.emplace_back(key.name);
  }
  return names;
}

// Refuses the first key of `given` outside `known`; `path` is the section's dotted place
// in the configuration, empty for its top.
void refuse_unknown(const host::Dict& given, const std::string& path, const std::vector<std::string>& known) {
  const std::string prefix = path.empty() ? "" : path + ".";
  for (const host::Dict::Item& item : given) {
    if (std::find(known.begin(), known.end(), item.first) != known.end()) continue;
    if (const std::string* nearest = host::nearest_name(item.first, known)) {
      throw host::ValueError("unknown configuration key '{}{}'; the nearest known one is '{}{}'", prefix, item.first,
                             prefix, *nearest);
    }
    if (path.empty()) {
      throw host::ValueError("unknown configuration key '{}'; the known sections are {}", item.first,
                             fmt::join(known, ", "));
    }
    if (known.empty())
      throw host::ValueError("unknown configuration key '{}{}'; {} takes no keys", prefix, item.first, path);
    throw host::ValueError("unknown configuration key '{}{}'; the known keys of {} are {}", prefix, item.first, path,
                           fmt::join(known, ", "));
  }
}

// Merges `from` into `target`. The items of `target` are taken out and indexed by key
// once, and the map made again from them: each key of `from` is found in constant time,
// where a search of `target` for each took time in the product of their sizes. The keys
// keep their order, those `from` adds coming after, in its order.
void merge_into(const host::Dict& from, host::Dict& target) {
  if (from.empty()) return;
  std::vector<host::Dict::Item> items;
  items.reserve(target.size() + from.size());
  for (host::Dict::Item& item : target) items.push_back(std::move(item));
  target = host::Dict();
  // The views name the keys in `items`, which the reservation never moves.
  std::unordered_map<std::string_view, size_t> placed;
  placed.reserve(items.capacity());
  for (size_t i = 0; i < items.size(); ++i) placed.emplace(items[i].first, i);
  for (const auto& [key, value] : from) {
    auto found = placed.find(key);
    if (found == placed.end()) {
      items.emplace_back(key, value);
      placed.emplace(items.back().first, items.size() - 1);
      continue;
    }
    host::Value& existing = items[found->second].second;
    if (existing.is_dict() && value.is_dict()) {
      merge_into(value.as_dict(), existing.as_dict());
    } else {
      existing = value;
    }
  }
  target = host::Dict(std::move(items));
}

}  // namespace

host::Timestamp config_text_time(const std::string& text) {
  // The form is told by the text's length, so that the error is the one of its form.
  const char* form = text.size() > 16 ? "%Y-%m-%d %H:%M:%S" : text.size() > 10 ? "%Y-%m-%d %H:%M" : "%Y-%m-%d";
  return host::Timestamp::strptime(text, form);
}

host::Timestamp config_time(const host::Value& base, const char* key) {
  const host::Value& value = base.at(key);
  if (!value.is_str()) throw host::ValueError("base.{} must be a date text like 2020-01-02", key);
  try {
    return config_text_time(value.as_str());
  } catch (const host::Error& error) {
    throw host::ValueError("base.{} {}: {}", key, value.py_repr(), error.what());
  }
}

bool is_disabled_section(const host::Value& section) {
  if (!section.is_dict()) return false;
  const host::Value* enabled = section.as_dict().find("enabled");
  return enabled != nullptr && !enabled->truthy();
}

void deep_update(const host::Value& from, host::Value& to) {
  // A map merged into itself stays as it is.
  if (!from.is_dict() || !to.is_dict() || &from == &to) return;
  merge_into(from.as_dict(), to.as_dict());
}

host::Value parse_config(const host::Value& config, std::optional<std::string> source_code) {
  if (!config.is_dict()) throw host::ValueError("the run configuration must be a dictionary");
  for (const char* section : kSections) {
    if (config.contains(section) && !config.at(section).is_dict()) {
      throw host::ValueError(std::string("configuration section '") + section + "' must be a dictionary");
    }
  }
  host::Value parsed = default_config();
  deep_update(config, parsed);
  if (source_code) parsed["base"]["source_code"] = *source_code;
  return parsed;
}

void check_config_keys(const host::Value& config, const std::vector<ModKeys>& mods) {
  if (!config.is_dict()) return;
  const host::Dict& sections = config.as_dict();
  refuse_unknown(sections, "", std::vector<std::string>(kSections.begin(), kSections.end()));
  for (const char* section : {"base", "extra"}) {
    const host::Value* given = sections.find(section);
    if (given != nullptr && given->is_dict()) refuse_unknown(given->as_dict(), section, engine_keys_of(section));
  }
  const host::Value* given = sections.find("mod");
  if (given == nullptr || !given->is_dict()) return;
  std::vector<std::string> names;
  for (const ModKeys& mod : mods) names.push_back(mod.name);
  host::Dict sections_of_mods;
  for (const host::Dict::Item& item : given->as_dict()) {
    const bool known = std::find(names.begin(), names.end(), item.first) != names.end();
    if (known || !is_disabled_section(item.second)) sections_of_mods.set(item.first, item.second);
  }
  refuse_unknown(sections_of_mods, "mod", names);
  for (const host::Dict::Item& item : sections_of_mods) {
    if (!item.second.is_dict()) continue;
    const auto mod =
        std::find_if(mods.begin(), mods.end(), [&item](const ModKeys& known) { return known.name == item.first; });
    refuse_unknown(item.second.as_dict(), "mod." + item.first, mod->keys);
  }
}

std::string read_config_file(const std::string& path) {
  // Not blocking at the open: a FIFO would wait there for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw host::os_error("read", path);
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    host::Error failure = host::os_error("read", path);
    ::close(fd);
    throw failure;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw host::ValueError("configuration file {} is not a regular file", path);
  }
  auto too_large = [&path] {
    return host::ValueError("configuration file {} holds more than {} MiB, the most a configuration file may hold",
                            path, kMaxConfigFileBytes >> 20);
  };
  if (static_cast<uint64_t>(info.st_size) > kMaxConfigFileBytes) {
    ::close(fd);
    throw too_large();
  }
  // A byte past the bound tells a file that grew past it meanwhile.
  std::string bytes(std::min<size_t>(static_cast<size_t>(info.st_size), kMaxConfigFileBytes) + 1, '\0');
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > kMaxConfigFileBytes) break;
      bytes.resize(std::min(bytes.size() * 2, kMaxConfigFileBytes + 1));
    }
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n == 0) break;
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      host::Error failure = host::os_error("read", path);
      ::close(fd);
      throw failure;
    }
  }
  ::close(fd);
  if (filled > kMaxConfigFileBytes) throw too_large();
  bytes.resize(filled);
  return bytes;
}

host::Dict merge_dicts(std::initializer_list<host::Dict> dicts) {
  // Made at once from all the items: a repeated key keeps its first place and its last
  // value, as setting them one by one would, in time linear in the items.
  size_t total = 0;
  for (const host::Dict& dict : dicts) total += dict.size();
  std::vector<host::Dict::Item> items;
  items.reserve(total);
  for (const host::Dict& dict : dicts) items.insert(items.end(), dict.begin(), dict.end());
  return host::Dict(std::move(items));
}

}  // namespace ztquant
