// Tax deciders: the tax of one fill per account kind. Only stock sales pay tax, a fixed
// share of the turnover; futures and options pay none. No tax is the int 0, which the
// trade records keep as such.
#pragma once

#include <optional>
#include <string>

#include "corvanta/mod/stock/data/instrument_types.hpp"
#include "host/number.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/const.hpp"

namespace corvanta::mod::stock::decider {

class BaseTax {
 public:
  virtual ~BaseTax() = default;
  virtual host::Number get_tax(const ztquant::AbstractTrade& trade) = 0;
};

class StockTax : public BaseTax {
 public:
  // No rate gives the default 0.001; any given rate, 0 included, is kept.
  explicit StockTax(std::optional<double> rate = std::nullopt) : rate(rate.value_or(0.001)) {}

  host::Number get_tax(const ztquant::AbstractTrade& trade) override;
  // The tax of a fill of `amount` at `price`: a stock sale pays price × amount × rate,
  // everything else nothing. Fails when the run knows no instrument `symbol`.
  host::Number cal_tax(const std::string& symbol, double price, host::Number amount,
                       std::optional<ztquant::SIDE> side) const;

  // Read at every call, so a change applies to every later fill.
  double rate;

 private:
  // A cache of the run's records: the tax of a code stays a pure function of them.
  mutable data::InstrumentTypes instrument_types_;
};

class FutureTax : public BaseTax {
 public:
  explicit FutureTax(double rate = 0) : rate(rate) {}
  host::Number get_tax(const ztquant::AbstractTrade&) override { return 0; }

  double rate;
};

class OptionTax : public BaseTax {
 public:
  explicit OptionTax(double rate = 0) : rate(rate) {}
  host::Number get_tax(const ztquant::AbstractTrade&) override { return 0; }

  double rate;
};

}  // namespace corvanta::mod::stock::decider
