// The run's data proxy over the backtest data source: instruments, bars as the system's
// bar objects, previous prices, history and corporate actions, all read from SwiftFeed.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "ztquant/record.hpp"

namespace corvanta::app {

class FeedProxy final : public mod::stock::data::DataProxy {
 public:
  explicit FeedProxy(std::shared_ptr<mod::stock::data::SwiftFeed> feed);

  mod::stock::model::InstrumentPtr instruments(const std::string& id_or_symbol) const override;
  // The feed's instrument map, read anew when its lifetime ends.
  std::shared_ptr<const void> instruments_stamp() const override;
  // Backtests of this program trade no public funds: their rate is 0.
  double public_fund_commission(const std::string& order_book_id, bool buying) const override;
  ztquant::BarPtr get_bar(const std::string& order_book_id, const std::optional<ztquant::BarTime>& dt,
                          const std::string& frequency) const override;
  ztquant::BarPtr instrument_bar(const mod::stock::model::InstrumentPtr& instrument,
                                 const std::optional<ztquant::BarTime>& dt,
                                 const std::string& frequency) const override;
  // A route over the instrument's table in the store of `frequency`.
  std::shared_ptr<const mod::stock::data::BarRoute> bar_route(const mod::stock::model::InstrumentPtr& instrument,
                                                              const std::string& frequency) const override;
  std::optional<double> get_prev_close(const std::string& order_book_id, host::Timestamp dt,
                                       const std::string& frequency) const override;
  std::optional<double> get_prev_settlement(const std::string& order_book_id, host::Timestamp dt) const override;
  host::Timestamp get_previous_trading_date(host::Timestamp date) const override;
  // Suspended days are left out, so that averages run over days the stock traded.
  std::vector<std::vector<double>> fast_history(const std::string& order_book_id, int64_t intervals,
                                                const std::string& frequency, const std::vector<std::string>& fields,
                                                host::Timestamp end) const override;
  std::optional<double> get_dividend_by_book_date(const std::string& order_book_id,
                                                  host::Timestamp date) const override;
  std::optional<double> get_split_by_ex_date(const std::string& order_book_id, host::Timestamp date) const override;
  bool may_book_dividends_on(host::Timestamp date) const override;
  bool may_split_on(host::Timestamp date) const override;

  const mod::stock::data::SwiftFeed& feed() const { return *feed_; }

 private:
  const mod::stock::model::Instrument& require(const std::string& order_book_id) const;

  std::shared_ptr<mod::stock::data::SwiftFeed> feed_;
  const std::shared_ptr<const ztquant::RecordSchema>& schema_of(const mod::stock::data::FieldList& fields) const;

  // One record schema per field list of a store, and the one asked last.
  mutable std::map<const std::vector<std::string>*, std::shared_ptr<const ztquant::RecordSchema>> schemas_;
  mutable const std::vector<std::string>* last_fields_ = nullptr;
  mutable const std::shared_ptr<const ztquant::RecordSchema>* last_schema_ = nullptr;
};

}  // namespace corvanta::app
