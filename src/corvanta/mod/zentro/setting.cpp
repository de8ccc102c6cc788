#include "corvanta/mod/zentro/setting.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "host/error.hpp"
#include "host/file.hpp"
#include "host/text.hpp"
#include "host/utf8.hpp"
#include "host/yaml.hpp"

namespace corvanta::mod::zentro {
namespace {

using host::Value;

// ---- Home folder ----------------------------------------------------------------------

// A home folder as the host expands "~" to it: no trailing separators, and "/" for the
// root or an empty one.
std::string bare_folder(std::string folder) {
  while (folder.ends_with('/')) folder.pop_back();
  return folder.empty() ? "/" : folder;
}

std::string home_folder(const EnvLookup& env) {
  if (auto home = env("HOME")) return bare_folder(*home);
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return bare_folder(entry->pw_dir);
  return "~";
}

// ---- Dotted keys -----------------------------------------------------------------------

const host::Dict& as_mapping(const Value& level) {
  if (!level.is_dict()) throw host::no_attribute(host::type_name(level.type()), "get");
  return level.as_dict();
}

host::Dict& as_mapping(Value& level) {
  as_mapping(static_cast<const Value&>(level));
  return level.as_dict();
}

// What `set` stores is plain data; bytes, which the file can hold, are not among it.
void check_plain_data(const Value& value) {
  if (value.is_bytes()) throw host::TypeError("bytes cannot be stored in the settings file");
  if (value.is_list()) {
    for (const Value& item : value.as_list()) check_plain_data(item);
  } else if (value.is_dict()) {
    for (const auto& [key, item] : value.as_dict()) check_plain_data(item);
  }
}

// ---- The process's module --------------------------------------------------------------

Setting*& installed_setting() {
  static Setting* installed = nullptr;
  return installed;
}

std::string data_folder(ConfigFile& file, const std::string& root, const std::string& name) {
  // A file that does not parse says where itself; a path of the wrong shape is named with
  // the file and the key, which the host's own words leave out.
  file.load();
  try {
    Value base = file.get("data.path", root);
    if (!base.is_str())
      throw host::TypeError("expected str, bytes or os.PathLike object, not {}", host::type_name(base.type()));
    // The system's file calls would end the path at a NUL and open another folder.
    if (base.as_str().find('\0') != std::string::npos) throw host::ValueError("embedded null byte");
    return join_path(base.as_str(), name);
  } catch (const host::Error& error) {
    // The settings file's own checks name the file and the key already.
    if (std::string_view(error.what()).starts_with(file.path())) throw;
    throw host::Error(error.kind(), fmt::format("{}: the key 'data.path': {}", file.path(), error.what()));
  }
}

}  // namespace

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
  };
}

std::string join_path(const std::string& base, const std::string& part) {
  if (part.starts_with('/') || base.empty()) return part;
  return base.ends_with('/') ? base + part : base + "/" + part;
}

const Value& ConfigFile::load(bool force) {
  if (conf_ && !force) return *conf_;
  struct stat info;
  Value top =
      ::stat(path_.c_str(), &info) == 0 ? host::yaml_load(host::read_regular_file(path_), path_) : Value(host::None);
  conf_ = top.is_none() ? Value(host::Dict{}) : std::move(top);
  return *conf_;
}

Value ConfigFile::get(std::string_view key, Value default_value) {
  const Value* level = &load();
  static const Value empty{host::Dict{}};
  std::vector<std::string> parts = host::split(key, '.');
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const Value* next = as_mapping(*level).find(parts[i]);
    level = next ? next : &empty;
  }
  const Value* found = as_mapping(*level).find(parts.back());
  if (!found) return default_value;
  host::check_no_stand_in(*found, fmt::format("{}: the key '{}'", path_, key));
  return *found;
}

// The change is made on a copy and written from it, so that a value the file cannot
// carry leaves the cache as the fresh reading.
const Value& ConfigFile::set(std::string_view key, Value value) {
  if (!host::is_valid_utf8(key)) throw host::ValueError("settings keys must be UTF-8 text");
  check_plain_data(value);
  Value updated = load(true);
  std::vector<std::string> parts = host::split(key, '.');
  Value* level = &updated;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    host::Dict& mapping = as_mapping(*level);
    if (!mapping.contains(parts[i])) mapping.set(parts[i], host::Dict{});
    level = mapping.find(parts[i]);
  }
  as_mapping(*level).set(parts.back(), std::move(value));
  std::string text = host::yaml_dump(updated);
  conf_ = std::move(updated);
  host::replace_file(path_, text);
  return *conf_;
}

Setting::Setting(const EnvLookup& env) : Setting(home_folder(env)) {}

Setting::Setting(const std::string& home)
    : confile_(join_path(join_path(home, ".ztquant"), "config.yml")),
      USER_PATH(home),
      ROOT_PATH(join_path(home, ".ztquant")),
      CONF_PATH(confile_.path()),
      INFO_PATH(data_folder(confile_, ROOT_PATH, "ztquant")),
      DATA_PATH(data_folder(confile_, ROOT_PATH, "ztdata")) {}

Setting& setting() {
  if (Setting* installed = installed_setting()) return *installed;
  static Setting process(process_env());
  return process;
}

SettingOverride::SettingOverride(Setting& setting) : override_(installed_setting(), &setting) {}

}  // namespace corvanta::mod::zentro
