#include "ztquant/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/error.hpp"
#include "host/file.hpp"

namespace ztquant {
namespace {

host::Value default_config() {
  using host::Value;
  return Value::dict({
      {"base", Value::dict({
                   {"start_date", host::None},
                   {"end_date", host::None},
                   {"frequency", "1d"},
                   {"run_type", "b"},
                   {"accounts", host::Dict()},
                   {"benchmark", host::None},
                   {"resume_mode", false},
                   {"persist", false},
                   {"source_code", host::None},
               })},
      {"extra", Value::dict({
                    {"log_level", "info"},
                    {"enable_profiler", false},
                })},
      {"mod", host::Dict()},
  });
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

void deep_update(const host::Value& from, host::Value& to) {
  // A map merged into itself stays as it is.
  if (!from.is_dict() || !to.is_dict() || &from == &to) return;
  merge_into(from.as_dict(), to.as_dict());
}

host::Value parse_config(const host::Value& config, std::optional<std::string> source_code) {
  if (!config.is_dict()) throw host::ValueError("the run configuration must be a dictionary");
  for (const char* section : {"base", "extra", "mod"}) {
    if (config.contains(section) && !config.at(section).is_dict()) {
      throw host::ValueError(std::string("configuration section '") + section + "' must be a dictionary");
    }
  }
  host::Value parsed = default_config();
  deep_update(config, parsed);
  if (source_code) parsed["base"]["source_code"] = *source_code;
  return parsed;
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
