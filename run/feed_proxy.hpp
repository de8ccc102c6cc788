// The run's data proxy over the backtest data source: instruments, bars as the system's
// bar objects, previous prices, history and corporate actions, all read from SwiftFeed.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "host/text_map.hpp"
#include "ztquant/record.hpp"

namespace corvanta::run {

class FeedProxy final : public mod::stock::data::DataProxy {
 public:
  explicit FeedProxy(std::shared_ptr<mod::stock::data::SwiftFeed> feed);
  // The history sources point into the proxy's own roads.
  FeedProxy(const FeedProxy&) = delete;
  FeedProxy& operator=(const FeedProxy&) = delete;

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
  void fast_history_into(const std::string& order_book_id, int64_t intervals, const std::string& frequency,
                         const std::string& field, host::Timestamp end, std::vector<double>& values) const override;
  using DataProxy::fast_history;
  std::optional<double> get_dividend_by_book_date(const std::string& order_book_id,
                                                  host::Timestamp date) const override;
  std::optional<double> get_split_by_ex_date(const std::string& order_book_id, host::Timestamp date) const override;
  bool may_book_dividends_on(host::Timestamp date) const override;
  bool may_split_on(host::Timestamp date) const override;

  const mod::stock::data::SwiftFeed& feed() const { return *feed_; }

 private:
  const mod::stock::model::Instrument& require(const std::string& order_book_id) const { return *held(order_book_id); }
  // The feed's pointer to the instrument of the code; a KeyError for an unknown code.
  const mod::stock::model::InstrumentPtr& held(const std::string& order_book_id) const;

  // What fast_history reads for one code at one frequency, kept while the feed names the
  // same instrument map: the instrument, its road and, at step 1, the store's table. A
  // read looks at every source of the universe in turn once a bar, which is too long a
  // walk for the cache to keep them from one bar to the next: what a read asks of its
  // source lies in the source's first cache line, and its road, which it shares with the
  // others of its store, among the few roads held apart.
  struct alignas(64) HistorySource {
    std::string code;
    const mod::stock::data::SwiftFeed::HistoryRoad* road;
    // The table as the store held it after `releases` releases; null until read.
    const mod::stock::data::BarTable* table = nullptr;
    uint64_t releases = 0;
    // The source read right after this one the last time, kNoSource when none.
    size_t next = kNoSource;
    mod::stock::model::InstrumentPtr instrument;
  };
  static constexpr size_t kNoSource = static_cast<size_t>(-1);
  // A strategy reads its instruments in the same order at every bar, so the source read
  // after the last one is nearly always the one read after it the time before.
  struct HistorySources {
    std::string frequency;
    std::vector<HistorySource> sources;
    host::TextMap<size_t> by_code;
    size_t last = kNoSource;
  };
  // Fails as require and history_road do, and then keeps nothing.
  HistorySource& history_source(const std::string& order_book_id, const std::string& frequency) const;
  // The kept road equal to `road`, kept now when none is.
  const mod::stock::data::SwiftFeed::HistoryRoad* kept_road(const mod::stock::data::SwiftFeed::HistoryRoad& road) const;
  // Makes the sources of `frequency` the ones read last.
  void find_sources(const std::string& frequency) const;
  // The place of the code's source among `sources`, added when it is not there yet.
  size_t source_index(HistorySources& sources, const std::string& order_book_id, const std::string& frequency) const;
  // The source's table at step 1, read anew when the store has released it, with `end`
  // in the store's form in last_normal_end_.
  const mod::stock::data::BarTable& table_up_to(HistorySource& source, host::Timestamp end) const;
  // Remembers `end` and its form by `normal`.
  void normalise_end(mod::stock::data::TimeNormaliser normal, host::Timestamp end) const;

  std::shared_ptr<mod::stock::data::SwiftFeed> feed_;
  const std::shared_ptr<const ztquant::RecordSchema>& schema_of(const mod::stock::data::FieldList& fields) const;

  // One record schema per field list of a store, and the one asked last.
  mutable std::map<const std::vector<std::string>*, std::shared_ptr<const ztquant::RecordSchema>> schemas_;
  mutable const std::vector<std::string>* last_fields_ = nullptr;
  mutable const std::shared_ptr<const ztquant::RecordSchema>* last_schema_ = nullptr;

  // One set per frequency read, all from the map held here, which keeps its address
  // from being taken by a renewed one.
  mutable std::vector<HistorySources> history_sources_;
  // The roads of all sources, a few stores' worth, at addresses that stay.
  mutable std::deque<mod::stock::data::SwiftFeed::HistoryRoad> roads_;
  mutable size_t last_sources_ = 0;
  mutable std::shared_ptr<const mod::stock::data::InstrumentMap> sources_listed_in_;
  mutable mod::stock::data::TimeNormaliser last_normal_ = nullptr;
  mutable host::Timestamp last_end_;
  mutable int64_t last_normal_end_ = 0;
};

}  // namespace corvanta::run
