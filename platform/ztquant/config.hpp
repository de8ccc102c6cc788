// Run configuration over host::Value trees: the parsed configuration with the engine's
// defaults, and the dictionary merges the run services use.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "host/value.hpp"

namespace ztquant {

// The engine's defaults with `config` merged over them (sections "base", "extra",
// "mod"); `source_code` lands in base.source_code. Fails with a ValueError when
// `config` is not a dictionary or a section is not one.
host::Value parse_config(const host::Value& config, std::optional<std::string> source_code = std::nullopt);

// Merges `from` into `to` in place: nested dictionaries key by key, anything else
// replaced; entries of `to` that `from` lacks stay. Non-dictionaries leave `to` alone.
void deep_update(const host::Value& from, host::Value& to);

// A new dictionary with the entries of each argument in turn, later ones winning.
host::Dict merge_dicts(std::initializer_list<host::Dict> dicts);

}  // namespace ztquant
