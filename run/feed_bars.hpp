// The run's data proxy over the backtest data source: the package's data proxy over
// SwiftFeed, with the system's bar objects made from the feed's stored rows, and routes
// that move a bar from row to row as the run's time goes on.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/record.hpp"

namespace corvanta::run {

class FeedBarMaker final : public mod::stock::data::BarMaker {
 public:
  explicit FeedBarMaker(std::shared_ptr<const mod::stock::data::SwiftFeed> feed);
  FeedBarMaker(const FeedBarMaker&) = delete;
  FeedBarMaker& operator=(const FeedBarMaker&) = delete;

  ztquant::BarPtr instrument_bar(const mod::stock::model::InstrumentPtr& instrument,
                                 const std::optional<ztquant::BarTime>& dt,
                                 const std::string& frequency) const override;
  // A route over the instrument's table in the store of `frequency`.
  std::shared_ptr<const mod::stock::data::BarRoute> bar_route(const mod::stock::model::InstrumentPtr& instrument,
                                                              const std::string& frequency) const override;

 private:
  const std::shared_ptr<const ztquant::RecordSchema>& schema_of(const mod::stock::data::FieldList& fields) const;

  std::shared_ptr<const mod::stock::data::SwiftFeed> feed_;
  // One record schema per field list of a store, and the one asked last.
  mutable std::map<const std::vector<std::string>*, std::shared_ptr<const ztquant::RecordSchema>> schemas_;
  mutable const std::vector<std::string>* last_fields_ = nullptr;
  mutable const std::shared_ptr<const ztquant::RecordSchema>* last_schema_ = nullptr;
};

// Reads the tables of `instruments` for the run of `env` ahead, several at once: in a
// minute run only the rows of the run's days.
void read_bars_ahead(const ztquant::Environment& env, const mod::stock::data::SwiftFeed& feed,
                     const std::vector<mod::stock::model::InstrumentPtr>& instruments);

// The data proxy of a run over `feed`, its bars made by a FeedBarMaker.
std::shared_ptr<mod::stock::data::DataProxy> feed_proxy(std::shared_ptr<mod::stock::data::SwiftFeed> feed);

}  // namespace corvanta::run
