// The package's data proxy: the one door through which the trading model asks for
// instruments, bars and prices during a run. Tests install fakes of it.
#pragma once

#include <string>

#include "corvanta/mod/stock/model.hpp"
#include "ztquant/interfaces.hpp"

namespace corvanta::mod::stock::data {

class DataProxy : public ztquant::AbstractDataProxy {
 public:
  // The instrument of an order_book_id or symbol, or null when none is known.
  virtual model::InstrumentPtr instruments(const std::string& id_or_symbol) const = 0;
  // The commission rate of a public fund: of a purchase when `buying`, else of a redemption.
  virtual double public_fund_commission(const std::string& order_book_id, bool buying) const = 0;
};

// The current run's data proxy; fails with a RuntimeError when no run exists or the
// run has no data proxy of this kind.
DataProxy& current_data_proxy();

}  // namespace corvanta::mod::stock::data
