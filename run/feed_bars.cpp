#include "run/feed_bars.hpp"

#include <utility>

#include "corvanta/mod/stock/bar.hpp"
#include "host/recycling_allocator.hpp"
#include "host/timestamp.hpp"
#include "ztquant/config.hpp"

namespace corvanta::run {
namespace {

constexpr int64_t kDay = int64_t{86'400} * 1'000'000'000;
// The slices a minute run reads its tables in (see read_bars_ahead), in calendar days.
constexpr int64_t kSliceDays = 21;
// The lead: the longest break between two trading dates of the exchanges (the Spring
// Festival's, up to 11 days), so that a minute window at a slice's first minutes finds the
// trading date before them in the slice's tables. The trading-minute search, which reads
// the benchmark from three days before that date, reads the benchmark's whole table after
// a break of more than nine days.
constexpr int64_t kLeadDays = 12;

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
        table_releases_(store.releases()),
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
      match = store_.match_after(*searched, last_row_, ns);
      if (match && match->row == last_row_) return &previous;
      // A last bar that nothing else holds, nor ever held, becomes the new row's bar: the
      // day's bar of a run costs no new bar and no freed one.
      if (match && previous.use_count() == 1 && !object_of(previous).handed_out()) return &moved(previous, *match);
    }
    mod::stock::data::BarTablePtr table = table_at(ns);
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

  // The table of the bars at `ns`: the store's table of the run's period, or of the slice
  // of it the run is in, kept weakly until the store drops it; for a time outside them the
  // whole table, which the route does not keep.
  mod::stock::data::BarTablePtr table_at(int64_t ns) const {
    store_.follow(ns);
    if (!store_.in_period(ns)) return store_.whole_table_of(instrument_->order_book_id());
    // A table the store has dropped may still be alive in a bar, but it is another slice's.
    mod::stock::data::BarTablePtr table = table_releases_ == store_.releases() ? table_.lock() : nullptr;
    if (!table) {
      table = store_.table_of(instrument_->order_book_id());
      table_ = table;
      table_releases_ = store_.releases();
    }
    return table;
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
  // The store's releases() when table_ was taken.
  mutable uint64_t table_releases_;
  std::shared_ptr<const ztquant::RecordSchema> schema_;
};

}  // namespace

FeedBarMaker::FeedBarMaker(std::shared_ptr<const mod::stock::data::SwiftFeed> feed) : feed_(std::move(feed)) {}

ztquant::BarPtr FeedBarMaker::instrument_bar(const mod::stock::model::InstrumentPtr& instrument,
                                             const std::optional<ztquant::BarTime>& dt,
                                             const std::string& frequency) const {
  if (!dt) return nullptr;
  std::optional<mod::stock::data::BarRow> row = feed_->get_bar(*instrument, dt->timestamp(), frequency);
  if (!row) return nullptr;
  const auto& schema = schema_of(row->table().field_list());
  size_t index = row->row();
  return bar_of_row(instrument, schema, std::move(*row).release_table(), index);
}

std::shared_ptr<const mod::stock::data::BarRoute> FeedBarMaker::bar_route(
    const mod::stock::model::InstrumentPtr& instrument, const std::string& frequency) const {
  const mod::stock::data::StockColVault& store = feed_->bar_store_for(*instrument, frequency);
  mod::stock::data::BarTablePtr table = store.table_of(instrument->order_book_id());
  const auto& schema = schema_of(table->field_list());
  return std::make_shared<TableRoute>(feed_, instrument, store, std::move(table), schema);
}

const std::shared_ptr<const ztquant::RecordSchema>& FeedBarMaker::schema_of(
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

void read_bars_ahead(const ztquant::Environment& env, const mod::stock::data::SwiftFeed& feed,
                     const std::vector<mod::stock::model::InstrumentPtr>& instruments) {
  const std::string& frequency = env.frequency();
  // Tick tables, whose row in force at a time may lie far before it, stay read whole on demand.
  if (frequency.empty() || (frequency.back() != 'd' && frequency.back() != 'm')) return;
  if (frequency.back() == 'm') {
    // A minute store can hold years of bars a run of days never reads, and a run of a year
    // reads more bars than a machine should hold at once: its tables are read for the run's
    // days only, a slice of them at a time, the next slice ahead on a worker while the run
    // is in the current one. Each slice's tables start some days before it, so that the
    // night session of its first trading date and the trading date before it, which the
    // search of its trading minutes reads, and a short minute window at its first minutes
    // are there (a read that reaches further back, or after a break longer than the lead,
    // reads the whole table).
    //
    // Three weeks a slice, chosen by measurement of the optimised program on the
    // development machine (300 stocks over 250 days of minute bars, 18 million bars, with
    // a lead of twelve days): the peak was 486-512 MB with slices of three weeks, 541-573 MB
    // with four and 594-609 MB with five, against 1.63 GB for the whole run read at once;
    // the CPU time the reads took was the same for all three (9-11 s of user time in all,
    // the reads on workers beside the run), and the run never waited for a slice read ahead
    // but the first, which it reaches after a month without orders (116 ms).
    const host::Value& base = env.config().at("base");
    // A paper account's view has no period: it reads the tables whole.
    if (!base.at("start_date").is_none() && !base.at("end_date").is_none()) {
      const int64_t first = ztquant::config_time(base, "start_date").floor_day().ns();
      const int64_t last = ztquant::config_time(base, "end_date").floor_day().ns();
      feed.set_bar_period(frequency, {first, last + kDay - 1}, {kSliceDays * kDay, kLeadDays * kDay});
    }
  }
  feed.prefetch_bars(instruments, frequency);
}

std::shared_ptr<mod::stock::data::DataProxy> feed_proxy(std::shared_ptr<mod::stock::data::SwiftFeed> feed) {
  auto proxy = std::make_shared<mod::stock::data::DataProxy>(feed);
  proxy->set_bar_maker(std::make_shared<FeedBarMaker>(std::move(feed)));
  return proxy;
}

}  // namespace corvanta::run
