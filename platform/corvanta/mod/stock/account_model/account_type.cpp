#include "corvanta/mod/stock/account_model/account_type.hpp"

#include "corvanta/mod/stock/data/instrument_lookup.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "host/enum_names.hpp"
#include "host/error.hpp"
#include "ztquant/const.hpp"

namespace corvanta::mod::stock::account_model {

std::string_view account_type_of(const std::string& order_book_id) {
  const model::INSTRUMENT_TYPE kind = data::require_instrument(order_book_id)->enum_type();
  if (model::INST_TYPE_IN_STOCK_ACCOUNT.contains(kind)) return host::name_of(ztquant::DEFAULT_ACCOUNT_TYPE::STOCK);
  if (model::in_future_account(kind)) return host::name_of(ztquant::DEFAULT_ACCOUNT_TYPE::FUTURE);
  if (model::in_option_account(kind)) return host::name_of(ztquant::DEFAULT_ACCOUNT_TYPE::OPTION);
  throw host::KeyError(host::py_repr_str(host::name_of(kind)));
}

}  // namespace corvanta::mod::stock::account_model
