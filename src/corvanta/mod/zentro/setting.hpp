// The folders of the user's files and market data, and the user settings file
// "~/.ztquant/config.yml" with its dotted keys ("data.path").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/scoped_override.hpp"
#include "host/value.hpp"

namespace corvanta::mod::zentro {

// Reads one variable of the process environment; nothing when it is unset. Tests give
// their own, so that no test reaches the real home folder.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvLookup process_env();

// The settings file: its parsed top level is cached on first load and answers every
// later lookup. Read by host::yaml_load, as the host's safe loader reads YAML: plain data
// only, scalars by the YAML 1.1 rules; see there for keys that are not text and for the
// stand-ins of values that no host::Value holds.
// The settings module calls it `confile`.
class ConfigFile {
 public:
  explicit ConfigFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // The cached settings, read from the file on first use or when `force` is set. A
  // missing or empty file gives an empty mapping and creates nothing. A file that does
  // not read fails with a ValueError naming the file and the line, and leaves the cache.
  const host::Value& load(bool force = false);
  // The value under the dotted `key`, or `default_value` when absent. A level on the way
  // that holds no mapping fails with an AttributeError; a value that is or holds a
  // stand-in (an integer past 64 bits...) fails with a ValueError naming the key, so
  // that one such entry spoils only its own reading.
  host::Value get(std::string_view key, host::Value default_value = host::None);
  // Reads the file again, stores `value` under the dotted `key` (adding the mappings on
  // the way) and rewrites the whole file through a temporary file and a rename. Returns
  // the whole settings mapping. Nothing is written when the file does not read, and
  // nothing changes when the key's path is blocked or the key or value holds something
  // the file cannot carry (bytes, text that is not UTF-8); a failed write leaves the
  // change in the cache only. A symbolic link is written through.
  const host::Value& set(std::string_view key, host::Value value);

 private:
  std::string path_;
  std::optional<host::Value> conf_;
};

// The module as loading fixes it: its folder constants never change afterwards.
class Setting {
  // Declared first: forming the data folders reads it.
  ConfigFile confile_;

 public:
  // Finds the home folder through `env` ("HOME", else the account's entry) and reads the
  // settings file once for "data.path". Fails when the file cannot be read or parsed, or
  // when "data.path" holds anything but text.
  explicit Setting(const EnvLookup& env);

  // The module constants the other modules read.
  const std::string USER_PATH;
  const std::string ROOT_PATH;
  const std::string CONF_PATH;
  const std::string INFO_PATH;
  const std::string DATA_PATH;

  ConfigFile& confile() { return confile_; }

 private:
  explicit Setting(const std::string& home);
};

// The process's module, loaded from the process environment on first use unless a
// SettingOverride is in force.
Setting& setting();

// Makes `setting` answer with the given module for the lifetime of this object.
class SettingOverride {
 public:
  explicit SettingOverride(Setting& setting);

 private:
  host::ScopedOverride<Setting> override_;
};

// The platform's joining of two path parts: `part` when it is absolute, else one
// separator between them, none doubled.
std::string join_path(const std::string& base, const std::string& part);

}  // namespace corvanta::mod::zentro
