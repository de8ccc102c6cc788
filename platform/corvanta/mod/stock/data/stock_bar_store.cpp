#include "corvanta/mod/stock/data/stock_bar_store.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <system_error>
#include <utility>

#include "host/bcolz.hpp"
#include "host/error.hpp"
#include "host/number.hpp"
#include "host/page_arena.hpp"
#include "host/path_name.hpp"
#include "host/pyformat.hpp"
#include "host/timestamp.hpp"
#include "host/workers.hpp"

namespace corvanta::mod::stock::data {
namespace {

constexpr int64_t kNanosPerDay = int64_t{86'400} * 1'000'000'000;

int64_t day_of(int64_t ns) { return host::Timestamp::from_ns(ns).floor_day().ns(); }

// `time` moved on by `span` (not negative), or the latest time when that lies past it.
int64_t later_by(int64_t time, int64_t span) {
  constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();
  return time > kLatest - span ? kLatest : time + span;
}

// The last nanosecond of the day that begins at `day`.
int64_t day_end_of(int64_t day) { return later_by(day, kNanosPerDay - 1); }

// The daily match: the last row up to the end of `day` when it is not earlier than the day.
std::optional<size_t> row_of_day(const BarTable& table, int64_t day) {
  int64_t row = table.last_at_or_before(day_end_of(day));
  if (row < 0 || table.time_at(static_cast<size_t>(row)) < day) return std::nullopt;
  return static_cast<size_t>(row);
}

BarMatch match_of(const std::string& dataset) {
  return dataset.rfind("daily", 0) == 0 ? BarMatch::SAME_DAY : BarMatch::EXACT;
}

// `time`, the stored time of `row`, checked as a table checks its times.
int64_t checked_time(const host::bcolz::CArray& array, size_t row, double time) {
  if (!host::fits_int64(time)) {
    throw host::ValueError("row {} of {} has the time {}, which is no time", row, array.rootdir(), host::py_repr(time));
  }
  return static_cast<int64_t>(time);
}

// The time of `row` of a table's stored time column.
int64_t stored_time(const host::bcolz::CArray& array, size_t row) { return checked_time(array, row, array.float_at(row)); }

// The time of the first row of chunk `index`, read without decoding the chunk where the
// chunk's layout allows.
int64_t chunk_first_time(const host::bcolz::CArray& array, size_t index) {
  const size_t row = index * array.chunklen();
  const std::optional<double> time = array.chunk_first_float(index);
  return time ? checked_time(array, row, *time) : stored_time(array, row);
}

// Whether the stored time of `row` comes before the bound: before `time`, or (with
// `after`) not after it.
bool before_bound(const host::bcolz::CArray& array, size_t row, int64_t time, bool after) {
  const int64_t stored = stored_time(array, row);
  return after ? stored <= time : stored < time;
}

// The first index of [lo, hi) at which `before` fails, hi when it fails nowhere; it holds
// at every index before that one and at none after.
template <class Before>
size_t first_not(size_t lo, size_t hi, const Before& before) {
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (before(mid)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The same over [from, end), looked for onwards from `from` in doubling steps: an index
// near `from` is found in a few probes near it, not in probes all over the range.
template <class Before>
size_t first_not_from(size_t from, size_t end, const Before& before) {
  size_t lo = from;
  for (size_t step = 1; lo < end && before(lo); step *= 2) {
    const size_t next = lo + std::min(step, end - lo);
    if (next >= end || !before(next)) return first_not(lo + 1, next, before);
    lo = next;
  }
  return lo;
}

// Whether the row at an index comes before the bound.
auto row_before(const host::bcolz::CArray& array, int64_t time, bool after) {
  return [&array, time, after](size_t row) { return before_bound(array, row, time, after); };
}

// The first row of [lo, hi) whose stored time does not come before the bound, hi when
// none; the rows before lo all come before it, and the times ascend.
size_t first_not_before(const host::bcolz::CArray& array, int64_t time, bool after, size_t lo, size_t hi) {
  return first_not(lo, hi, row_before(array, time, after));
}

// The first row of [lo, size()) whose stored time is past `time`, looked for from
// `guess` on or back from it in doubling steps, so that a good guess decodes only the
// chunks around it; the rows before lo are not past it.
size_t first_past_near(const host::bcolz::CArray& array, int64_t time, size_t guess, size_t lo) {
  const size_t from = std::clamp(guess, lo, array.size());
  if (from < array.size() && before_bound(array, from, time, true)) {
    return first_not_from(from, array.size(), row_before(array, time, true));
  }
  size_t past = from;
  for (size_t step = 1; past > lo; step *= 2) {
    const size_t next = past - std::min(step, past - lo);
    if (before_bound(array, next, time, true)) return first_not_before(array, time, true, next + 1, past);
    past = next;
  }
  return lo;
}

// The first row not before the bound, from the count of chunks that begin before it (at
// least `from_chunk`, the chunk of a row known to be before or at it): it lies in the last
// of those chunks, which alone is decoded, or begins the next.
size_t first_not_before_in(const host::bcolz::CArray& array, int64_t time, bool after, size_t from_chunk,
                           size_t chunks_before) {
  const size_t chunklen = array.chunklen();
  if (chunks_before == from_chunk) return from_chunk * chunklen;
  return first_not_before(array, time, after, (chunks_before - 1) * chunklen + 1,
                          std::min(array.size(), chunks_before * chunklen));
}

// Whether the chunk at an index begins before the bound, by its first row, which reads
// from a few bytes of the chunk's file where a probe of any other row decodes it whole.
auto chunk_before(const host::bcolz::CArray& array, int64_t time, bool after) {
  return [&array, time, after](size_t chunk) {
    const int64_t first = chunk_first_time(array, chunk);
    return after ? first <= time : first < time;
  };
}

// The first row of `table` at or after `time`, rows() when none is: a search that
// leaves the table's hint to the run's own reads.
size_t first_row_from(const BarTable& table, int64_t time) {
  return first_not(0, table.rows(), [&](size_t row) { return table.time_at(row) < time; });
}

}  // namespace

RowSpan rows_in_period(const host::bcolz::CArray& array, const BarPeriod& period) {
  if (array.size() == 0) return {0, 0};
  const size_t chunks = (array.size() + array.chunklen() - 1) / array.chunklen();
  const size_t begin = first_not_before_in(array, period.first, false, 0,
                                           first_not(0, chunks, chunk_before(array, period.first, false)));
  if (period.last < period.first) return {begin, begin};
  // The chunks before the first row's all begin before the period, and so before its end,
  // which mostly lies in the first row's chunk or the next.
  const size_t from = begin / array.chunklen();
  const size_t before_end = first_not_from(from, chunks, chunk_before(array, period.last, true));
  return {begin, std::max(begin, first_not_before_in(array, period.last, true, from, before_end))};
}

void check_symbol(const std::string& symbol) {
  if (!host::is_plain_name(symbol)) {
    throw host::ValueError("invalid symbol '{}': it must be one plain folder name", symbol);
  }
}

StockColVault::StockColVault(DatasetTable table, InstrumentLookup instruments)
    : StockColVault(table, std::move(instruments), match_of(table.name)) {}

StockColVault::StockColVault(DatasetTable table, InstrumentLookup instruments, BarMatch match)
    : table_(std::move(table)),
      fields_(std::make_shared<const std::vector<std::string>>(table_.fields)),
      instruments_(std::move(instruments)),
      match_(match) {}

// The next slice's tables, read on a worker: the codes asked for and, once the worker
// is done, their tables in the same order.
struct StockColVault::SliceAhead {
  BarPeriod window;
  std::vector<std::string> codes;
  std::future<std::vector<HeldTable>> tables;
};

StockColVault::~StockColVault() = default;

std::optional<host::bcolz::CArray> StockColVault::open_table(const std::string& order_book_id) const {
  check_symbol(order_book_id);
  std::string folder = table_.folder + "/" + order_book_id;
  if (!std::filesystem::exists(folder)) return std::nullopt;
  host::bcolz::CArray array = host::bcolz::CArray::open(folder);
  if (array.row_width() != fields_->size() || array.ndim() != 2) {
    throw host::ValueError("table {} has rows of {} values where the dataset {} has {} fields", folder,
                           array.row_width(), table_.name, fields_->size());
  }
  return array;
}

BarTablePtr StockColVault::read_table(const std::optional<host::bcolz::CArray>& array, RowSpan span,
                                      std::shared_ptr<double[]> storage, std::span<const double> early) const {
  if (!array) return std::make_shared<const BarTable>(fields_, std::span<const double>{});
  const TableCut cut{span.begin > 0, span.end < array->size()};
  const size_t rows = span.end - span.begin;
  const size_t width = array->row_width();
  if (storage == nullptr) storage = std::shared_ptr<double[]>(new double[rows * width]);
  // Up to the end of a stored chunk at a time: a whole chunk is decoded straight into
  // the table's block, not through the array's cache of chunks. Rows read early are
  // taken over as they are.
  auto read = [&](size_t first, size_t most, double* out) {
    if (!early.empty()) {
      const size_t count = std::min(most, rows - first);
      std::copy_n(early.begin() + static_cast<std::ptrdiff_t>(first * width), count * width, out);
      return count;
    }
    const size_t from = span.begin + first;
    const size_t count = std::min(most, array->chunklen() - from % array->chunklen());
    array->read_floats(from, from + count, out);
    return count;
  };
  return std::make_shared<const BarTable>(fields_, rows, read, std::move(storage), cut);
}

RowSpan StockColVault::span_of(const std::optional<host::bcolz::CArray>& array, const std::optional<BarPeriod>& window,
                               const EarlyRows* early) {
  if (!array) return {0, 0};
  if (!window) return {0, array->size()};
  // Searched on a copy, whose cache of the chunks it decodes goes with it: a read ahead
  // holds all its arrays at once.
  const host::bcolz::CArray searched = *array;
  const RowSpan span = rows_in_period(searched, *window);
  read_early(searched, span, early);
  return span;
}

RowSpan StockColVault::span_from(const std::optional<host::bcolz::CArray>& array, const BarPeriod& window,
                                 SliceStart start, const EarlyRows* early) {
  // A table that is not as the slice before found it is searched afresh.
  if (!array || start.search_from > array->size() || start.begin > start.search_from) {
    return span_of(array, window, early);
  }
  const host::bcolz::CArray searched = *array;
  const RowSpan span{start.begin, first_past_near(searched, window.last, start.guess, start.search_from)};
  read_early(searched, span, early);
  return span;
}

void StockColVault::read_early(const host::bcolz::CArray& searched, RowSpan span, const EarlyRows* early) {
  const size_t values = (span.end - span.begin) * searched.row_width();
  const size_t bytes = values * sizeof(double);
  if (early == nullptr || values == 0 || bytes > kEarlyBytes) return;
  size_t left = early->budget.load(std::memory_order_relaxed);
  do {
    if (left < bytes) return;
  } while (!early->budget.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
  early->rows.resize(values);
  searched.read_floats(span.begin, span.end, early->rows.data());
}

std::optional<BarPeriod> StockColVault::held_window() const {
  if (!period_) return std::nullopt;
  return window_;
}

BarPeriod StockColVault::slice_window(int64_t first) const {
  const int64_t last = std::min(later_by(first, slices_.length - 1), period_->last);
  return {first < kEarliest + slices_.lead ? kEarliest : first - slices_.lead, last};
}

void StockColVault::set_period(std::optional<BarPeriod> period, PeriodSlices slices) const {
  const bool sliced = period && period->first <= period->last && slices.length > 0;
  const PeriodSlices kept = sliced ? PeriodSlices{slices.length, std::max<int64_t>(slices.lead, 0)} : PeriodSlices{};
  if (period == period_ && kept == slices_) return;
  release();
  period_ = period;
  slices_ = kept;
  window_ = period ? *period : BarPeriod{kEarliest, kLatest};
  sliced_until_ = sliced ? period->last : kEarliest;
  if (sliced) window_ = slice_window(period->first);
}

void StockColVault::release() const {
  ahead_.reset();
  tables_.clear();
  held_codes_.clear();
  whole_tables_.clear();
  ++releases_;
}

const BarTablePtr& StockColVault::hold(const std::string& order_book_id, HeldTable held) const {
  held_codes_.push_back(order_book_id);
  return tables_.insert(order_book_id, std::move(held)).table;
}

void StockColVault::move_on(int64_t dt) const {
  // The first time of the slice that holds `dt`, counted from the period's first time in
  // unsigned steps, which cannot overflow between two times of the period.
  const uint64_t length = static_cast<uint64_t>(slices_.length);
  const uint64_t offset = static_cast<uint64_t>(dt) - static_cast<uint64_t>(period_->first);
  const int64_t first = static_cast<int64_t>(static_cast<uint64_t>(period_->first) + offset / length * length);
  // The tables of the slice the run has passed go first, so that at most two slices are
  // held: this one and the next, read ahead for the codes this one was read for.
  std::vector<std::string> codes = std::move(held_codes_);
  held_codes_.clear();
  tables_.clear();
  ++releases_;
  window_ = slice_window(first);
  take_ahead();
  read_ahead(codes);
}

void StockColVault::take_ahead() const {
  if (!ahead_) return;
  const std::unique_ptr<SliceAhead> ahead = std::move(ahead_);
  std::vector<HeldTable> loaded = ahead->tables.get();
  if (!(ahead->window == window_)) return;
  for (size_t i = 0; i < loaded.size(); ++i) {
    if (loaded[i].table && !tables_.contains(ahead->codes[i])) hold(ahead->codes[i], std::move(loaded[i]));
  }
}

void StockColVault::read_ahead(const std::vector<std::string>& codes) const {
  if (ahead_ || codes.empty() || window_.last >= sliced_until_) return;
  auto ahead = std::make_unique<SliceAhead>();
  ahead->window = slice_window(window_.last + 1);
  ahead->codes = codes;
  // The next slice's first rows lie among this one's, in memory: only its last is searched
  // for, past this one's end, near where this one's count of rows a day puts it.
  const double share = (static_cast<double>(ahead->window.last) - static_cast<double>(window_.last)) /
                       (static_cast<double>(window_.last) - static_cast<double>(window_.first) + 1);
  std::vector<std::optional<SliceStart>> starts;
  for (const std::string& code : codes) {
    const HeldTable* held = tables_.find(code);
    if (held == nullptr) {
      starts.emplace_back();
      continue;
    }
    const size_t begin = held->rows.begin + first_row_from(*held->table, ahead->window.first);
    const double more = std::ceil(share * static_cast<double>(held->rows.end - held->rows.begin));
    starts.push_back(SliceStart{begin, held->rows.end, held->rows.end + static_cast<size_t>(more)});
  }
  try {
    ahead->tables = std::async(std::launch::async, [this, window = ahead->window, codes, starts = std::move(starts)] {
      // A table that fails here, or all of them, is read again and its failure reported
      // at the read that wants it.
      try {
        return read_tables(codes, window, kAheadWorkers, starts);
      } catch (const std::exception&) {
        return std::vector<HeldTable>();
      }
    });
  } catch (const std::system_error&) {
    return;  // no thread to read on: the next slice's tables are read as they are wanted
  }
  ahead_ = std::move(ahead);
}

BarTablePtr StockColVault::get_bars(const std::string& order_book_id, int64_t dt) const {
  follow(dt);
  return in_period(dt) ? table_of(order_book_id) : whole_table_of(order_book_id);
}

void StockColVault::set_live(LiveBars live) const {
  live_ = std::move(live);
  live_tables_.clear();
  ++releases_;
}

const BarTablePtr& StockColVault::table_of(const std::string& order_book_id) const {
  if (live_) return live_table_of(order_book_id);
  if (const HeldTable* found = tables_.find(order_book_id)) return found->table;
  if (std::find(expected_.begin(), expected_.end(), order_book_id) != expected_.end()) {
    prefetch(std::exchange(expected_, {}));
    if (const HeldTable* found = tables_.find(order_book_id)) return found->table;
  }
  std::optional<host::bcolz::CArray> array = open_table(order_book_id);
  const RowSpan rows = span_of(array, held_window());
  return hold(order_book_id, {read_table(array, rows, nullptr), rows});
}

const BarTablePtr& StockColVault::whole_table_of(const std::string& order_book_id) const {
  if (!period_ || live_) return table_of(order_book_id);
  if (const BarTablePtr* found = whole_tables_.find(order_book_id)) return *found;
  return whole_tables_.insert(order_book_id, read_whole_table(order_book_id));
}

BarTablePtr StockColVault::read_whole_table(const std::string& order_book_id) const {
  std::optional<host::bcolz::CArray> array = open_table(order_book_id);
  const RowSpan all{0, array ? array->size() : 0};
  return read_table(array, all, nullptr);
}

const BarTablePtr& StockColVault::live_table_of(const std::string& order_book_id) const {
  if (const BarTablePtr* found = live_tables_.find(order_book_id)) return *found;
  BarTablePtr served = live_(order_book_id, read_whole_table(order_book_id));
  return live_tables_.insert(order_book_id, std::move(served));
}

void StockColVault::prefetch(const std::vector<std::string>& order_book_ids) const {
  // A live run's reads are served from the tables its first reads make.
  if (live_) return;
  std::vector<std::string> missing;
  for (const std::string& code : order_book_ids) {
    if (!tables_.contains(code) && std::find(missing.begin(), missing.end(), code) == missing.end()) {
      missing.push_back(code);
    }
  }
  if (!missing.empty()) {
    std::vector<HeldTable> loaded = read_tables(missing, held_window(), kPrefetchWorkers);
    for (size_t i = 0; i < missing.size(); ++i) {
      if (loaded[i].table) hold(missing[i], std::move(loaded[i]));
    }
  }
  read_ahead(held_codes_);
}

void StockColVault::expect(std::vector<std::string> order_book_ids) const { expected_ = std::move(order_book_ids); }

std::vector<StockColVault::HeldTable> StockColVault::read_tables(
    const std::vector<std::string>& missing, const std::optional<BarPeriod>& window, size_t most,
    const std::vector<std::optional<SliceStart>>& starts) const {
  // Reading a table is decompression and fresh pages, both of which scale with cores.
  const size_t workers = std::min(missing.size(), host::usable_workers(most));
  // A failure is left for the first get_bars of its table to report.
  auto attempt = [](auto&& step) {
    try {
      step();
    } catch (const std::exception&) {
    }
  };
  std::vector<std::optional<host::bcolz::CArray>> arrays(missing.size());
  std::vector<RowSpan> spans(missing.size());
  std::vector<std::vector<double>> early(missing.size());
  std::atomic<size_t> early_budget{kEarlyBudget};
  // Bytes rather than bits: the workers set them at once.
  std::vector<char> opened(missing.size(), 0);
  host::for_each_on_workers(missing.size(), workers, [&](size_t i) {
    attempt([&] {
      arrays[i] = open_table(missing[i]);
      const EarlyRows rows_early{early[i], early_budget};
      spans[i] = i < starts.size() && starts[i] && window ? span_from(arrays[i], *window, *starts[i], &rows_early)
                                                          : span_of(arrays[i], window, &rows_early);
      opened[i] = 1;
    });
  });
  // The tables read together live together, in one arena, each in the order asked: a run
  // visits them in the order of its universe every day, and so laid out they read faster
  // than in the order the workers happened to finish them.
  host::PageArena arena;
  std::vector<std::shared_ptr<double[]>> rooms(missing.size());
  for (size_t i = 0; i < missing.size(); ++i) {
    if (opened[i] && arrays[i]) {
      attempt([&] { rooms[i] = arena.doubles((spans[i].end - spans[i].begin) * arrays[i]->row_width()); });
    }
  }
  // Turns taken one after another name tables a stretch apart in the arena, so that the
  // workers reading at once seldom write into the same huge page: its first write clears
  // all of it under one fault, which every other worker writing into it waits for.
  std::vector<HeldTable> loaded(missing.size());
  const size_t stretch = (missing.size() + workers - 1) / workers;
  host::for_each_on_workers(stretch * workers, workers, [&](size_t turn) {
    const size_t i = (turn % workers) * stretch + turn / workers;
    if (i >= missing.size()) return;
    if (opened[i] && (!arrays[i] || rooms[i]))
      attempt([&] { loaded[i] = {read_table(arrays[i], spans[i], std::move(rooms[i]), early[i]), spans[i]}; });
    // With the chunks it keeps.
    arrays[i].reset();
    std::vector<double>().swap(early[i]);
  });
  return loaded;
}

std::vector<int64_t> StockColVault::get_bar_times(const std::string& order_book_id, int64_t dt) const {
  const int64_t day = day_of(dt);
  // The bars of the previous trading date too, its night session included, which began
  // at 20:00 the evening before it and can run past midnight: the last bar before the
  // day may lie in the day's own night session, past a Friday's midnight before a
  // Monday. Three calendar days before that bar's day hold all of them.
  auto first_wanted = [day](const BarTable& table) {
    const size_t first_of_day = table.first_at_or_after(day);
    if (first_of_day == 0) return first_of_day;
    return table.first_at_or_after(day_of(table.time_at(first_of_day - 1)) - 3 * kNanosPerDay);
  };
  BarTablePtr table = get_bars(order_book_id, dt);
  size_t begin = first_wanted(*table);
  // Those bars may lie before the period's table.
  if (begin == 0 && table->cut_before()) {
    table = whole_table_of(order_book_id);
    begin = first_wanted(*table);
  }
  int64_t last = table->last_at_or_before(later_by(day, (15 * 60 + 30) * int64_t{60'000'000'000}));
  std::vector<int64_t> times;
  for (int64_t row = static_cast<int64_t>(begin); row <= last; ++row) times.push_back(table->time_at(row));
  return times;
}

std::optional<BarRow> StockColVault::get_bar(const std::string& order_book_id, int64_t dt) const {
  follow(dt);
  const BarTablePtr& table = in_period(dt) ? table_of(order_book_id) : whole_table_of(order_book_id);
  std::optional<size_t> row = row_at(*table, dt);
  if (!row) return std::nullopt;
  return BarRow(table, *row);
}

std::optional<size_t> StockColVault::row_at(const BarTable& table, int64_t dt) const {
  // The last bar up to the day's end is the day's when it is not earlier than the day.
  if (match_ == BarMatch::SAME_DAY) return row_of_day(table, day_of(dt));
  int64_t row = table.last_at_or_before(dt);
  if (row < 0 || (match_ == BarMatch::EXACT && table.time_at(static_cast<size_t>(row)) != dt)) return std::nullopt;
  return static_cast<size_t>(row);
}

std::pair<int64_t, int64_t> StockColVault::times_of_row(const BarTable& table, size_t row) const {
  const int64_t time = table.time_at(row);
  // row_at takes the last row at or before its bound, so a row with a later one inside
  // that bound is never named.
  const bool last = row + 1 == table.rows();
  const int64_t next = last ? std::numeric_limits<int64_t>::max() : table.time_at(row + 1);
  switch (match_) {
    case BarMatch::SAME_DAY: {
      const int64_t day = day_of(time);
      const int64_t day_end = day_end_of(day);
      if (!last && next <= day_end) return {1, 0};
      return {day, day_end};
    }
    case BarMatch::EXACT:
      if (!last && next == time) return {1, 0};
      return {time, time};
    case BarMatch::IN_FORCE: return {time, last ? next : next - 1};
  }
  return {1, 0};
}

std::optional<StockColVault::RowMatch> StockColVault::match_at(const BarTable& table, int64_t dt) const {
  if (match_ == BarMatch::SAME_DAY) {
    // The row lies in the day and no later row does before the day's end: every time of
    // the day names it.
    const int64_t day = day_of(dt);
    std::optional<size_t> row = row_of_day(table, day);
    if (!row) return std::nullopt;
    return RowMatch{*row, day, day_end_of(day)};
  }
  std::optional<size_t> row = row_at(table, dt);
  if (!row) return std::nullopt;
  const auto [first, last] = times_of_row(table, *row);
  return RowMatch{*row, first, last};
}

std::optional<StockColVault::RowMatch> StockColVault::match_after(const BarTable& table, size_t row, int64_t dt) const {
  // The next row is the one at `dt` when it is the last at or before it (the last in
  // `dt`'s day, for a daily match) and not before it: the times ascend.
  const size_t next = row + 1;
  if (next >= table.rows() || match_ == BarMatch::IN_FORCE) return match_at(table, dt);
  const bool last = next + 1 == table.rows();
  if (match_ == BarMatch::EXACT) {
    if (table.time_at(next) == dt && (last || table.time_at(next + 1) != dt)) return RowMatch{next, dt, dt};
    return match_at(table, dt);
  }
  const int64_t day = day_of(dt);
  const int64_t day_end = day_end_of(day);
  const int64_t time = table.time_at(next);
  if (time >= day && time <= day_end && (last || table.time_at(next + 1) > day_end)) {
    return RowMatch{next, day, day_end};
  }
  return match_at(table, dt);
}

StockTickBcolzStore::StockTickBcolzStore(DatasetTable table, InstrumentLookup instruments)
    : StockColVault(std::move(table), std::move(instruments), BarMatch::IN_FORCE) {}

const std::vector<std::string>& StockTickBcolzStore::default_fields() {
  static const std::vector<std::string> fields{"trade_date", "prev_close", "open", "high", "low",  "current",
                                               "volume",     "amount",     "a1_p", "a1_v", "b1_p", "b1_v"};
  return fields;
}

host::Frame StockTickBcolzStore::get_ticks(const std::string& order_book_id, std::optional<int64_t> start_dt,
                                           int64_t end_dt, const std::optional<std::vector<std::string>>& fields,
                                           std::optional<int64_t> bar_count) const {
  BarTablePtr table = get_bars(order_book_id, end_dt);
  // The frame always has its time column, first when the caller's list leaves it out.
  std::vector<std::string> wanted = fields ? *fields : default_fields();
  if (std::find(wanted.begin(), wanted.end(), "trade_date") == wanted.end())
    wanted.insert(wanted.begin(), "trade_date");
  std::vector<size_t> columns;
  for (const std::string& field : wanted) {
    std::optional<size_t> column = table->column_of(field);
    if (!column) throw host::ValueError("'{}' is not in list", field);
    columns.push_back(*column);
  }
  size_t begin = start_dt ? table->first_at_or_after(*start_dt) : 0;
  size_t end = static_cast<size_t>(table->last_at_or_before(end_dt) + 1);
  if (end < begin) end = begin;
  if (bar_count && *bar_count >= 0 && end - begin > static_cast<size_t>(*bar_count)) {
    begin = end - static_cast<size_t>(*bar_count);
  }
  std::vector<host::Column> frame_columns;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (columns[i] == 0) {
      std::vector<host::Timestamp> times;
      for (size_t row = begin; row < end; ++row) times.push_back(host::Timestamp::from_ns(table->time_at(row)));
      frame_columns.emplace_back(wanted[i], std::move(times));
    } else {
      std::vector<double> values;
      for (size_t row = begin; row < end; ++row) values.push_back(table->at(row, columns[i]));
      frame_columns.emplace_back(wanted[i], std::move(values));
    }
  }
  return host::Frame(host::Index::range(static_cast<int64_t>(end - begin)), std::move(frame_columns));
}

void write_bars(const std::string& folder, size_t columns, const std::vector<double>& values) {
  if (columns == 0 || values.size() % columns != 0) {
    throw host::ValueError("{} values do not make whole rows of {} columns", values.size(), columns);
  }
  host::bcolz::CArray::create(folder, host::bcolz::DType::float64(), {columns}, host::bcolz::pack_floats(values));
}

}  // namespace corvanta::mod::stock::data
