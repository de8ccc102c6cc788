// The account type that holds an instrument, by the package's sets of instrument kinds
// per account: the run's account-type lookup.
#pragma once

#include <string>
#include <string_view>

namespace corvanta::mod::stock::account_model {

// "STOCK", "FUTURE" or "OPTION". Fails with a LookupError for an instrument the run does
// not know, and with a KeyError naming the kind for a kind no account holds.
std::string_view account_type_of(const std::string& order_book_id);

}  // namespace corvanta::mod::stock::account_model
