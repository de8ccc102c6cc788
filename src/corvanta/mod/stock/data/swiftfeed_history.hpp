// The data source's count windows of recent history, the reads a strategy makes of every
// instrument of its universe at every bar: kept at hand per code and frequency, so that a
// window read again at the next bar skips the lookups a history read makes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/data/bar_table.hpp"
#include "corvanta/mod/stock/data/history_loader.hpp"
#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "host/text_map.hpp"
#include "host/timestamp.hpp"

namespace corvanta::mod::stock::data {

class RecentHistory {
 public:
  // `feed` owns this reader and outlives it.
  explicit RecentHistory(const SwiftFeed& feed) : feed_(feed) {}
  RecentHistory(const RecentHistory&) = delete;
  RecentHistory& operator=(const RecentHistory&) = delete;

  // SwiftFeed::recent_history and recent_history_into. A code the feed does not know is a
  // KeyError.
  std::vector<std::vector<double>> read(const std::string& order_book_id, int64_t intervals,
                                        const std::string& frequency, const std::vector<std::string>& fields,
                                        host::Timestamp end) const;
  void read_into(const std::string& order_book_id, int64_t intervals, const std::string& frequency,
                 const std::string& field, host::Timestamp end, std::vector<double>& values) const;
  // SwiftFeed::recent_window: the window read in place where it holds no suspended day
  // and, adjusted "pre", no ex-date up to `origin`, valid while the store keeps the table
  // (a run's tables stay until the run ends), else copied into room kept for the code,
  // frequency and field, so that a strategy reading every bar allocates nothing once each
  // window has its room.
  std::span<const double> window(const std::string& order_book_id, int64_t intervals, std::string_view frequency,
                                 std::string_view field, host::Timestamp end, Adjustment adjustment,
                                 host::Timestamp origin) const;

 private:
  using Road = SwiftFeed::HistoryRoad;
  // What a window is worked out from: the same asked again gives the same window. A run
  // of minutes reads each day's daily window at every minute of the day.
  struct WindowKey {
    const BarTable* table = nullptr;
    uint64_t releases = 0;
    int64_t end = 0;
    int64_t intervals = 0;
    Adjustment adjustment = Adjustment::NONE;
    int64_t origin = 0;
    bool operator==(const WindowKey&) const = default;
  };
  // A read as asked, with the store's releases() after it: the same asked again while the
  // store has released nothing gives the same window, with no table or key to work out.
  struct Ask {
    host::Timestamp end;
    int64_t intervals = 0;
    Adjustment adjustment = Adjustment::NONE;
    int64_t origin = 0;
    uint64_t releases = 0;
    bool operator==(const Ask&) const = default;
  };
  // A window in place over its table's column, which the read of the table's next row
  // moves on by one: the column, the row after the window's last, and the first ex-date
  // after the time the window's prices were adjusted to.
  struct Slide {
    const double* column = nullptr;
    size_t end = 0;
    int64_t next_ex_date = 0;
  };
  // One field's room and the window last given from it, which lies in the room or in the
  // table of its key; `last` holds no key until a window is given, `asked` the read that
  // gave it, and `slide` the window's place when it lies in the table.
  struct Room {
    std::string field;
    std::vector<double> values = {};
    std::optional<WindowKey> last = std::nullopt;
    std::optional<Ask> asked = std::nullopt;
    std::span<const double> window = {};
    std::optional<Slide> slide = std::nullopt;
  };
  // What a read needs of one code at one frequency, kept while the feed names the same
  // instrument map: the instrument, its road and, at step 1, the store's table. A read
  // looks at every source of the universe in turn once a bar, which is too long a walk
  // for the cache to keep them from one bar to the next: what a read asks of its source
  // lies in the source's first cache line, and its road, which it shares with the others
  // of its store, among the few roads held apart.
  struct alignas(64) Source {
    std::string code;
    const Road* road;
    // The table as the store held it after `releases` releases; null until read.
    const BarTable* table = nullptr;
    uint64_t releases = 0;
    // The source read right after this one the last time, kNoSource when none.
    size_t next = kNoSource;
    model::InstrumentPtr instrument;
    // The room of the windows copied out, one per field read.
    std::vector<Room> rooms = {};
    Room& room_of(std::string_view field);
    // The ex-date factors over `factors_of`, as the store held it after `factor_releases`
    // releases; none until a read adjusts.
    const BarTable* factors_of = nullptr;
    uint64_t factor_releases = 0;
    std::vector<ExFactor> factors = {};
  };
  static constexpr size_t kNoSource = static_cast<size_t>(-1);
  // A strategy reads its instruments in the same order at every bar, so the source read
  // after the last one is nearly always the one read after it the time before.
  struct Sources {
    std::string frequency;
    std::vector<Source> sources;
    host::TextMap<size_t> by_code;
    size_t last = kNoSource;
  };
  // Fails as the feed's history reads do, and then keeps nothing.
  Source& source(const std::string& order_book_id, std::string_view frequency, host::Timestamp end) const;
  // The kept road equal to `road`, kept now when none is.
  const Road* kept_road(const Road& road) const;
  // Makes the sources of `frequency` the ones read last.
  void find_sources(std::string_view frequency) const;
  // The place of the code's source among `sources`, added when it is not there yet.
  size_t source_index(Sources& sources, const std::string& order_book_id, std::string_view frequency) const;
  // The source's table at step 1 for a window of `intervals` rows up to `end`, read anew
  // when the store has released it (the whole table when the window reaches past the
  // period's), with `end` in the store's form in last_normal_end_.
  const BarTable& table_up_to(Source& source, host::Timestamp end, int64_t intervals) const;
  // The room's window moved on by the one row `key` adds, when it lies in `table` and
  // the row leaves it there: not suspended, and no ex-date passed that would adjust it.
  static std::optional<std::span<const double>> slid(const BarTable& table, const Room& room, const WindowKey& key);
  // Where the room's window, just read for `key`, lies in `table`; none when it was
  // copied out or is empty.
  static std::optional<Slide> slide_of(const BarTable& table, const Room& room, const WindowKey& key,
                                       std::span<const ExFactor> factors);
  // The source's ex-date factors over `table`, worked out again when the table changed.
  std::span<const ExFactor> factors_over(Source& source, const BarTable& table) const;
  // Remembers `end` and its form by `normal`.
  void normalise_end(TimeNormaliser normal, host::Timestamp end) const;
  // The time prices are adjusted to in the store's form by `normal`, 0 for prices as
  // stored: every read of one time adjusts to the same time.
  int64_t normal_origin(TimeNormaliser normal, Adjustment adjustment, host::Timestamp origin) const;

  const SwiftFeed& feed_;
  // One set per frequency read, all from the map held here, which keeps its address
  // from being taken by a renewed one.
  mutable std::vector<Sources> sources_;
  // The roads of all sources, a few stores' worth, at addresses that stay.
  mutable std::deque<Road> roads_;
  mutable size_t last_sources_ = 0;
  mutable std::shared_ptr<const InstrumentMap> sources_listed_in_;
  // The time of the read that last looked at the feed's map; none before the first.
  mutable std::optional<host::Timestamp> map_checked_at_;
  mutable TimeNormaliser last_normal_ = nullptr;
  mutable host::Timestamp last_end_;
  mutable int64_t last_normal_end_ = 0;
  mutable TimeNormaliser origin_normal_ = nullptr;
  mutable host::Timestamp last_origin_;
  mutable int64_t last_normal_origin_ = 0;
};

}  // namespace corvanta::mod::stock::data
