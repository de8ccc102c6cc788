/*
 * Starts a run's mods in priority order and takes them down in reverse. Registration fills one
 * process-wide table, while a handler works on its own sorted copy, so later registrations do not
 * reach it. Starting first checks the configuration's mod section against that copy, before a
 * factory is called. Started mods are then held in a list that the tear-down empties.
 */
#include "ztquant/mod_handler.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "host/error.hpp"

namespace ztquant {
namespace {

// The key of a mod's section that turns the mod off when false.
constexpr char kEnabled[] = "enabled";

}  // namespace

// Adds "enabled" to each entry's own keys, because start_up reads that key itself, whatever the
// mod declares.
std::vector<ModKeys> mod_keys(const std::vector<ModEntry>& table) {
  std::vector<ModKeys> known;
  known.reserve(table.size());
  for (const ModEntry& entry : table) {
    ModKeys mod{entry.name, {kEnabled}};
    mod.keys.insert(mod.keys.end(), entry.keys.begin(), entry.keys.end());
    known.push_back(std::move(mod));
  }
  return known;
}

ModHandler::ModHandler() : ModHandler(registered_mods()) {}

ModHandler::ModHandler(std::vector<ModEntry> table) : table_(std::move(table)) {
  // Stable, so mods of equal priority keep their table order: priorities 100, 10, 100 start as
  // second, first, third.
  std::stable_sort(table_.begin(), table_.end(),
                   [](const ModEntry& a, const ModEntry& b) { return a.priority < b.priority; });
}

void ModHandler::start_up(Environment& env) {
  const host::Value* section = env.config().is_dict() ? env.config().as_dict().find("mod") : nullptr;
  const host::Dict empty;
  const host::Dict& mods = section != nullptr && section->is_dict() ? section->as_dict() : empty;
  for (const auto& item : mods) {
    const std::string& name = item.first;
    bool known = std::any_of(table_.begin(), table_.end(), [&](const ModEntry& entry) { return entry.name == name; });
    if (!known && is_disabled_section(item.second)) continue;
    if (!known) throw host::ValueError("unknown mod '{}' in the configuration: this system has no such mod", name);
    // A section written as one setting ("simulation: next_bar") would run as no settings.
    if (!item.second.is_dict() && !item.second.is_none()) {
      throw host::ValueError("mod.{} must be a map of the mod's settings, not {}", name, item.second.py_repr());
    }
  }
  try {
    for (const ModEntry& entry : table_) {
      const host::Value* own = mods.find(entry.name);
      // A mod without a section, or with an empty one, still starts, on an empty map; only a false
      // "enabled" leaves it out.
      host::Value config = own != nullptr && own->is_dict() ? *own : host::Value(host::Dict{});
      const host::Value* enabled = config.as_dict().find(kEnabled);
      if (enabled != nullptr && !enabled->truthy()) continue;
      std::unique_ptr<Mod> mod = entry.factory();
      mod->start_up(env, config);
      // Listed only once its start_up has returned: if the second of three mods throws, the first
      // alone is torn down and the third is never made.
      started_.emplace_back(entry.name, std::move(mod));
    }
  } catch (const std::exception& error) {
    // The start's own error reaches the caller, whatever the unwinding meets.
    try {
      // This empties started_, so the tear_down that run makes on the same error finds nothing
      // left.
      tear_down(std::string(error.what()));
    } catch (...) {
    }
    throw;
  }
}

void ModHandler::start_up() {
  if (env_ == nullptr) throw host::RuntimeError("the mods have no environment to start in: call set_env first");
  start_up(*env_);
}

void ModHandler::tear_down(const std::optional<std::string>& error) {
  // Taken out first, so that a second call tears nothing down again; every mod goes,
  // and the first failure reaches the caller after the last one.
  std::vector<std::pair<std::string, std::unique_ptr<Mod>>> started = std::move(started_);
  started_.clear();
  std::exception_ptr first;
  for (auto it = started.rbegin(); it != started.rend(); ++it) {
    try {
      it->second->tear_down(error);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

std::vector<std::string> ModHandler::started() const {
  std::vector<std::string> names;
  for (const auto& entry : started_) names.push_back(entry.first);
  return names;
}

namespace {

// Built on the first call, so a registration made during static initialisation finds the table
// ready.
std::vector<ModEntry>& mod_table() {
  static std::vector<ModEntry> table;
  return table;
}

}  // namespace

// Names must be unique because start_up finds a mod's section by name.
void register_mod(ModEntry entry) {
  for (const ModEntry& known : mod_table()) {
    if (known.name == entry.name) throw host::ValueError("mod '{}' is registered already", entry.name);
  }
  mod_table().push_back(std::move(entry));
}

const std::vector<ModEntry>& registered_mods() { return mod_table(); }

}  // namespace ztquant
