// A proxy that stands for a module, or for anything reached from a top-level module by a
// dotted path, and imports it only on first use. Modules come from a closed registry that
// code fills: a path from outside only selects among registered modules.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/error.hpp"
#include "host/value.hpp"

namespace corvanta::mod::zentro::utils {

// The host's failure to import a module ("No module named 'x'").
class ImportError : public host::Error {
 public:
  explicit ImportError(const std::string& message) : host::Error(host::ErrorKind::Exception, message) {}
};

// Anything a dotted path can reach: a module, a class, a function.
class HostObject {
 public:
  virtual ~HostObject() = default;
  // Fails with an AttributeError unless the object has the attribute.
  virtual std::shared_ptr<HostObject> getattr(std::string_view name) const;
  // Fails with a TypeError unless the object can be called.
  virtual host::Value call(const host::List& args, const host::Dict& kwargs) const;
  virtual std::string describe() const { return "'object' object"; }
};

// A module: a table of attributes that grows as its submodules are imported.
class HostModule final : public HostObject {
 public:
  explicit HostModule(std::string name) : name_(std::move(name)) {}

  std::shared_ptr<HostObject> getattr(std::string_view name) const override;
  void set_attribute(const std::string& name, std::shared_ptr<HostObject> value);
  std::string describe() const override { return "module '" + name_ + "'"; }

 private:
  std::string name_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<HostObject>, std::less<>> attributes_;
};

// A callable attribute.
class HostFunction final : public HostObject {
 public:
  using Body = std::function<host::Value(const host::List& args, const host::Dict& kwargs)>;

  explicit HostFunction(Body body) : body_(std::move(body)) {}
  host::Value call(const host::List& args, const host::Dict& kwargs) const override { return body_(args, kwargs); }
  std::string describe() const override { return "'function' object"; }

 private:
  Body body_;
};

using ModuleImporter = std::function<std::shared_ptr<HostObject>()>;

// Adds a top-level module to the registry; its importer runs at its first import.
void register_module(const std::string& name, ModuleImporter importer);
// The top-level module `name`, imported once per process. Fails with an ImportError for a
// name that is not registered; a failing importer stores nothing, so the next import
// tries again.
std::shared_ptr<HostObject> import_module(const std::string& name);

class SlothLoad {
 public:
  // Imports nothing.
  explicit SlothLoad(std::string module_path) : module_path_(std::move(module_path)) {}

  const std::string& module_path() const { return module_path_; }
  // The target: found in imported_modules(), else the top-level module imported and its
  // attributes read piece by piece (importing no submodule), then remembered.
  std::shared_ptr<HostObject> module() const;
  std::shared_ptr<HostObject> getattr(std::string_view func_name) const { return module()->getattr(func_name); }
  host::Value operator()(const host::List& args = {}, const host::Dict& kwargs = {}) const {
    return module()->call(args, kwargs);
  }

  // `IMPORTED_MODULE`: the targets resolved so far by every proxy, by dotted path; never
  // cleared.
  static std::map<std::string, std::shared_ptr<HostObject>> imported_modules();

 private:
  std::string module_path_;
};

}  // namespace corvanta::mod::zentro::utils
