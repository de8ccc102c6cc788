// What is known of each instrument code as the run's data proxy gives it, found once
// while the proxy answers from the same instrument list: the deciders price every fill by
// the instrument's type, the broker books every order in its account's type. A proxy that
// names no list is asked at every lookup.
#pragma once

#include <memory>
#include <string>

#include "corvanta/mod/stock/data/instrument_lookup.hpp"
#include "host/text_map.hpp"
#include "ztquant/environment.hpp"

namespace corvanta::mod::stock::data {

// One fact of each code, as `find` gives it from the code's instrument record. A fact
// outlives the record it was found in, so it holds nothing that points into it.
template <class Fact>
class InstrumentFacts {
 public:
  // Fails as require_instrument does for a code the proxy does not know, or as `find`
  // does; a failure is not kept, so a later lookup asks the proxy again.
  template <class Find>
  Fact fact_of(const std::string& order_book_id, const Find& find) {
    if (!forget_other_lists()) return find(*require_instrument(order_book_id));
    if (const Fact* found = facts_.find(order_book_id)) return *found;
    return facts_.insert(order_book_id, find(*require_instrument(order_book_id)));
  }

 private:
  // Drops the facts kept when the run's proxy or its instrument list is another than
  // when they were asked: another proxy is another run's data, another list may hold
  // other records. False when the proxy names no list: then nothing is kept.
  // The weak pointers keep the old proxy's and list's control blocks alive, so that a new
  // one can never share their identity.
  bool forget_other_lists() {
    const std::shared_ptr<ztquant::AbstractDataProxy>& current = ztquant::Environment::get_instance().data_proxy;
    std::shared_ptr<const void> list = current_data_proxy().instruments_stamp();
    if (same_owner(proxy_, current) && same_owner(list_, list)) return list != nullptr;
    facts_.clear();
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
  // Each found in one cache line, as an order asks three of them.
  host::TextMap<Fact> facts_;
};

// The type of each code.
class InstrumentTypes {
 public:
  std::string type_of(const std::string& order_book_id) {
    return types_.fact_of(order_book_id, [](const model::Instrument& instrument) { return instrument.type(); });
  }

 private:
  InstrumentFacts<std::string> types_;
};

}  // namespace corvanta::mod::stock::data
