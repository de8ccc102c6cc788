// The measure calculator set up for stock data: benchmark closes from the research API's
// stock price history with the "pre" adjustment, trading days of the stock calendar.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvanta/mod/stock/research/price_history.hpp"
#include "corvanta/mod/zentro/modules/vlcelery_utils/Yieldscope.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {

class YieldscopeSTOCK : public Yieldscope {
 public:
  YieldscopeSTOCK();

  // Asks the source for the one-code list [symbol] and takes that code's table.
  CloseSeries get_index_price(const std::string& symbol, const std::string& start_date, const std::string& end_date,
                              const std::optional<std::string>& fq) override;
  // The trading days of the market "STOCK".
  std::vector<std::string> get_all_trade_days() override;

  // hq_api: the stock price-history request (get_price_stock).
  void set_stock_price_request(stock::research::GetPriceStock request) { stock_hq_api_ = std::move(request); }

 private:
  stock::research::GetPriceStock stock_hq_api_;
};

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils
