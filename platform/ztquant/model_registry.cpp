/*
 * Keeps a run's account and position models in slots indexed by account type; both model getters
 * go through one checked lookup by name.
 */
#include "ztquant/model_registry.hpp"

#include "host/enum_names.hpp"
#include "host/error.hpp"

namespace ztquant {

void ModelRegistry::set_models(DEFAULT_ACCOUNT_TYPE type, AccountModel account_model, PositionModel position_model) {
  // Replaces both models of the type together; at() throws for an enum value beyond the slots.
  slots_.at(static_cast<size_t>(type)) = Slot{std::move(account_model), std::move(position_model)};
}

std::string_view ModelRegistry::get_account_type(const std::string& order_book_id) const {
  if (!account_type_lookup_) throw host::RuntimeError("the run has no account type lookup");
  return account_type_lookup_(order_book_id);
}

const ModelRegistry::Slot& ModelRegistry::slot(std::string_view name) const {
  const auto type = host::enum_from_name<DEFAULT_ACCOUNT_TYPE>(name);
  const Slot& found = slots_.at(static_cast<size_t>(type));
  // A slot with only one of its two models counts as unset, so neither getter hands out an empty
  // function.
  if (!found.account_model || !found.position_model) {
    throw host::RuntimeError("the run has no models of the account type {}", host::py_repr_str(name));
  }
  return found;
}

const AccountModel& ModelRegistry::get_account_model(std::string_view name) const {
  return slot(name).account_model;
}

const PositionModel& ModelRegistry::get_position_model(std::string_view name) const {
  return slot(name).position_model;
}

}  // namespace ztquant
