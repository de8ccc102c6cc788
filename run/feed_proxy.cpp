#include "run/feed_proxy.hpp"

#include <algorithm>
#include <cmath>

#include "corvanta/mod/stock/bar.hpp"
#include "host/error.hpp"
#include "host/number.hpp"
#include "host/recycling_allocator.hpp"
#include "host/text.hpp"

namespace corvanta::run {
namespace {

// A bar over one row of a table: it reads its fields straight from the table's
// columns, which it keeps alive.
ztquant::BarPtr bar_of_row(const mod::stock::model::InstrumentPtr& instrument,
                           const std::shared_ptr<const ztquant::RecordSchema>& schema,
                           mod::stock::data::BarTablePtr table, size_t row) {
  const double* first = table->column(0).data() + row;
  const size_t stride = table->rows();
  ztquant::BarTime time(host::Timestamp::from_ns(table->time_at(row)));
  ztquant::Record data(schema, std::move(table), first, stride);
  return std::allocate_shared<mod::stock::BarObject>(host::RecyclingAllocator<mod::stock::BarObject>(), instrument,
                                                     std::move(data), std::move(time));
}

// One instrument's bars in one store. The table is held weakly, so that the store's
// release at the end of a run frees it; a released table is read again when asked.
// A run moves the route of every instrument it reads at every new bar; with the rest of
// each instrument's state that is more than a core's own cache keeps from one bar to the
// next, so what a move reads lies in the route's first cache line.
class alignas(64) TableRoute final : public mod::stock::data::BarRoute {
 public:
  // `feed` owns `store` and is held for it.
  TableRoute(std::shared_ptr<const mod::stock::data::SwiftFeed> feed, mod::stock::model::InstrumentPtr instrument,
             const mod::stock::data::StockColVault& store, const mod::stock::data::BarTablePtr& table,
             std::shared_ptr<const ztquant::RecordSchema> schema)
      : store_(store),
        feed_(std::move(feed)),
        instrument_(std::move(instrument)),
        table_(table),
        schema_(std::move(schema)) {}

  ztquant::BarPtr bar_at(const std::optional<ztquant::BarTime>& dt, const ztquant::BarPtr& previous) const override {
    ztquant::BarPtr made;
    const ztquant::BarPtr* bar = find(dt, previous, made);
    return bar != nullptr ? *bar : nullptr;
  }

  std::optional<mod::stock::data::BarSpan> move_to(const std::optional<ztquant::BarTime>& dt,
                                                   ztquant::BarPtr& bar) const override {
    ztquant::BarPtr made;
    const ztquant::BarPtr* next = find(dt, bar, made);
    if (next == nullptr) return std::nullopt;
    if (next == &made) bar = std::move(made);
    // The bar found is the one given last: last_span_ is its span.
    return last_span_;
  }

  mod::stock::data::BarSpan span_of(const ztquant::BarPtr& bar) const override {
    return gave_last(bar) ? last_span_ : mod::stock::data::BarSpan{};
  }

 private:
  // The bar at `dt`: `previous` itself when it is that bar or has been moved to it, else
  // a new bar, left in `made`; null when there is none.
  const ztquant::BarPtr* find(const std::optional<ztquant::BarTime>& dt, const ztquant::BarPtr& previous,
                              ztquant::BarPtr& made) const {
    if (!dt) return nullptr;
    const int64_t ns = dt->timestamp().ns();
    // The bar this route gave last holds its table, which can be searched without
    // taking a hold on it: the events of one day all name the day's bar.
    std::optional<mod::stock::data::StockColVault::RowMatch> match;
    const mod::stock::data::BarTable* searched = nullptr;
    if (gave_last(previous)) {
      searched = last_table_;
      match = store_.match_at(*searched, ns);
      if (match && match->row == last_row_) return &previous;
      // A last bar that nothing else holds, nor ever held, becomes the new row's bar: the
      // day's bar of a run costs no new bar and no freed one.
      if (match && previous.use_count() == 1 && !object_of(previous).handed_out()) return &moved(previous, *match);
    }
    mod::stock::data::BarTablePtr table = table_.lock();
    if (!table) {
      table = store_.get_bars(instrument_->order_book_id(), ns);
      table_ = table;
    }
    if (table.get() != searched) match = store_.match_at(*table, ns);
    if (!match) return nullptr;
    // Remembered together once the bar exists, so that a failure leaves the last one whole.
    const mod::stock::data::BarTable* read = table.get();
    made = bar_of_row(instrument_, schema_, std::move(table), match->row);
    last_bar_ = made;
    last_table_ = read;
    last_row_ = match->row;
    last_span_ = {match->first, match->last};
    return &made;
  }

  // `bar`, the last one given, made the bar of the matched row of the same table. That
  // table is still the route's: `table_` names it, and `bar` keeps it alive.
  const ztquant::BarPtr& moved(const ztquant::BarPtr& bar,
                               const mod::stock::data::StockColVault::RowMatch& match) const {
    // A bar this route gave is always one over a row, made non-const by bar_of_row.
    auto& renewed = const_cast<mod::stock::BarObject&>(object_of(bar));
    renewed.move_to_row(last_table_->column(0).data() + match.row,
                        ztquant::BarTime(host::Timestamp::from_ns(last_table_->time_at(match.row))));
    last_row_ = match.row;
    last_span_ = {match.first, match.last};
    return bar;
  }

  // A bar this route gave, which bar_of_row made a BarObject.
  static const mod::stock::BarObject& object_of(const ztquant::BarPtr& bar) {
    return static_cast<const mod::stock::BarObject&>(*bar);
  }

  // Whether `bar` is the one this route gave last, by ownership.
  bool gave_last(const ztquant::BarPtr& bar) const {
    return bar && !bar.owner_before(last_bar_) && !last_bar_.owner_before(bar);
  }

  // The bar given last, compared by ownership (held weakly, so its memory cannot be
  // reused for another bar while it is remembered), and its table and row.
  mutable std::weak_ptr<const ztquant::AbstractBar> last_bar_;
  mutable const mod::stock::data::BarTable* last_table_ = nullptr;
  mutable size_t last_row_ = 0;
  mutable mod::stock::data::BarSpan last_span_;
  const mod::stock::data::StockColVault& store_;
  std::shared_ptr<const mod::stock::data::SwiftFeed> feed_;
  mod::stock::model::InstrumentPtr instrument_;
  mutable std::weak_ptr<const mod::stock::data::BarTable> table_;
  std::shared_ptr<const ztquant::RecordSchema> schema_;
};

}  // namespace

FeedProxy::FeedProxy(std::shared_ptr<mod::stock::data::SwiftFeed> feed) : feed_(std::move(feed)) {
  set_data_source(feed_);
}

mod::stock::model::InstrumentPtr FeedProxy::instruments(const std::string& id_or_symbol) const {
  return feed_->find_instrument(id_or_symbol);
}

std::shared_ptr<const void> FeedProxy::instruments_stamp() const { return feed_->instrument_dict(); }

double FeedProxy::public_fund_commission(const std::string& /*order_book_id*/, bool /*buying*/) const { return 0; }

const mod::stock::model::InstrumentPtr& FeedProxy::held(const std::string& order_book_id) const {
  const mod::stock::model::InstrumentPtr* instrument = feed_->held_instrument(order_book_id);
  if (instrument == nullptr) throw host::KeyError("no instrument {}", host::Value(order_book_id).py_repr());
  return *instrument;
}

ztquant::BarPtr FeedProxy::get_bar(const std::string& order_book_id, const std::optional<ztquant::BarTime>& dt,
                                   const std::string& frequency) const {
  mod::stock::model::InstrumentPtr instrument = feed_->find_instrument(order_book_id);
  if (!instrument) return nullptr;
  return instrument_bar(instrument, dt, frequency);
}

ztquant::BarPtr FeedProxy::instrument_bar(const mod::stock::model::InstrumentPtr& instrument,
                                          const std::optional<ztquant::BarTime>& dt,
                                          const std::string& frequency) const {
  if (!dt) return nullptr;
  std::optional<mod::stock::data::BarRow> row = feed_->get_bar(*instrument, dt->timestamp(), frequency);
  if (!row) return nullptr;
  const auto& schema = schema_of(row->table().field_list());
  size_t index = row->row();
  return bar_of_row(instrument, schema, std::move(*row).release_table(), index);
}

std::shared_ptr<const mod::stock::data::BarRoute> FeedProxy::bar_route(
    const mod::stock::model::InstrumentPtr& instrument, const std::string& frequency) const {
  const mod::stock::data::StockColVault& store = feed_->bar_store_for(*instrument, frequency);
  mod::stock::data::BarTablePtr table = store.get_bars(instrument->order_book_id(), 0);
  const auto& schema = schema_of(table->field_list());
  return std::make_shared<TableRoute>(feed_, instrument, store, std::move(table), schema);
}

const std::shared_ptr<const ztquant::RecordSchema>& FeedProxy::schema_of(
    const mod::stock::data::FieldList& fields) const {
  // Nearly every bar of a run comes from one store: its schema is kept at hand.
  if (fields.get() != last_fields_) {
    auto& schema = schemas_[fields.get()];
    if (!schema) schema = std::make_shared<const ztquant::RecordSchema>(*fields);
    last_fields_ = fields.get();
    last_schema_ = &schema;
  }
  return *last_schema_;
}

std::optional<double> FeedProxy::get_prev_close(const std::string& order_book_id, host::Timestamp dt,
                                                const std::string& /*frequency*/) const {
  double close = feed_->get_pre_close_price(require(order_book_id), dt);
  if (std::isnan(close)) return std::nullopt;
  return close;
}

std::optional<double> FeedProxy::get_prev_settlement(const std::string& order_book_id, host::Timestamp dt) const {
  double settle = feed_->get_pre_settle_price(require(order_book_id), dt);
  if (std::isnan(settle)) return std::nullopt;
  return settle;
}

host::Timestamp FeedProxy::get_previous_trading_date(host::Timestamp date) const {
  std::optional<host::Timestamp> previous = feed_->get_pre_trade_date(date);
  if (!previous) throw host::ValueError("no trading date before {}", date.strftime("%Y-%m-%d"));
  return *previous;
}

std::vector<std::vector<double>> FeedProxy::fast_history(const std::string& order_book_id, int64_t intervals,
                                                         const std::string& frequency,
                                                         const std::vector<std::string>& fields,
                                                         host::Timestamp end) const {
  HistorySource& source = history_source(order_book_id, frequency);
  if (source.road->step != 1) {
    return feed_->history_bars(*source.instrument, intervals, frequency, fields, end, true).data;
  }
  const mod::stock::data::BarTable& table = table_up_to(source, end);
  return mod::stock::data::HistoryLoader::recent_values(table, last_normal_end_, intervals, fields, true);
}

void FeedProxy::fast_history_into(const std::string& order_book_id, int64_t intervals, const std::string& frequency,
                                  const std::string& field, host::Timestamp end, std::vector<double>& values) const {
  HistorySource& source = history_source(order_book_id, frequency);
  if (source.road->step != 1) {
    values = std::move(feed_->history_bars(*source.instrument, intervals, frequency, {field}, end, true).data.at(0));
    return;
  }
  const mod::stock::data::BarTable& table = table_up_to(source, end);
  mod::stock::data::HistoryLoader::recent_column(table, last_normal_end_, intervals, field, true, values);
}

const mod::stock::data::BarTable& FeedProxy::table_up_to(HistorySource& source, host::Timestamp end) const {
  // A strategy reads all its instruments at one time.
  if (source.road->normal != last_normal_ || end != last_end_) normalise_end(source.road->normal, end);
  if (source.table == nullptr || source.releases != source.road->loader->store().releases()) {
    const mod::stock::data::StockColVault& store = source.road->loader->store();
    source.table = store.table_of(source.instrument->order_book_id()).get();
    source.releases = store.releases();
  }
  return *source.table;
}

FeedProxy::HistorySource& FeedProxy::history_source(const std::string& order_book_id,
                                                    const std::string& frequency) const {
  // Every read looks at the feed's map, which renews it once its lifetime has ended.
  const std::shared_ptr<const mod::stock::data::InstrumentMap>& listed = feed_->current_instruments();
  if (listed != sources_listed_in_) {
    history_sources_.clear();
    roads_.clear();
    sources_listed_in_ = listed;
  }
  // A run reads history at one or two frequencies, most reads at the one read last.
  if (last_sources_ >= history_sources_.size() ||
      !host::same_short_text(history_sources_[last_sources_].frequency, frequency)) {
    find_sources(frequency);
  }
  HistorySources& sources = history_sources_[last_sources_];
  size_t at = sources.last == kNoSource ? kNoSource : sources.sources[sources.last].next;
  if (at == kNoSource || !host::same_short_text(sources.sources[at].code, order_book_id)) {
    at = source_index(sources, order_book_id, frequency);
    if (sources.last != kNoSource) sources.sources[sources.last].next = at;
  }
  sources.last = at;
  return sources.sources[at];
}

size_t FeedProxy::source_index(HistorySources& sources, const std::string& order_book_id,
                               const std::string& frequency) const {
  if (const size_t* at = sources.by_code.find(order_book_id)) return *at;
  const mod::stock::model::InstrumentPtr& instrument = held(order_book_id);
  const mod::stock::data::SwiftFeed::HistoryRoad* road = kept_road(feed_->history_road(*instrument, frequency));
  sources.sources.push_back(HistorySource{.code = order_book_id, .road = road, .instrument = instrument});
  return sources.by_code.insert(order_book_id, sources.sources.size() - 1);
}

const mod::stock::data::SwiftFeed::HistoryRoad* FeedProxy::kept_road(
    const mod::stock::data::SwiftFeed::HistoryRoad& road) const {
  for (const auto& kept : roads_) {
    if (kept.loader == road.loader && kept.normal == road.normal && kept.step == road.step) return &kept;
  }
  return &roads_.emplace_back(road);
}

void FeedProxy::find_sources(const std::string& frequency) const {
  auto sources = std::find_if(history_sources_.begin(), history_sources_.end(),
                              [&](const HistorySources& kept) { return kept.frequency == frequency; });
  if (sources == history_sources_.end()) {
    sources = history_sources_.insert(sources, HistorySources());
    sources->frequency = frequency;
  }
  last_sources_ = static_cast<size_t>(sources - history_sources_.begin());
}

void FeedProxy::normalise_end(mod::stock::data::TimeNormaliser normal, host::Timestamp end) const {
  last_normal_end_ = normal(end);
  last_normal_ = normal;
  last_end_ = end;
}

std::optional<double> FeedProxy::get_dividend_by_book_date(const std::string& order_book_id,
                                                           host::Timestamp date) const {
  std::optional<host::Dict> dividend = feed_->dividends()->get_dividend_by_book_date(order_book_id, date);
  if (!dividend) return std::nullopt;
  return host::Number::real_of(dividend->at("dividend_cash_before_tax"));
}

std::optional<double> FeedProxy::get_split_by_ex_date(const std::string& order_book_id, host::Timestamp date) const {
  return feed_->get_split(order_book_id, date);
}

bool FeedProxy::may_book_dividends_on(host::Timestamp date) const {
  return feed_->dividends()->any_dividend_booked_on(date);
}

bool FeedProxy::may_split_on(host::Timestamp date) const { return feed_->dividends()->any_split_on(date); }

}  // namespace corvanta::run
