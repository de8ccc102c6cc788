/*
 * Answers a strategy's repeated count windows from what its earlier reads left behind, so that a
 * read one bar later can cost a few comparisons. A read finds the source of its code and
 * frequency, brings the bar store up to the end asked for and takes its values from the loader's
 * table; merged bars go through the feed's whole read instead. Windows are also kept per field and
 * slid one row along the stored column where that gives the same result. The const methods share
 * memos of the last end, origin, frequency and source without a lock, so only one thread at a time
 * may read.
 */
#include "corvanta/mod/stock/data/swiftfeed_history.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "corvanta/mod/stock/data/history_loader.hpp"
#include "host/error.hpp"
#include "host/text.hpp"

namespace corvanta::mod::stock::data {

std::vector<std::vector<double>> RecentHistory::read(const std::string& order_book_id, int64_t intervals,
                                                     const std::string& frequency,
                                                     const std::vector<std::string>& fields,
                                                     host::Timestamp end) const {
  Source& found = source(order_book_id, frequency, end);
  if (found.road->step != 1) return feed_.history_bars(*found.instrument, intervals, frequency, fields, end, true).data;
  // table_up_to also sets last_normal_end_, which the next line reads, so it has to run first.
  const BarTable& table = table_up_to(found, end, intervals);
  return HistoryLoader::recent_values(table, last_normal_end_, intervals, fields, true);
}

void RecentHistory::read_into(const std::string& order_book_id, int64_t intervals, const std::string& frequency,
                              const std::string& field, host::Timestamp end, std::vector<double>& values) const {
  Source& found = source(order_book_id, frequency, end);
  if (found.road->step != 1) {
    // One field was asked for, so its column is the first; the caller's vector is replaced, not
    // appended to.
    values = std::move(feed_.history_bars(*found.instrument, intervals, frequency, {field}, end, true).data.at(0));
    return;
  }
  const BarTable& table = table_up_to(found, end, intervals);
  HistoryLoader::recent_column(table, last_normal_end_, intervals, field, true, values);
}

// Tries the cheapest answer first: the same question again, the same normalised key, a slide by
// one row, then a full read. The span points into the table's column or into the room's own
// values, so a later read of the same field or a release of the tables can end its validity.
std::span<const double> RecentHistory::window(const std::string& order_book_id, int64_t intervals,
                                              std::string_view frequency, std::string_view field, host::Timestamp end,
                                              Adjustment adjustment, host::Timestamp origin) const {
  Source& found = source(order_book_id, frequency, end);
  Room& room = found.room_of(field);
  const StockColVault& store = found.road->loader->store();
  const int64_t adjusted_to = normal_origin(found.road->normal, adjustment, origin);
  // A minute run reads each day's daily window at every minute of the day.
  if (room.asked == Ask{end, intervals, adjustment, adjusted_to, store.releases()}) return room.window;
  // Merged bars and prices adjusted forward, which reach back to the first bar, take the
  // loader's whole read.
  if (found.road->step != 1 || adjustment == Adjustment::POST) {
    // Indexed by the enum's value, so the order here must stay that of Adjustment.
    static const std::array<std::optional<std::string>, 3> adjustment_names{std::nullopt, "pre", "post"};
    const std::optional<std::string>& fq = adjustment_names.at(static_cast<size_t>(adjustment));
    // The read below overwrites the room's values, so the memos go first: a later question must
    // not match a window that is gone. Nothing is remembered on this path, and each such read is
    // done in full.
    room.last.reset();
    room.asked.reset();
    room.slide.reset();
    HistoryWindow read = feed_.history_bars(*found.instrument, intervals, std::string(frequency), {std::string(field)},
                                            end, true, false, fq, origin);
    room.values = std::move(read.data.at(0));
    return room.values;
  }
  const BarTable& table = table_up_to(found, end, intervals);
  const WindowKey key{&table, store.releases(), last_normal_end_, intervals, adjustment, adjusted_to};
  // The release count is taken after table_up_to, which may have moved the store on, so that a
  // repeat of this question compares with the count the window was made under.
  const Ask asked{end, intervals, adjustment, adjusted_to, store.releases()};
  // Ends that differ as asked can normalise to one value; the window then stands and only the
  // question is renewed.
  if (room.last == key) {
    room.asked = asked;
    return room.window;
  }
  // A strategy reads its window again a bar later, one row on.
  if (const std::optional<std::span<const double>> window = slid(table, room, key)) {
    room.window = *window;
    // The slid window now ends one row further; the column's start and the next ex-date still
    // hold.
    room.slide->end += 1;
    room.last = key;
    room.asked = asked;
    return room.window;
  }
  // Dropped before the read, so that a read that throws midway leaves no memo describing
  // half-written values.
  room.last.reset();
  room.asked.reset();
  room.slide.reset();
  std::span<const ExFactor> factors;
  if (adjustment == Adjustment::NONE) {
    room.window = HistoryLoader::recent_view(table, last_normal_end_, intervals, room.field, true, room.values);
  } else {
    factors = factors_over(found, table);
    room.window = HistoryLoader::recent_pre_view(table, last_normal_end_, intervals, room.field, true, key.origin,
                                                 factors, room.values);
  }
  room.slide = slide_of(table, room, key, factors);
  room.last = key;
  room.asked = asked;
  return room.window;
}

// Gives the window one row on from the last one, or none when only a full read is sure to be
// right. An end that moved back also gives none, as the next row then lies after it.
std::optional<std::span<const double>> RecentHistory::slid(const BarTable& table, const Room& room,
                                                           const WindowKey& key) {
  if (!room.slide || !room.last) return std::nullopt;
  const WindowKey& last = *room.last;
  const bool same_read = last.table == key.table && last.releases == key.releases &&
                         last.intervals == key.intervals && last.adjustment == key.adjustment;
  // Prices adjusted "pre" stay as they were while no ex-date comes up to the new origin.
  if (!same_read || key.origin >= room.slide->next_ex_date) return std::nullopt;
  // The row after the window must be the last at or before the new end, and not suspended.
  const size_t row = room.slide->end;
  const size_t rows = table.rows();
  if (row >= rows || table.time_at(row) > key.end) return std::nullopt;
  // A second row within the new end means that the read skipped a bar, which a slide by one cannot
  // cover.
  if (row + 1 < rows && table.time_at(row + 1) <= key.end) return std::nullopt;
  // The window leaves suspended rows out, which an unbroken stretch of the column could not do.
  if (table.paused_at(row)) return std::nullopt;
  const size_t end = row + 1;
  // With the new end at 11 and 3 intervals, first is 8 and the window covers rows 8 to 10. With 20
  // intervals it is clipped to row 0, and a zero or negative count gives an empty window.
  const size_t first = end - std::min(static_cast<size_t>(std::max<int64_t>(key.intervals, 0)), end);
  return std::span<const double>(room.slide->column + first, end - first);
}

std::optional<RecentHistory::Slide> RecentHistory::slide_of(const BarTable& table, const Room& room,
                                                            const WindowKey& key, std::span<const ExFactor> factors) {
  const std::span<const double> window = room.window;
  // Only a window lying directly in the table's column can slide; one built in the room's own
  // values has no further rows behind it.
  if (window.empty() || window.data() == room.values.data()) return std::nullopt;
  const size_t end = static_cast<size_t>(table.last_at_or_before(key.end) + 1);
  // Every ex-date after the origin counts, a price's or not: the window is read anew there.
  const auto next_ex = first_after(factors, key.origin);
  // Unadjusted windows come with no factors and an origin of 0, so they get the largest value and
  // no date stops their slide.
  const int64_t next_ex_date = next_ex == factors.end() ? std::numeric_limits<int64_t>::max() : next_ex->ex_date;
  // Steps back from the window's first row to row 0 of the column: with end 10 and a window of 3,
  // the data starts at row 7 and the column 7 places earlier.
  return Slide{window.data() - (end - window.size()), end, next_ex_date};
}

std::span<const ExFactor> RecentHistory::factors_over(Source& source, const BarTable& table) const {
  const HistoryLoader& loader = *source.road->loader;
  const uint64_t releases = loader.store().releases();
  // The address alone is not enough, since a table read after a release may land where the old one
  // was; the release count tells them apart.
  if (source.factors_of != &table || source.factor_releases != releases) {
    const std::shared_ptr<const DividendStore> dividends = loader.dividends();
    if (!dividends) throw host::RuntimeError("no dividend store to adjust the prices of {} with", source.code);
    source.factors = HistoryLoader::ex_factors(table, dividends->actions_of(source.code));
    source.factors_of = &table;
    source.factor_releases = releases;
  }
  return source.factors;
}

RecentHistory::Room& RecentHistory::Source::room_of(std::string_view field) {
  for (Room& room : rooms) {
    if (host::same_short_text(room.field, field)) return room;
  }
  // A new room has no memo set, so the first read of a field is a full one.
  return rooms.emplace_back(Room{.field = std::string(field)});
}

const BarTable& RecentHistory::table_up_to(Source& source, host::Timestamp end, int64_t intervals) const {
  // A strategy reads all its instruments at one time.
  if (source.road->normal != last_normal_ || end != last_end_) normalise_end(source.road->normal, end);
  const StockColVault& store = source.road->loader->store();
  // A window past the slice of a minute run in memory moves the store on to the next one.
  store.follow(last_normal_end_);
  // Compared after the store has moved on, so that a release made by the move is noticed before
  // the raw table pointer is used again.
  if (source.table == nullptr || source.releases != store.releases()) {
    source.table = store.table_of(source.instrument->order_book_id()).get();
    source.releases = store.releases();
  }
  return HistoryLoader::recent_table(store, source.instrument->order_book_id(), *source.table, last_normal_end_,
                                     intervals, true);
}

RecentHistory::Source& RecentHistory::source(const std::string& order_book_id, std::string_view frequency,
                                             host::Timestamp end) const {
  // The feed renews its map once the map's lifetime has ended, which a look at the map
  // checks against the clock. A strategy reads all its instruments at one time: the first
  // read of a time looks for them all, and every read takes a map that the feed renewed
  // for any of its readers meanwhile.
  if (map_checked_at_ != end || feed_.held_instruments() != sources_listed_in_.get()) {
    const std::shared_ptr<const InstrumentMap>& listed = feed_.current_instruments();
    if (listed != sources_listed_in_) {
      // The sources hold instruments of the old map and pointers into roads_, so both are dropped
      // together. With sources_ empty, the index check below fails and the frequency is looked up
      // anew.
      sources_.clear();
      roads_.clear();
      sources_listed_in_ = listed;
    }
    map_checked_at_ = end;
  }
  // A run reads history at one or two frequencies, most reads at the one read last.
  if (last_sources_ >= sources_.size() || !host::same_short_text(sources_[last_sources_].frequency, frequency)) {
    find_sources(frequency);
  }
  Sources& sources = sources_[last_sources_];
  // Each source remembers which one was read after it. A strategy looping over A, B and C links A
  // to B, B to C and, as the second loop starts, C to A; from then on the loop needs no lookup by
  // code.
  size_t at = sources.last == kNoSource ? kNoSource : sources.sources[sources.last].next;
  if (at == kNoSource || !host::same_short_text(sources.sources[at].code, order_book_id)) {
    at = source_index(sources, order_book_id, frequency);
    if (sources.last != kNoSource) sources.sources[sources.last].next = at;
  }
  sources.last = at;
  return sources.sources[at];
}

size_t RecentHistory::source_index(Sources& sources, const std::string& order_book_id,
                                   std::string_view frequency) const {
  // Positions are kept rather than pointers, as the vector may move its sources when it grows.
  if (const size_t* at = sources.by_code.find(order_book_id)) return *at;
  const model::InstrumentPtr* instrument = feed_.held_instrument(order_book_id);
  if (instrument == nullptr) throw host::KeyError("no instrument {}", host::py_repr_str(order_book_id));
  // An unknown code or a frequency without a road throws before anything is added, so a failed
  // read leaves no half-made source.
  const Road* road = kept_road(feed_.history_road(**instrument, std::string(frequency)));
  sources.sources.push_back(Source{.code = order_book_id, .road = road, .instrument = *instrument});
  return sources.by_code.insert(order_book_id, sources.sources.size() - 1);
}

// Sources with equal loader, normaliser and step share one road. They keep its address, so roads_
// must not move its entries as it grows.
const RecentHistory::Road* RecentHistory::kept_road(const Road& road) const {
  for (const Road& kept : roads_) {
    if (kept.loader == road.loader && kept.normal == road.normal && kept.step == road.step) return &kept;
  }
  return &roads_.emplace_back(road);
}

void RecentHistory::find_sources(std::string_view frequency) const {
  auto sources =
      std::find_if(sources_.begin(), sources_.end(), [&](const Sources& kept) { return kept.frequency == frequency; });
  if (sources == sources_.end()) {
    // Added at the end, so the positions of the frequencies already kept do not change.
    sources = sources_.insert(sources, Sources());
    sources->frequency = frequency;
  }
  last_sources_ = static_cast<size_t>(sources - sources_.begin());
}

int64_t RecentHistory::normal_origin(TimeNormaliser normal, Adjustment adjustment, host::Timestamp origin) const {
  // A fixed origin for unadjusted prices, so that a changing origin does not make equal windows
  // look different.
  if (adjustment == Adjustment::NONE) return 0;
  if (normal != origin_normal_ || origin != last_origin_) {
    last_normal_origin_ = normal(origin);
    origin_normal_ = normal;
    last_origin_ = origin;
  }
  return last_normal_origin_;
}

void RecentHistory::normalise_end(TimeNormaliser normal, host::Timestamp end) const {
  last_normal_end_ = normal(end);
  last_normal_ = normal;
  last_end_ = end;
}

}  // namespace corvanta::mod::stock::data
