#include "corvanta/mod/stock/account_model/account_type.hpp"

#include "corvanta/mod/stock/data/instrument_types.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "host/enum_names.hpp"
#include "host/error.hpp"
#include "ztquant/const.hpp"

namespace corvanta::mod::stock::account_model {
namespace {

std::string_view account_type_of_kind(model::INSTRUMENT_TYPE kind) {
  if (model::INST_TYPE_IN_STOCK_ACCOUNT.contains(kind)) return host::name_of(ztquant::DEFAULT_ACCOUNT_TYPE::STOCK);
  if (model::in_future_account(kind)) return host::name_of(ztquant::DEFAULT_ACCOUNT_TYPE::FUTURE);
  if (model::in_option_account(kind)) return host::name_of(ztquant::DEFAULT_ACCOUNT_TYPE::OPTION);
  throw host::KeyError(host::py_repr_str(host::name_of(kind)));
}

}  // namespace

std::string_view account_type_of(const std::string& order_book_id) {
  // The broker asks at every order. One memo a thread, so that no two threads share one;
  // each checks the run's proxy and list at every lookup.
  thread_local data::InstrumentFacts<std::string_view> account_types;
  return account_types.fact_of(order_book_id, [](const model::Instrument& instrument) {
    return account_type_of_kind(instrument.enum_type());
  });
}

}  // namespace corvanta::mod::stock::account_model
