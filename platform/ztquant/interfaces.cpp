/*
 * Supplies the fallback behaviour of the engine's abstract services and the lookup of accounts by
 * name. A proxy or account that leaves one of these operations out still builds, and fails only
 * when the operation is called, with an error naming it. The account map is a plain vector
 * searched from the front, which keeps accounts in the order they were added.
 */
#include "ztquant/interfaces.hpp"

#include "host/error.hpp"

namespace ztquant {

std::span<const double> AbstractDataProxy::history_bars(const std::string& /*order_book_id*/, int64_t /*bar_count*/,
                                                        std::string_view /*frequency*/, std::string_view /*field*/,
                                                        host::Timestamp /*dt*/, Adjustment /*adjustment*/) const {
  throw host::NotImplementedError("DataProxy.history_bars");
}

BarPtr AbstractDataProxy::get_bar(const std::string& /*order_book_id*/, const std::optional<BarTime>& /*dt*/,
                                  const std::string& /*frequency*/) const {
  throw host::NotImplementedError("DataProxy.get_bar");
}

// class_name() is virtual, so the error names the derived account's class where that class
// overrides it.
double AbstractAccount::cash() const { throw host::no_attribute(class_name(), "cash"); }
double AbstractAccount::frozen_cash() const { throw host::no_attribute(class_name(), "frozen_cash"); }
double AbstractAccount::market_value() const { throw host::no_attribute(class_name(), "market_value"); }
double AbstractAccount::transaction_cost() const { throw host::no_attribute(class_name(), "transaction_cost"); }
const AccountPositions& AbstractAccount::positions() const { throw host::no_attribute(class_name(), "positions"); }

std::vector<std::shared_ptr<AbstractOrder>> AbstractAccount::order(const std::string& /*order_book_id*/,
                                                                   double /*quantity*/, const PriceStyle& /*style*/,
                                                                   bool /*target*/) {
  throw host::no_attribute(class_name(), "order");
}

host::Value AbstractAccount::get_state() const { throw host::no_attribute(class_name(), "get_state"); }
void AbstractAccount::set_state(const host::Value& /*state*/) { throw host::no_attribute(class_name(), "set_state"); }

AccountMap::iterator AccountMap::find(std::string_view name) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == name) return it;
  }
  return entries_.end();
}

AccountMap::const_iterator AccountMap::find(std::string_view name) const {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == name) return it;
  }
  return entries_.end();
}

AbstractAccount& AccountMap::at(std::string_view name) const {
  auto found = find(name);
  // An entry that operator[] added and nobody filled holds null and counts as absent here,
  // although find and contains still report it.
  if (found == end() || !found->second) throw host::KeyError(host::py_repr_str(name));
  return *found->second;
}

// The reference points into the vector, so adding another name may move the entries and leave it
// dangling. Reading an unknown name also adds an empty entry; use find for a mere test.
std::shared_ptr<AbstractAccount>& AccountMap::operator[](std::string_view name) {
  auto found = find(name);
  if (found != end()) return found->second;
  entries_.emplace_back(std::string(name), nullptr);
  return entries_.back().second;
}

}  // namespace ztquant
