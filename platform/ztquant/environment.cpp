#include "ztquant/environment.hpp"

#include <memory>

#include "host/error.hpp"

namespace ztquant {
namespace {

std::unique_ptr<Environment>& current() {
  static std::unique_ptr<Environment> environment;
  return environment;
}

}  // namespace

Environment& Environment::create(host::Value config) {
  current().reset();
  current().reset(new Environment(std::move(config)));
  return *current();
}

Environment& Environment::get_instance() {
  if (!current()) throw host::RuntimeError("no run environment exists");
  return *current();
}

Environment* Environment::instance() { return current().get(); }

void Environment::del_instance() { current().reset(); }

}  // namespace ztquant
