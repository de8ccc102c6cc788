#include "ztquant/environment.hpp"

#include <memory>

#include "host/error.hpp"

namespace ztquant {
namespace {

// The environment get_instance answers, asked many times per bar: a plain pointer, which
// needs no check for a first use the way a function's own static does. Null while the
// environment is destroyed.
Environment* current_environment = nullptr;

// The owner of the environment; at exit it is destroyed with the other statics.
struct Owned {
  std::shared_ptr<Environment> environment;
  ~Owned() { current_environment = nullptr; }
};

Owned& owned() {
  static Owned owned;
  return owned;
}

void drop() {
  current_environment = nullptr;
  owned().environment.reset();
}

}  // namespace

Environment& Environment::create(host::Value config) {
  drop();
  owned().environment = std::shared_ptr<Environment>(new Environment(std::move(config)));
  current_environment = owned().environment.get();
  return *current_environment;
}

Environment& Environment::get_instance() {
  if (current_environment == nullptr) throw host::RuntimeError("no run environment exists");
  return *current_environment;
}

Environment* Environment::instance() { return current_environment; }

std::shared_ptr<Environment> Environment::shared_instance() { return owned().environment; }

void Environment::del_instance() { drop(); }

void Environment::del_instance_if(const Environment* env) {
  if (env != nullptr && env == current_environment) drop();
}

}  // namespace ztquant
