// The run's mods: the pieces a run installs into its environment (data source, price
// board, bar map, models, portfolio...), taken from a closed table of mods by name and
// priority: the one ztquant::run is given, or by default the registered table; nothing
// is loaded by name from outside it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/value.hpp"
#include "ztquant/config.hpp"
#include "ztquant/environment.hpp"

namespace ztquant {

class Mod {
 public:
  virtual ~Mod() = default;
  // `mod_config` is the mod's section of the configuration's "mod" map, an empty map
  // when the configuration has none.
  virtual void start_up(Environment& env, const host::Value& mod_config) = 0;
  // Called in reverse order of start-up; `error` holds the text of the failure that
  // ended the run, if any.
  virtual void tear_down(const std::optional<std::string>& /*error*/) {}
};

struct ModEntry {
  std::string name;
  // Lower priorities start first; equal ones in table order.
  int priority;
  std::function<std::unique_ptr<Mod>()> factory;
  // The keys of the mod's section that the mod reads, besides `enabled`, which the
  // handler reads; a run refuses any other key of the section.
  std::vector<std::string> keys = {};
};

// The sections of the configuration's "mod" map that the mods of `table` know: each
// mod's name with its keys and `enabled`.
std::vector<ModKeys> mod_keys(const std::vector<ModEntry>& table);

class ModHandler {
 public:
  // Over the registered table (register_mod).
  ModHandler();
  explicit ModHandler(std::vector<ModEntry> table);

  // Starts every mod of the table that the configuration does not disable
  // (mod.<name>.enabled false). A "mod" section naming a mod outside the table is a
  // ValueError naming it, raised before any mod starts, unless the section disables it.
  // A mod that fails to start is torn down with the others already started, and the
  // error reaches the caller.
  void start_up(Environment& env);
  // The two steps of a caller that makes its environment itself: the environment the
  // mods start in, then the start as above.
  void set_env(Environment& env) { env_ = &env; }
  void start_up();
  void tear_down(const std::optional<std::string>& error = std::nullopt);

  // The names of the started mods, in start-up order.
  std::vector<std::string> started() const;

 private:
  std::vector<ModEntry> table_;
  Environment* env_ = nullptr;
  std::vector<std::pair<std::string, std::unique_ptr<Mod>>> started_;
};

// The registered table of mods, which ztquant::run installs from when it is given no
// table of the run's own; filled before any run. A second entry of a name is a ValueError.
void register_mod(ModEntry entry);
const std::vector<ModEntry>& registered_mods();

}  // namespace ztquant
