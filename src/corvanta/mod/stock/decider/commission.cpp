/*
 * Prices one fill at a time, by a different rule for stocks and funds, options, and futures. The
 * stock and futures deciders first look up a filed style, which may add an empty one to the shared
 * map, so pricing a fill can change the decider. Stock settings are then written into the decider
 * itself, while futures settings go onto a copy of the instrument record, from which the fees are
 * read.
 */
#include "corvanta/mod/stock/decider/commission.hpp"

#include <cctype>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/data/instrument_lookup.hpp"
#include "corvanta/mod/stock/utils/const.hpp"
#include "host/enum_names.hpp"
#include "host/number.hpp"

namespace corvanta::mod::stock::decider {
namespace {

// Built once: the stock decider asks for the default style on every fill.
const BaseCommission::StyleKey kDefaultStyle = "default";

using model::CommissionStyle;
using utils::POSITION_EFFECT;
using ztquant::SIDE;

// A lookup files an empty style where there was none, so the presence of a style says nothing;
// only its values show that a user set something.
bool has_settings(const CommissionStyle& style) { return !style.values.empty(); }

// The fallback serves only for an absent key: a value filed under the key is returned as it
// stands.
host::Value setting_or(const CommissionStyle& style, std::string_view key, host::Value fallback) {
  const host::Value* value = style.values.find(key);
  return value ? *value : fallback;
}

std::string upper(std::string text) {
  // toupper is undefined for negative values, which bytes outside ASCII can be where char is
  // signed, hence the cast.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A short key wins over a value already filed under the long field name. Running again at the next
// fill writes the same values.
void write_aliases(CommissionStyle& style) {
  for (const auto& [style_key, field] : FutureCommission::kConvertFields) {
    if (const host::Value* value = style.values.find(style_key)) style.values.set(field, *value);
  }
}

// The symbol compared is the one among the style's settings, not its symbol member; without that
// setting the placeholder is compared, which keeps the style from matching an ordinary variety
// code. The type matches in any case, so "future" will do.
bool overrides_variety(const CommissionStyle& style, const host::Value& variety_code) {
  return setting_or(style, "symbol", "IGNORESYMBOLE") == variety_code &&
         upper(style.type) == host::name_of(ztquant::DEFAULT_ACCOUNT_TYPE::FUTURE);
}

void apply_overrides(const CommissionStyle& style, model::Instrument& instrument) {
  for (const auto& [key, value] : style.values) {
    // Settings that name no attribute of the instrument are passed over, so a style can change
    // fields but not add them.
    if (instrument.has(key)) instrument.set_attribute(key, value);
  }
}

// Either the Chinese label or the enum's name selects turnover; any other value means by volume.
bool by_turnover(const model::Instrument& instrument) {
  const host::Value& kind = instrument.attribute("account_type");
  return kind == host::Value("按成交额") || kind == host::Value(host::name_of(ztquant::COMMISSION_TYPE::BY_MONEY));
}

// By turnover these are fractions of the traded value; by volume they are money per contract.
struct FuturesFees {
  double open;
  double close;
  double close_today;
};

FuturesFees fees_of(const model::Instrument& instrument) {
  return FuturesFees{host::py_float(instrument.attribute("open_position_fee")),
                     host::py_float(instrument.attribute("close_position_fee")),
                     host::py_float(instrument.attribute("close_today_position_fee"))};
}

// The sums start from 0, as the host runtime's do, so that fees of -0.0 add up to 0.0.
double turnover_fee(const ztquant::AbstractTrade& trade, const FuturesFees& fees, const model::Instrument& instrument) {
  const double price = trade.last_price();
  const host::Number quantity = trade.last_quantity();
  const host::Number today = trade.close_today_amount();
  const double m = instrument.attribute("contract_multiplier").to_double();
  double commission = 0.0;
  if (trade.position_effect() == POSITION_EFFECT::OPEN) {
    commission += price * quantity.to_double() * m * fees.open;
  } else if (trade.position_effect() == POSITION_EFFECT::CLOSE_ONLY_TODAY) {
    // Only the part closed from today's position is charged here; the fill's full quantity is not
    // used.
    commission += price * today.to_double() * m * fees.close_today;
  } else {
    // Closing 5 contracts, 2 of them opened today, at price 100, multiplier 10 and fees 0.0001 and
    // 0.0003 costs 0.3 for the earlier 3 plus 0.6 for today's 2.
    commission += price * (quantity - today).to_double() * m * fees.close;
    commission += price * today.to_double() * m * fees.close_today;
  }
  return commission;
}

double volume_fee(const ztquant::AbstractTrade& trade, const FuturesFees& fees) {
  const host::Number quantity = trade.last_quantity();
  const host::Number today = trade.close_today_amount();
  double commission = 0.0;
  if (trade.position_effect() == POSITION_EFFECT::OPEN) {
    commission += quantity.to_double() * fees.open;
  } else {
    // Every fill that is not an opening is split here, closing only today's included: 5 contracts
    // with 2 of today at fees 3 and 6 cost 9 + 12 = 21.
    commission += (quantity - today).to_double() * fees.close;
    commission += today.to_double() * fees.close_today;
  }
  return commission;
}

// Styles are filed under the variety code, a record without one under None.
BaseCommission::StyleKey style_key(const host::Value& variety_code) {
  if (variety_code.is_none()) return std::nullopt;
  return variety_code.as_str();
}

}  // namespace

void BaseCommission::set_symbol_cal_style(CommissionStyle cal_style) {
  // The key is copied out first because the style, its symbol included, is moved into the map in
  // the next call.
  std::string symbol = cal_style.symbol;
  cal_styles.insert_or_assign(std::move(symbol), std::move(cal_style));
}

// The reference stays valid while other styles are added, since map nodes do not move. Filing a
// new style under the same symbol assigns over the object it refers to.
CommissionStyle& BaseCommission::get_symbol_cal_style(const StyleKey& symbol) {
  // Every fill asks: the default style is made only where none is filed.
  auto found = cal_styles.find(symbol);
  if (found != cal_styles.end()) return found->second;
  return cal_styles.emplace(symbol, model::PerShare()).first->second;
}

StockCommission::StockCommission(double multiplier, double min_commission)
    : multiplier(multiplier), min_commission(min_commission) {}

double StockCommission::get_commission(const ztquant::AbstractTrade& trade) {
  CommissionStyle& style = get_symbol_cal_style(kDefaultStyle);
  // Funds leave before any style setting is read, so neither the styles nor the minimum touch
  // them.
  if (instrument_types_.type_of(trade.order_book_id()) == "PublicFund") {
    return fund_commission(trade);
  }
  if (has_settings(style)) {
    // A fixed cost is returned without the minimum, and leaves the decider's rate and minimum as
    // they were.
    if (style.kind == CommissionStyle::Kind::PER_TRADE) return get_per_trade_cost();
    // Both settings are read before either is stored, so a failure in reading one leaves the
    // decider unchanged. A setting the style lacks keeps the decider's current value, which an
    // earlier style may have set.
    double new_min_commission = get_min_commission();
    double new_rate = get_rate();
    min_commission = new_min_commission;
    rate = new_rate;
  }
  double cost = trade.last_price() * trade.last_quantity().to_double() * rate * multiplier;
  // 1000 shares at 10 with rate 0.00025 and multiplier 1 come to 2.5 and are raised to a minimum
  // of 5; 10000 shares cost 25.
  return cost < min_commission ? min_commission : cost;
}

double StockCommission::fund_commission(const ztquant::AbstractTrade& trade) const {
  const data::DataProxy& proxy = data::current_data_proxy();
  double fund_rate;
  if (trade.side() == SIDE::BUY) {
    double purchase = proxy.public_fund_commission(trade.order_book_id(), true);
    // The purchase rate applies to the amount net of the fee, while the turnover is taken to
    // include it: at 0.015, a turnover of 10150 gives 150, which is 1.5% of 10000.
    fund_rate = purchase / (1 + purchase);
  } else {
    fund_rate = proxy.public_fund_commission(trade.order_book_id(), false);
  }
  return trade.last_price() * trade.last_quantity().to_double() * fund_rate * multiplier;
}

double StockCommission::get_per_trade_cost() {
  const CommissionStyle& style = get_symbol_cal_style();
  if (style.kind != CommissionStyle::Kind::PER_TRADE) return min_commission;
  return host::py_float(setting_or(style, "cost", min_commission)) * multiplier;
}

// The "cost" of a PerShare style is applied to turnover, not to the number of shares: 0.0003 takes
// 3 from a turnover of 10000.
double StockCommission::get_rate() {
  const CommissionStyle& style = get_symbol_cal_style();
  if (style.kind != CommissionStyle::Kind::PER_SHARE) return rate;
  return setting_or(style, "cost", rate).to_double();
}

double StockCommission::get_min_commission() {
  const CommissionStyle& style = get_symbol_cal_style();
  if (style.kind != CommissionStyle::Kind::PER_SHARE) return min_commission;
  return setting_or(style, "min_trade_cost", min_commission).to_double();
}

double OptionCommission::get_commission(const ztquant::AbstractTrade& trade) {
  if (trade.side() == SIDE::SELL && trade.position_effect() == POSITION_EFFECT::OPEN) return 0;
  // Price plays no part: 3 contracts at the default cost come to 15.
  return (trade.last_quantity() * cost).to_double();
}

FutureCommission::FutureCommission(double multiplier, ztquant::HEDGE_TYPE hedge_type)
    : multiplier(multiplier), hedge_type(hedge_type) {}

double FutureCommission::get_commission(const ztquant::AbstractTrade& trade) {
  const model::InstrumentPtr record = data::require_instrument(trade.order_book_id());
  const host::Value& variety_code = record->attribute("futures_variety_code");
  CommissionStyle& style = get_symbol_cal_style(style_key(variety_code));
  // Must come before the overrides are applied, since they copy only keys the instrument has and
  // would pass over a short key such as "open_cost".
  write_aliases(style);
  // The record is shared by the whole run: a style's overrides go to a copy, made only
  // for the fills they apply to.
  std::optional<model::Instrument> overridden;
  if (overrides_variety(style, variety_code)) apply_overrides(style, overridden.emplace(*record));
  const model::Instrument& instrument = overridden ? *overridden : *record;
  FuturesFees fees = fees_of(instrument);
  // The method of counting is read from the same instrument as the fees, so a style that overrides
  // "account_type" also switches between turnover and volume.
  return by_turnover(instrument) ? turnover_fee(trade, fees, instrument) : volume_fee(trade, fees);
}

}  // namespace corvanta::mod::stock::decider
