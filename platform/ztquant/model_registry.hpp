// The closed tables of a run's account and position models, one slot per account type,
// and the lookup of the account type that holds an instrument. The run fills them when
// it starts; an account-type name is only ever looked up here, never loaded by name.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ztquant/const.hpp"
#include "ztquant/interfaces.hpp"

namespace ztquant {

// `Positions` of a position model: an empty positions container of that model.
using PositionModel = std::function<std::unique_ptr<AccountPositions>()>;
// An account class: built with its total cash and a positions container of its model.
using AccountModel = std::function<std::shared_ptr<AbstractAccount>(double total_cash,
                                                                    std::unique_ptr<AccountPositions> positions)>;
// The account-type name of an instrument ("STOCK", "FUTURE", "OPTION").
using AccountTypeLookup = std::function<std::string_view(const std::string& order_book_id)>;

class ModelRegistry {
 public:
  void set_account_type_lookup(AccountTypeLookup lookup) { account_type_lookup_ = std::move(lookup); }
  void set_models(DEFAULT_ACCOUNT_TYPE type, AccountModel account_model, PositionModel position_model);

  // Fails with a RuntimeError while the run has set no lookup.
  std::string_view get_account_type(const std::string& order_book_id) const;
  // A name that is no account type fails with a KeyError; a type without models in this
  // run with a RuntimeError naming it.
  const AccountModel& get_account_model(std::string_view name) const;
  const PositionModel& get_position_model(std::string_view name) const;

 private:
  struct Slot {
    AccountModel account_model;
    PositionModel position_model;
  };
  const Slot& slot(std::string_view name) const;

  AccountTypeLookup account_type_lookup_;
  std::array<Slot, 3> slots_;
};

}  // namespace ztquant
