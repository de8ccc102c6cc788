/*
 * Supplies the stock-specific data for the benchmark loading: closes from the price-history source
 * and days from the "STOCK" calendar. The constructor sets the "pre" adjustment and binds a lookup
 * that picks the source anew on each request, so a price history installed after construction is
 * still used.
 */
#include "corvanta/mod/zentro/modules/vlcelery_utils/YieldscopeZT.hpp"

#include "corvanta/mod/stock/studybench.hpp"
#include "corvanta/mod/zentro/modules/vlcelery_utils/dayalmanac.hpp"
#include "host/error.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {

namespace {

std::map<std::string, stock::research::PriceTable> installed_get_price_stock(
    const std::vector<std::string>& codes, const stock::research::PriceRequest& request) {
  // The fallback also covers an installed history whose get_price_stock is not set.
  stock::research::PriceHistory* history = stock::research::installed_price_history();
  // Outside a backtest, the research data API answers over its own data proxy.
  if (history == nullptr || !history->get_price_stock) history = &stock::studybench::price_requests();
  return history->get_price_stock(codes, request);
}

}  // namespace

YieldscopeSTOCK::YieldscopeSTOCK() : stock_hq_api_(installed_get_price_stock) { set_fq("pre"); }

CloseSeries YieldscopeSTOCK::get_index_price(const std::string& symbol, const std::string& start_date,
                                             const std::string& end_date, const std::optional<std::string>& fq) {
  const auto tables = stock_hq_api_({symbol}, {start_date, end_date, {"close"}, fq});
  const auto found = tables.find(symbol);
  // A missing table throws, while an empty table yields an empty series that load reports itself.
  if (found == tables.end()) throw host::KeyError("'{}'", symbol);
  return close_series_of(found->second);
}

std::vector<std::string> YieldscopeSTOCK::get_all_trade_days() { return all_trade_days("STOCK"); }

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils
