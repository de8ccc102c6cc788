// The package's bar and tick stores over one dataset of the columnar store: a symbol's
// table is read once, as typed rows, and every later read of it is served from memory.
// A store given a run's period reads only the rows of that period, or of the slice of it
// the run is in, with the next slice read ahead.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/data/bar_table.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "host/bcolz.hpp"
#include "host/frame.hpp"
#include "host/text_map.hpp"

namespace corvanta::mod::stock::data {

// Where a dataset's tables lie (one folder per symbol) and the columns they hold.
struct DatasetTable {
  std::string name;
  std::string folder;
  std::vector<std::string> fields;
};

// A ValueError unless `symbol` is one plain folder name, checked before any file is touched.
void check_symbol(const std::string& symbol);

// The data source's live lookup of an instrument by code; null for an unknown code.
using InstrumentLookup = std::function<model::InstrumentPtr(const std::string& order_book_id)>;

// How a time picks the bar of a time: the bar of its calendar day (daily datasets), the
// bar of exactly that minute, or the row in force at it (ticks).
enum class BarMatch { SAME_DAY, EXACT, IN_FORCE };

// The times (in nanoseconds, both included) whose rows a store reads.
struct BarPeriod {
  int64_t first;
  int64_t last;
  bool operator==(const BarPeriod&) const = default;
};

// How a store reads a long period: a slice of `length` nanoseconds at a time from the
// period's first time on (0: the whole period at once), the table of each slice starting
// `lead` before it, so that the reads near a slice's start still find the bars just
// before it.
struct PeriodSlices {
  int64_t length = 0;
  int64_t lead = 0;
  bool operator==(const PeriodSlices&) const = default;
};

// The rows [begin, end) of a table whose times lie in `period`, found among the first
// rows of the stored chunks, each read from a few bytes of its file where its layout
// allows, and then within the chunk that holds each end, which alone is decoded.
struct RowSpan {
  size_t begin;
  size_t end;
};
RowSpan rows_in_period(const host::bcolz::CArray& array, const BarPeriod& period);

// A live run's way to the bars a table lacks: the stored table of a code given, the table
// to serve for the rest of the run (the stored one when nothing came).
using LiveBars = std::function<BarTablePtr(const std::string& order_book_id, const BarTablePtr& stored)>;

class StockColVault {
 public:
  // Daily datasets ("daily...") match by day, the others by exact time.
  StockColVault(DatasetTable table, InstrumentLookup instruments);
  virtual ~StockColVault();
  StockColVault(const StockColVault&) = delete;
  StockColVault& operator=(const StockColVault&) = delete;

  const std::string& name() const { return table_.name; }
  const std::vector<std::string>& fields() const { return *fields_; }
  const InstrumentLookup& instruments() const { return instruments_; }

  // From now on tables hold only the rows of `period` (none: whole tables), as a run
  // reads them, or with `slices` those of the slice the run is in: the first slice from
  // now, each later one from the first read at a time past the one before (follow), when
  // the tables of the slice before are dropped and those of the slice after are read
  // ahead on a worker. The tables read for another period are dropped. A read at a time
  // outside the tables' times gets the whole table.
  void set_period(std::optional<BarPeriod> period, PeriodSlices slices = {}) const;
  // Whether the tables in memory hold the rows at `dt`: those of the period, or of the
  // current slice with its lead.
  bool in_period(int64_t dt) const { return window_.first <= dt && dt <= window_.last; }
  // The run has reached `dt`: past the current slice of a sliced period (and not past the
  // period), the store moves on to the slice that holds it. Every read at a time does this
  // first.
  void follow(int64_t dt) const {
    if (dt > window_.last && dt <= sliced_until_) move_on(dt);
  }
  // The symbol's bars, an empty table when none are stored: the table of the period (of
  // its slice) when `dt` lies in it, else the whole table.
  BarTablePtr get_bars(const std::string& order_book_id, int64_t dt) const;
  // The table of the period or its current slice (the whole table when there is none)
  // without a new hold on it: the store's own pointer, valid until the next table is
  // read. The table it points to stays the symbol's until release() or a move to
  // another slice, both of which releases() counts.
  const BarTablePtr& table_of(const std::string& order_book_id) const;
  // The whole table, for a read that reaches past the ends of the period's: the same
  // as table_of without a period. Kept from slice to slice.
  const BarTablePtr& whole_table_of(const std::string& order_book_id) const;
  // Reads the tables of `order_book_ids` not in memory yet, several at once, so that a
  // run touching them all does not wait for them one by one, and in a sliced period
  // starts reading the next slice's. A table that fails to read is left out: its first
  // get_bars reads it again and reports the failure there.
  void prefetch(const std::vector<std::string>& order_book_ids) const;
  // The codes a run will likely read from this store though it does not run at its
  // frequency (the daily history of a minute run): the first read of one of them reads
  // all of them not in memory yet, as prefetch does, so that a strategy reading its
  // universe's history does not wait for each table in turn. Only once: a later read of
  // a code not held reads its table alone.
  void expect(std::vector<std::string> order_book_ids) const;
  // From now on every read of a code's bars, of any period, is served from the table
  // `live` gives for its whole stored table, asked once per code at its first read; none
  // ends that and drops the tables it gave. Either way the tables handed out before are
  // no longer the store's (releases() counts it).
  void set_live(LiveBars live) const;
  // Drops the tables read so far and any read ahead; a later read reads its table again.
  // Tables handed out stay alive with their holders.
  void release() const;
  // How often the tables held were dropped, by release() or a move to another slice: a
  // table kept by address from table_of is still the store's while this count is the one
  // seen when it was taken.
  uint64_t releases() const { return releases_; }
  // The bar times of the trading date of `dt` up to its 15:30 together with those of
  // the stored date before it, for the trading-minute search.
  std::vector<int64_t> get_bar_times(const std::string& order_book_id, int64_t dt) const;
  // The bar at `dt` by the store's match rule, none when there is none.
  std::optional<BarRow> get_bar(const std::string& order_book_id, int64_t dt) const;
  // The row of one of the store's tables at `dt` by the same rule.
  std::optional<size_t> row_at(const BarTable& table, int64_t dt) const;
  // The first and last time (in nanoseconds, both included) at which row_at names `row`
  // of `table`; the first is past the last when it names the row at no time.
  std::pair<int64_t, int64_t> times_of_row(const BarTable& table, size_t row) const;
  // row_at and times_of_row of its row, found together: a daily row's times are the
  // day that was asked, with no further search.
  struct RowMatch {
    size_t row;
    int64_t first;
    int64_t last;
  };
  std::optional<RowMatch> match_at(const BarTable& table, int64_t dt) const;
  // match_at for a reader that was at `row` before: a minute run moves each instrument
  // on by one row at each minute, which is tried before any search.
  std::optional<RowMatch> match_after(const BarTable& table, size_t row, int64_t dt) const;

 protected:
  StockColVault(DatasetTable table, InstrumentLookup instruments, BarMatch match);

 private:
  // The stored array of a table, checked against the dataset's fields; none when the
  // instrument has no folder.
  std::optional<host::bcolz::CArray> open_table(const std::string& order_book_id) const;
  // The table of rows `span` of an opened array (of none, an empty table), its columns
  // in `storage` when given, which has room for all their values.
  // `early`, when not empty, holds the span's rows as the array stores them, read already.
  BarTablePtr read_table(const std::optional<host::bcolz::CArray>& array, RowSpan span,
                         std::shared_ptr<double[]> storage, std::span<const double> early = {}) const;
  // Every stored row of a code's table, read afresh.
  BarTablePtr read_whole_table(const std::string& order_book_id) const;
  // The table live_ gave for a code, asked for at its first read.
  const BarTablePtr& live_table_of(const std::string& order_book_id) const;
  // Where a search puts the rows it found, read from the chunks it decoded, which the
  // table's read would decode again: when they are few, and while the reads of one call
  // have not held `budget` bytes of them, which they take from it.
  struct EarlyRows {
    std::vector<double>& rows;
    std::atomic<size_t>& budget;
  };
  // The rows of `array` whose times lie in `window`: all of them without one; read early
  // into `early` when given.
  static RowSpan span_of(const std::optional<host::bcolz::CArray>& array, const std::optional<BarPeriod>& window,
                         const EarlyRows* early = nullptr);
  // A table held and the stored rows it holds.
  struct HeldTable {
    BarTablePtr table;
    RowSpan rows;
  };
  // What the slice before tells of a table's rows in the next: its first row, a row from
  // which on its end is searched, none of those before it lying past the slice, and a
  // guess of the end.
  struct SliceStart {
    size_t begin;
    size_t search_from;
    size_t guess;
  };
  // The rows of `array` in `window` found from `start`, without searching for the first.
  static RowSpan span_from(const std::optional<host::bcolz::CArray>& array, const BarPeriod& window, SliceStart start,
                           const EarlyRows* early = nullptr);
  // span_of's read of `span` into `early` from `searched`.
  static void read_early(const host::bcolz::CArray& searched, RowSpan span, const EarlyRows* early);
  // The most bytes of one table's rows read early, a few days of minute bars, and of all
  // the tables of one read: the rows read early are held beside the tables' room until
  // each table is read.
  static constexpr size_t kEarlyBytes = size_t{64} << 10;
  static constexpr size_t kEarlyBudget = size_t{16} << 20;
  // The tables of `codes` over `window` (none: whole), read on up to `most` threads at
  // once, where `starts` names a start found from the slice before; null where a table
  // failed to read. Touches no state that the store changes, so it may run on a worker
  // while the store serves reads.
  std::vector<HeldTable> read_tables(const std::vector<std::string>& codes, const std::optional<BarPeriod>& window,
                                     size_t most, const std::vector<std::optional<SliceStart>>& starts = {}) const;
  // The window of the period's slice that starts at `first`: the slice's times and its lead.
  BarPeriod slice_window(int64_t first) const;
  // The times of the tables held: all of time without a period.
  std::optional<BarPeriod> held_window() const;
  // Keeps `held` as the symbol's table of the current slice or period.
  const BarTablePtr& hold(const std::string& order_book_id, HeldTable held) const;
  // follow's move to the slice that holds `dt`.
  void move_on(int64_t dt) const;
  // Starts reading the next slice's tables of `codes` on a worker, when there is a next
  // slice and no read ahead yet.
  void read_ahead(const std::vector<std::string>& codes) const;
  // Takes in the tables read ahead when they are those of the current slice; drops them
  // otherwise, waiting for the worker.
  void take_ahead() const;

  // A run waits for its first tables; it goes on while the next slice's are read.
  static constexpr size_t kPrefetchWorkers = 8;
  static constexpr size_t kAheadWorkers = 4;
  static constexpr int64_t kEarliest = std::numeric_limits<int64_t>::min();
  static constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();
  DatasetTable table_;
  FieldList fields_;
  InstrumentLookup instruments_;
  BarMatch match_;
  mutable std::optional<BarPeriod> period_;
  mutable PeriodSlices slices_;
  // The times of the tables held, and the period's last time when it is sliced (else the
  // earliest time, so that follow never moves).
  mutable BarPeriod window_{kEarliest, kLatest};
  mutable int64_t sliced_until_ = kEarliest;
  mutable host::TextMap<HeldTable> tables_;
  // The codes expect() named, until the first of them is read.
  mutable std::vector<std::string> expected_;
  // The codes of tables_, in the order their tables were read: the order of a read ahead.
  mutable std::vector<std::string> held_codes_;
  // With a period, the whole tables read for reads outside it.
  mutable host::TextMap<BarTablePtr> whole_tables_;
  mutable uint64_t releases_ = 0;
  // While set, the tables it gave by code, which every read serves.
  mutable LiveBars live_;
  mutable host::TextMap<BarTablePtr> live_tables_;
  // The next slice's tables being read on a worker. Last, so that it is waited for before
  // anything the worker reads goes.
  struct SliceAhead;
  mutable std::unique_ptr<SliceAhead> ahead_;
};

class StockTickBcolzStore : public StockColVault {
 public:
  StockTickBcolzStore(DatasetTable table, InstrumentLookup instruments);

  // The columns a tick read gives when it names none.
  static const std::vector<std::string>& default_fields();

  // The ticks with start <= time <= end (no start: from the first), the last
  // `bar_count` of them when given, as a frame numbered from 0 whose "trade_date" is a
  // date-time column and whose other columns are floats. A ValueError for a field the
  // dataset lacks.
  host::Frame get_ticks(const std::string& order_book_id, std::optional<int64_t> start_dt, int64_t end_dt,
                        const std::optional<std::vector<std::string>>& fields = std::nullopt,
                        std::optional<int64_t> bar_count = std::nullopt) const;
};

// Writes one symbol's table as the stores read it: `values` holds whole rows of
// `columns` floats, column 0 the bar time in ns. An existing folder is refused.
void write_bars(const std::string& folder, size_t columns, const std::vector<double>& values);

}  // namespace corvanta::mod::stock::data
