#include "feed_proxy.hpp"

#include <cmath>

#include "corvanta/mod/stock/bar.hpp"
#include "host/error.hpp"
#include "host/recycling_allocator.hpp"

namespace corvanta::app {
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
class TableRoute final : public mod::stock::data::BarRoute {
 public:
  // `feed` owns `store` and is held for it.
  TableRoute(std::shared_ptr<const mod::stock::data::SwiftFeed> feed, mod::stock::model::InstrumentPtr instrument,
             const mod::stock::data::StockColVault& store, const mod::stock::data::BarTablePtr& table,
             std::shared_ptr<const ztquant::RecordSchema> schema)
      : feed_(std::move(feed)),
        instrument_(std::move(instrument)),
        store_(store),
        table_(table),
        schema_(std::move(schema)) {}

  ztquant::BarPtr bar_at(const std::optional<ztquant::BarTime>& dt, const ztquant::BarPtr& previous) const override {
    if (!dt) return nullptr;
    const int64_t ns = dt->timestamp().ns();
    // The bar this route gave last holds its table, which can be searched without
    // taking a hold on it: the events of one day all name the day's bar.
    std::optional<mod::stock::data::StockColVault::RowMatch> match;
    const mod::stock::data::BarTable* searched = nullptr;
    if (gave_last(previous)) {
      searched = last_table_;
      match = store_.match_at(*searched, ns);
      if (match && match->row == last_row_) return previous;
      // A last bar that nothing else holds becomes the new row's bar: the day's bar of a
      // run costs no new bar and no freed one.
      if (match && previous.use_count() == 1) return moved(previous, *match);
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
    ztquant::BarPtr bar = bar_of_row(instrument_, schema_, std::move(table), match->row);
    last_bar_ = bar;
    last_table_ = read;
    last_row_ = match->row;
    last_span_ = {match->first, match->last};
    return bar;
  }

  mod::stock::data::BarSpan span_of(const ztquant::BarPtr& bar) const override {
    return gave_last(bar) ? last_span_ : mod::stock::data::BarSpan{};
  }

 private:
  // `bar`, the last one given, made the bar of the matched row of the same table. That
  // table is still the route's: `table_` names it, and `bar` keeps it alive.
  const ztquant::BarPtr& moved(const ztquant::BarPtr& bar,
                               const mod::stock::data::StockColVault::RowMatch& match) const {
    // A bar this route gave is always one over a row, made non-const by bar_of_row.
    auto& renewed = const_cast<mod::stock::BarObject&>(static_cast<const mod::stock::BarObject&>(*bar));
    renewed.move_to_row(last_table_->column(0).data() + match.row,
                        ztquant::BarTime(host::Timestamp::from_ns(last_table_->time_at(match.row))));
    last_row_ = match.row;
    last_span_ = {match.first, match.last};
    return bar;
  }

  // Whether `bar` is the one this route gave last, by ownership.
  bool gave_last(const ztquant::BarPtr& bar) const {
    return bar && !bar.owner_before(last_bar_) && !last_bar_.owner_before(bar);
  }

  std::shared_ptr<const mod::stock::data::SwiftFeed> feed_;
  mod::stock::model::InstrumentPtr instrument_;
  const mod::stock::data::StockColVault& store_;
  mutable std::weak_ptr<const mod::stock::data::BarTable> table_;
  std::shared_ptr<const ztquant::RecordSchema> schema_;
  // The bar given last, compared by ownership (held weakly, so its memory cannot be
  // reused for another bar while it is remembered), and its table and row.
  mutable std::weak_ptr<const ztquant::AbstractBar> last_bar_;
  mutable const mod::stock::data::BarTable* last_table_ = nullptr;
  mutable size_t last_row_ = 0;
  mutable mod::stock::data::BarSpan last_span_;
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

const mod::stock::model::Instrument& FeedProxy::require(const std::string& order_book_id) const {
  const mod::stock::model::InstrumentPtr* instrument = feed_->held_instrument(order_book_id);
  if (instrument == nullptr) throw host::KeyError("no instrument {}", host::Value(order_book_id).py_repr());
  return **instrument;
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
  const mod::stock::model::Instrument& instrument = require(order_book_id);
  auto road = feed_->history_road(instrument, frequency);
  if (road.step != 1) return feed_->history_bars(instrument, intervals, frequency, fields, end, true).data;
  return road.loader->recent_values(instrument.order_book_id(), road.normal(end), intervals, fields, true);
}

std::optional<double> FeedProxy::get_dividend_by_book_date(const std::string& order_book_id,
                                                           host::Timestamp date) const {
  std::optional<host::Dict> dividend = feed_->dividends()->get_dividend_by_book_date(order_book_id, date);
  if (!dividend) return std::nullopt;
  return dividend->at("dividend_cash_before_tax").as_float();
}

std::optional<double> FeedProxy::get_split_by_ex_date(const std::string& order_book_id, host::Timestamp date) const {
  return feed_->get_split(order_book_id, date);
}

bool FeedProxy::may_book_dividends_on(host::Timestamp date) const {
  return feed_->dividends()->any_dividend_booked_on(date);
}

bool FeedProxy::may_split_on(host::Timestamp date) const { return feed_->dividends()->any_split_on(date); }

}  // namespace corvanta::app
