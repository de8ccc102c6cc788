/*
 * Resolves dotted paths to host objects on demand and remembers results at two levels.
 * SlothLoad::module() looks its full path up among the resolved targets; on a miss it has
 * import_module() supply the top-level module, running the registered importer if needed, and
 * walks the remaining pieces with getattr(). Names must be registered before their first import.
 */
#include "corvanta/mod/zentro/utils/slothload.hpp"

#include <vector>

#include "host/text.hpp"

namespace corvanta::mod::zentro::utils {
namespace {

struct Registry {
  // Held while an importer runs, so that a module is imported once however many threads
  // ask for it first; recursive, as an importer may import other modules.
  std::recursive_mutex importing;
  // Guards the two maps and is held only while they are read or changed.
  std::mutex mutex;
  std::map<std::string, ModuleImporter> importers;
  std::map<std::string, std::shared_ptr<HostObject>> imported;
};

Registry& registry() {
  // Built at the first call, so modules can be registered even from another file's static
  // initialisers.
  static Registry instance;
  return instance;
}

struct Resolved {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<HostObject>> targets;
};

Resolved& resolved() {
  static Resolved instance;
  return instance;
}

}  // namespace

std::shared_ptr<HostObject> HostObject::getattr(std::string_view name) const {
  throw host::AttributeError("{} has no attribute '{}'", describe(), name);
}

host::Value HostObject::call(const host::List&, const host::Dict&) const {
  throw host::TypeError("{} is not callable", describe());
}

std::shared_ptr<HostObject> HostModule::getattr(std::string_view name) const {
  {
    std::lock_guard lock(mutex_);
    if (auto found = attributes_.find(name); found != attributes_.end()) return found->second;
  }
  return HostObject::getattr(name);
}

void HostModule::set_attribute(const std::string& name, std::shared_ptr<HostObject> value) {
  std::lock_guard lock(mutex_);
  attributes_[name] = std::move(value);
}

void register_module(const std::string& name, ModuleImporter importer) {
  std::lock_guard lock(registry().mutex);
  registry().importers[name] = std::move(importer);
}

std::shared_ptr<HostObject> import_module(const std::string& name) {
  std::lock_guard importing(registry().importing);
  ModuleImporter importer;
  {
    std::lock_guard lock(registry().mutex);
    if (auto found = registry().imported.find(name); found != registry().imported.end()) return found->second;
    auto known = registry().importers.find(name);
    if (known == registry().importers.end()) throw ImportError("No module named '" + name + "'");
    importer = known->second;
  }
  // Runs with `mutex` released: it is not recursive, and an importer that registers or imports
  // other modules locks it again on this thread.
  std::shared_ptr<HostObject> module = importer();
  std::lock_guard lock(registry().mutex);
  return registry().imported.emplace(name, std::move(module)).first->second;
}

std::shared_ptr<HostObject> SlothLoad::module() const {
  {
    std::lock_guard lock(resolved().mutex);
    if (auto found = resolved().targets.find(module_path_); found != resolved().targets.end()) return found->second;
  }
  // For "a.b.c" this imports "a", then reads "b" from it and "c" from that. A failure on the way
  // throws before anything is stored, so the next call starts over.
  std::vector<std::string> pieces = host::split(module_path_, '.');
  std::shared_ptr<HostObject> target = import_module(pieces.front());
  for (size_t i = 1; i < pieces.size(); ++i) target = target->getattr(pieces[i]);
  std::lock_guard lock(resolved().mutex);
  // Two threads may both miss and resolve the same path; the later one overwrites the entry.
  resolved().targets[module_path_] = target;
  return target;
}

std::map<std::string, std::shared_ptr<HostObject>> SlothLoad::imported_modules() {
  std::lock_guard lock(resolved().mutex);
  return resolved().targets;
}

}  // namespace corvanta::mod::zentro::utils
