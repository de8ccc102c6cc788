// The type of each instrument code as the run's data proxy gives it, looked up once
// while the proxy answers from the same instrument list: the deciders price every fill
// by the type. A proxy that names no list is asked at every lookup.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "corvanta/mod/stock/data/instrument_lookup.hpp"
#include "host/text.hpp"
#include "ztquant/environment.hpp"

namespace corvanta::mod::stock::data {

class InstrumentTypes {
 public:
  // Fails as require_instrument does for a code the proxy does not know; a failure is
  // not kept, so a later lookup asks the proxy again.
  std::string type_of(const std::string& order_book_id) {
    if (!forget_other_lists()) return require_instrument(order_book_id)->type();
    auto found = types_.find(std::string_view(order_book_id));
    if (found != types_.end()) return found->second;
    std::string type = require_instrument(order_book_id)->type();
    return types_.emplace(order_book_id, std::move(type)).first->second;
  }

 private:
  // Drops the types kept when the run's proxy or its instrument list is another than
  // when they were asked: another proxy is another run's data, another list may hold
  // other records. False when the proxy names no list: then nothing is kept.
  // The weak pointers keep the old proxy's and list's control blocks alive, so that a new
  // one can never share their identity.
  bool forget_other_lists() {
    const std::shared_ptr<ztquant::AbstractDataProxy>& current = ztquant::Environment::get_instance().data_proxy;
    std::shared_ptr<const void> list = current_data_proxy().instruments_stamp();
    if (same_owner(proxy_, current) && same_owner(list_, list)) return list != nullptr;
    types_.clear();
    proxy_ = current;
    list_ = list;
    return list != nullptr;
  }
  template <class A, class B>
  static bool same_owner(const std::weak_ptr<A>& kept, const std::shared_ptr<B>& now) {
    return !kept.owner_before(now) && !now.owner_before(kept);
  }

  std::weak_ptr<ztquant::AbstractDataProxy> proxy_;
  std::weak_ptr<const void> list_;
  std::unordered_map<std::string, std::string, host::ShortTextHash, std::equal_to<>> types_;
};

}  // namespace corvanta::mod::stock::data
