// Run configuration over host::Value trees: the parsed configuration with the engine's
// defaults, the dictionary merges the run services use, and the reading of a
// configuration file.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "host/timestamp.hpp"
#include "host/value.hpp"

namespace ztquant {

// The engine's defaults with `config` merged over them (sections "base", "extra",
// "mod"); `source_code` lands in base.source_code. Fails with a ValueError when
// `config` is not a dictionary or a section is not one.
host::Value parse_config(const host::Value& config, std::optional<std::string> source_code = std::nullopt);

// A mod's section of the configuration's "mod" map as the run knows it: the mod's name and
// the keys of its settings that something reads.
struct ModKeys {
  std::string name;
  std::vector<std::string> keys;
};

// Refuses a key of `config` that no part of the run reads, with a ValueError naming the
// key in full ("base.univers") and the nearest known key of its section, or all of the
// section's known keys when none is near. Known are the sections "base", "extra" and
// "mod", the keys of "base" and "extra" that the engine and the system's modules read
// (those of the defaults among them), and the mods of `mods` with their keys. What lies
// below a key, such as base.accounts' account names, is left to the key's reader, as is a
// section that is no map.
void check_config_keys(const host::Value& config, const std::vector<ModKeys>& mods);

// base.<key> of a parsed configuration as a time: a date text "YYYY-MM-DD" (00:00), or
// one with its time "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS". Another value is a
// ValueError naming the key.
host::Timestamp config_time(const host::Value& base, const char* key);
// The date or date-time of a configuration's date text, its form told by its length:
// "%Y-%m-%d", "%Y-%m-%d %H:%M" or "%Y-%m-%d %H:%M:%S"; the parser's error when it is none.
host::Timestamp config_text_time(const std::string& text);

// Whether a mod's section turns the mod off (enabled: false). Such a section of a mod the
// run does not have is passed over: a market's configuration may switch off a mod of
// another system.
bool is_disabled_section(const host::Value& section);

// Merges `from` into `to` in place: nested dictionaries key by key, anything else
// replaced; entries of `to` that `from` lacks stay. Non-dictionaries leave `to` alone.
void deep_update(const host::Value& from, host::Value& to);

// A new dictionary with the entries of each argument in turn, later ones winning.
host::Dict merge_dicts(std::initializer_list<host::Dict> dicts);

// The most a configuration file may hold.
inline constexpr size_t kMaxConfigFileBytes = size_t{64} << 20;

// The bytes of the configuration file `path`. What is not a regular file (a device, a
// FIFO, a socket, a folder, or a link to one) fails with a ValueError naming the file
// before anything is read, as does a file of more than kMaxConfigFileBytes; a file that
// cannot be read fails as host::read_file fails on it.
std::string read_config_file(const std::string& path);

}  // namespace ztquant
