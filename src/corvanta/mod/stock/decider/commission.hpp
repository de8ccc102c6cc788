// Commission deciders: the commission in money of one fill of a stock or fund, an option
// or a futures contract, with the calculation styles that users file per symbol to
// override a decider's own settings.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvanta/mod/stock/data/instrument_types.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/const.hpp"

namespace corvanta::mod::stock::decider {

class BaseCommission {
 public:
  virtual ~BaseCommission() = default;

  virtual double get_commission(const ztquant::AbstractTrade& trade) = 0;

  // A symbol, or none for an instrument record whose variety code is None.
  using StyleKey = std::optional<std::string>;

  // Files the style under its own symbol, replacing any style filed there.
  void set_symbol_cal_style(model::CommissionStyle cal_style);
  // The style filed under `symbol`. A lookup never fails: a symbol without one first
  // gets a default style (PerShare without settings), which stays filed.
  model::CommissionStyle& get_symbol_cal_style(const StyleKey& symbol = "default");

  std::map<StyleKey, model::CommissionStyle> cal_styles;
};

// Stocks by a rate on the turnover with a minimum per fill, public funds by their own
// purchase and redemption rates. Only the style filed under "default" counts.
class StockCommission : public BaseCommission {
 public:
  explicit StockCommission(double multiplier, double min_commission = 5);

  // A PerShare default style with settings sets the decider's rate and minimum, which
  // then price later fills too, also after the style is replaced.
  double get_commission(const ztquant::AbstractTrade& trade) override;

  // The default style's fixed cost of a fill ("cost") times the multiplier when it is a
  // PerTrade style, else the minimum commission.
  double get_per_trade_cost();
  // The default style's "cost" when it is a PerShare style, else the decider's rate.
  double get_rate();
  // The default style's "min_trade_cost" when it is a PerShare style, else the
  // decider's minimum.
  double get_min_commission();

  double rate = 0.00025;
  // Scales every stock and fund commission, never the minimum.
  double multiplier;
  double min_commission;

 private:
  double fund_commission(const ztquant::AbstractTrade& trade) const;

  data::InstrumentTypes instrument_types_;
};

// Options by the contract, a sale to open free.
class OptionCommission : public BaseCommission {
 public:
  double get_commission(const ztquant::AbstractTrade& trade) override;

  int cost = 5;
};

// Futures from the fee fields of the instrument record, by turnover or by volume, for
// opening, closing earlier positions and closing today's; a style filed under the
// variety code of type "FUTURE" overrides the record's fields for the computation only.
// The contract multiplier counts by turnover only, so by volume it may be any value.
class FutureCommission : public BaseCommission {
 public:
  explicit FutureCommission(double multiplier, ztquant::HEDGE_TYPE hedge_type = ztquant::HEDGE_TYPE::SPECULATION);

  // Also files, in the variety's style, each fee written under its short key ("open_cost")
  // under the instrument field it stands for as well.
  double get_commission(const ztquant::AbstractTrade& trade) override;

  // Short keys a user writes into a style's settings, and the instrument fields they set
  // (the decider's convert_fields to users).
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kConvertFields{{
      {"open_cost", "open_position_fee"},
      {"close_cost", "close_position_fee"},
      {"close_today_cost", "close_today_position_fee"},
  }};

  double multiplier;
  ztquant::HEDGE_TYPE hedge_type;
};

}  // namespace corvanta::mod::stock::decider
