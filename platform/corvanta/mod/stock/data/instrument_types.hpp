// The type of each instrument code as the run's data proxy gives it, looked up once a
// run: the deciders price every fill by the type, and a run's instrument records stay.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "corvanta/mod/stock/data/instrument_lookup.hpp"
#include "ztquant/environment.hpp"

namespace corvanta::mod::stock::data {

class InstrumentTypes {
 public:
  // Fails as require_instrument does for a code the proxy does not know; a failure is
  // not kept, so a later lookup asks the proxy again.
  const std::string& type_of(const std::string& order_book_id) {
    forget_other_runs();
    auto found = types_.find(std::string_view(order_book_id));
    if (found != types_.end()) return found->second;
    std::string type = require_instrument(order_book_id)->type();
    return types_.emplace(order_book_id, std::move(type)).first->second;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  // Another proxy is another run's data. The weak pointer keeps the old proxy's control
  // block alive, so a new proxy can never share its identity.
  void forget_other_runs() {
    const std::shared_ptr<ztquant::AbstractDataProxy>& current = ztquant::Environment::get_instance().data_proxy;
    if (!proxy_.owner_before(current) && !current.owner_before(proxy_)) return;
    types_.clear();
    proxy_ = current;
  }

  std::weak_ptr<ztquant::AbstractDataProxy> proxy_;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> types_;
};

}  // namespace corvanta::mod::stock::data
