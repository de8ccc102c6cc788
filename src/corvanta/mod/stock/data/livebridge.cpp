/*
 * Extends the bars already held for an instrument with newly fetched quote rows.
 * quotation_get_remote picks a getter by account kind and frequency; the getter turns the last
 * held bar into a seed map and hands the fetch a repair callback. That callback derives the fields
 * a fetched row lacks (limits, changes, rates, previous close) from the row, the seed and, for
 * stocks and options, the row before. merge_bars then lays the repaired rows out in field-list
 * order as doubles behind a copy of the held bars. Stock getters also draw on a process-wide cache
 * of the day's factors. Exceptions along this path reach quotation_get_remote, which logs them and
 * gives back the held bars.
 */
#include "corvanta/mod/stock/data/livebridge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "host/clock.hpp"
#include "host/datetime_text.hpp"
#include "host/error.hpp"
#include "host/frame.hpp"
#include "host/number.hpp"
#include "host/pyformat.hpp"
#include "host/text.hpp"
#include "host/timestamp.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::mod::stock::data::livebridge {
namespace {

// Stands for a number that does not exist: an unset cell in a bar, or a price limit that does not
// apply.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// [m.k else d]: the map's value when it has the key, whatever it holds.
host::Value or_else(const host::Dict& m, std::string_view key, host::Value fallback) {
  const host::Value* value = m.find(key);
  return value ? *value : fallback;
}

// Neither none, nor zero, nor false; a NaN is set.
bool is_set(const host::Value& value) { return value.truthy(); }

// A value in arithmetic: no value and text are refused, as the host's numbers refuse them.
double num(const host::Value& value) {
  if (value.is_float()) return value.as_float();
  if (value.is_int() || value.is_bool()) return value.to_double();
  throw host::TypeError("unsupported operand type for arithmetic: '{}'", host::type_name(value.type()));
}

// The fallback covers a missing key only; a key that holds none or text still throws from num.
double num_or(const host::Dict& m, std::string_view key, double fallback) { return num(or_else(m, key, fallback)); }

// The minute of a row's "trade_date" cell as "%H%M"; a row without a date-time there is refused.
std::string minute_mark(const host::Value& time) {
  if (!time.is_datetime())
    throw host::TypeError("trade_date must be a date-time, not '{}'", host::type_name(time.type()));
  const host::CivilTime civil = time.as_datetime().civil();
  // Both parts are zero-padded, so five past nine gives "0905" and can be compared directly with
  // marks such as "0930".
  return {static_cast<char>('0' + civil.hour / 10), static_cast<char>('0' + civil.hour % 10),
          static_cast<char>('0' + civil.minute / 10), static_cast<char>('0' + civil.minute % 10)};
}

// S: the row's settle when set, else its close.
host::Value settle_price(const host::Dict& row) {
  // A settle of 0 counts as unset, so settle 0 with close 3510 gives 3510, while a NaN settle is
  // kept. With neither key the result is 0.
  host::Value settle = or_else(row, "settle", host::None);
  return is_set(settle) ? settle : or_else(row, "close", 0);
}

// A text shorter than the prefix is no match: substr stops at the text's end and the comparison
// fails.
bool has_prefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The held values a repair falls back on, as the fields' defaults are written.
const host::Value kNone;
// The fallbacks live at namespace scope because cell_or returns a reference to them; a temporary
// passed in their place would dangle once the reference is stored.
const host::Value kZero{0};
const host::Value kOne{1};

// A cell looked up before, or `fallback` where the map lacks the key.
const host::Value& cell_or(const host::Value* cell, const host::Value& fallback) { return cell ? *cell : fallback; }

// A cell of `m` looked up before; the map's KeyError where it lacks the key.
const host::Value& cell_at(const host::Value* cell, const host::Dict& m, std::string_view key) {
  return cell ? *cell : m.at(key);
}

// The names of the cells a stock repair reads and of the fields it writes, in the order
// of StockRepair's Read and Written.
constexpr std::array<std::string_view, 7> kStockRead{"ticker", "trade_date", "volume", "turnover",
                                                     "close",  "high",       "low"};
constexpr std::array<std::string_view, 10> kStockWritten{"high_limit",    "low_limit", "factor",    "prev_close",
                                                         "is_paused",     "is_st",     "avg_price", "quote_rate",
                                                         "turnover_rate", "amp_rate"};
// And of the cells it reads of the row kept before, in the order of ReadBefore.
constexpr std::array<std::string_view, 4> kStockReadBefore{"close", "volume", "turnover_rate", "avg_price"};

// The place of `key` among the row's keys; `absent` (past the row's end) where it has none.
size_t place_of(const host::Dict& row, std::string_view key, size_t absent) {
  size_t place = absent;
  return row.find(key, place) != nullptr ? place : absent;
}

// Derived values replace the row's cells of the same name, so the callers finish computing the
// whole map before they call this.
void write_all(host::Dict& row, const host::Dict& derived) {
  for (const auto& [key, value] : derived) row.set(key, value);
}

host::Timestamp window_end(const host::Value& end) {
  if (end.is_datetime()) return end.as_datetime();
  if (end.is_str()) return host::read_datetime_text(end.as_str());
  throw host::TypeError("a window end must be a date-time or its text, not '{}'", host::type_name(end.type()));
}

// Turns a cell into the double a bar stores. A date-time becomes its nanosecond count, cut to
// midnight first when `cut` is set, and none becomes NaN.
double bar_value(const host::Value& cell, bool cut) {
  if (cell.is_datetime()) {
    host::Timestamp time = cell.as_datetime();
    return static_cast<double>((cut ? time.floor_day() : time).ns());
  }
  if (cell.is_none()) return kNaN;
  // Tested ahead of num, which would refuse text too, but with a TypeError instead of this
  // ValueError.
  if (cell.is_str()) throw host::ValueError("could not convert string to float: {}", cell.py_repr());
  return num(cell);
}

// Runs one request over the window. The caller keeps the request alive, since its repair callback
// refers to the caller's local seed.
QuoteTable fetch(livequote::BaseDataRequest& request, const host::Value& start_dt, const host::Value& end_dt,
                 bool daily) {
  livequote::LiveQuote fetcher(ztquant::system_log(), request);
  return fetcher.get_livequote(window_end(start_dt), window_end(end_dt), daily ? "daily" : "minute");
}

BarArrayPtr futures_bars(const InstrumentPtr& instrument, const host::Value& start_dt, const host::Value& end_dt,
                         const FieldList& field, const BarArrayPtr& last_data, bool daily) {
  // Not const, and captured by reference below: _data_future_fix leaves a marker in the seed that
  // must last from one row of this fetch to the next.
  host::Dict seed = seed_record(field, *last_data);
  livequote::FutureBaseDataRequest request(
      instrument, {}, [&seed](host::Dict row, const host::Dict*) { return _data_future_fix(std::move(row), seed); });
  // The previous row is ignored above, so futures fields are measured against the held bar
  // throughout the fetch.
  return merge_bars(last_data, field, fetch(request, start_dt, end_dt, daily), "trade_date", daily);
}

BarArrayPtr option_bars(const InstrumentPtr& instrument, const host::Value& start_dt, const host::Value& end_dt,
                        const FieldList& field, const BarArrayPtr& last_data, bool daily) {
  const host::Dict seed = seed_record(field, *last_data);
  livequote::OptionBaseDataRequest request(instrument, {}, [&seed](host::Dict row, const host::Dict* previous) {
    // Without a previous row an empty map stands in, and the lookups in it fall through to the
    // seed.
    return _data_option_fix(std::move(row), seed, previous ? *previous : host::Dict{});
  });
  // Daily option bars are cut to midnight in "date", which _data_option_fix copies from
  // "trade_date"; a "trade_date" field in the list keeps its time of day.
  return merge_bars(last_data, field, fetch(request, start_dt, end_dt, daily), daily ? "date" : "trade_date", daily);
}

}  // namespace

// One cache for the whole process, built on the first call.
RealFactorCache& real_factor_cache() {
  static RealFactorCache cache;
  return cache;
}

namespace {

std::optional<size_t> column_index(const host::Frame& table, std::string_view name) {
  const auto& columns = table.columns();
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name() == name) return i;
  return std::nullopt;
}

host::Value frame_cell(const host::Column& column, size_t row) {
  switch (column.type()) {
    case host::ColumnType::Float64: return column.floats().at(row);
    case host::ColumnType::Int64: return column.ints().at(row);
    case host::ColumnType::Text: {
      // A cell without text becomes none, so it stays distinct from an empty text.
      const host::TextCell& cell = column.texts().at(row);
      return cell ? host::Value(*cell) : host::Value();
    }
    default:
      throw host::TypeError("unexpected {} column \"{}\" in the factor table", host::column_type_name(column.type()),
                            column.name());
  }
}

// Stores the day's factors; false for an empty table, which is read again next time.
bool load_factors(RealFactorCache& cache, const std::string& date, const zentro::data::SqlFetch& fetch) {
  zentro::data::SideHdf store(fetch);
  store.enter();
  host::Frame table =
      store.read(fmt::format("select symbol, factor from last_stock_factor where trade_date = '{}';", date));
  store.exit();
  if (table.rows() == 0) return false;
  std::optional<size_t> symbol = column_index(table, "symbol");
  std::optional<size_t> factor = column_index(table, "factor");
  // Checked after the empty-table return, so a table with no rows is not refused for a missing
  // column.
  if (!symbol) throw host::KeyError("'symbol'");
  for (size_t row = 0; row < table.rows(); ++row) {
    host::Value code = frame_cell(table.columns()[*symbol], row);
    // Without a factor column the symbols are still stored, but with none, which _real_factor
    // reports as no factor.
    host::Value value = factor ? frame_cell(table.columns()[*factor], row) : host::Value();
    // The key joins day and symbol, so entries stored for another day cannot answer today's
    // lookup.
    cache.entries.set(fmt::format("{}-{}", date, code.py_str()), value);
  }
  return true;
}

}  // namespace

// Looks up today's factor, loading the day's table first when it is not yet in the cache. A symbol
// that is missing, or whose value is no number, gives nullopt.
std::optional<double> _real_factor(const std::string& symbol, const zentro::data::SqlFetch& fetch) {
  RealFactorCache& cache = real_factor_cache();
  std::string date = host::clock().now().strftime("%Y-%m-%d");
  // The table is loaded when the cache's day is not today and no retry pause is running. After a
  // successful load the day matches, and later calls that day go straight to the lookup.
  if (cache.date != date && host::clock().time() >= cache.retry_after) {
    try {
      // An empty table leaves the date unset and sets no pause, so the next call reads again at
      // once.
      if (load_factors(cache, date, fetch)) cache.date = date;
    } catch (const std::exception& error) {
      // Only a thrown error starts the pause, which keeps a failing source from being queried for
      // each request. The error goes no further: the lookup below still runs, and without an entry
      // the caller keeps the held bar's factor.
      cache.retry_after = host::clock().time() + kFactorRetryPause;
      ztquant::system_log().warn("real_factor_load_fail", host::Dict{{"date", date}, {"reason", error.what()}});
    }
  }
  std::optional<host::Value> value = cache.entries.get(fmt::format("{}-{}", date, symbol));
  if (!value || !value->is_number()) return std::nullopt;
  return value->to_double();
}

PreFieldFn _real_pre_field(const std::string& symbol) {
  // Both ends of the search are today's midnight, so just the dividends going ex today are asked
  // for.
  const int64_t now_dt = host::clock().now().floor_day().ns();
  const std::vector<DividendRow> records =
      SwiftFeed::instance()->dividends()->get_pre_with_symbol(symbol, now_dt, now_dt);
  // An empty function tells StockRepair to use the held close unadjusted.
  if (records.empty()) return {};
  // The store keeps a day's cash dividend, stock dividend and split, which its rows merge
  // into the nine values: the cash before tax as `amount`, the bonus shares per share as
  // `dividend_ratio`, old shares per new share as `split_ratio`, so that the denominator
  // counts the shares one old share becomes (1 / split_ratio + dividend_ratio), as the
  // store's own price adjustment counts them. It holds no allotments nor considerations
  // (0) and no share split count (1): those values leave the price as it is.
  const DividendRow& first = records.front();
  // The order matters: ex_rights_price reads these values by position, 1 to 8. The ex date fills
  // place 0 and takes no part in the price.
  return ex_rights_price({static_cast<double>(first.ex_date), first.amount, first.dividend_ratio, first.split_ratio,
                          first.allotment_price, first.allotment_num, first.consideration_cash, first.consideration_num,
                          first.share_split_num});
}

// Builds the function that turns a close into the ex-rights previous close. With close 10, amount
// 0.5, dividend_ratio 0.2, split_ratio 1, the next four values 0 and share_split_num 1, it gives
// (10 - 0.5) / (0.2 + 1) = 7.9167, rounded to 7.92.
PreFieldFn ex_rights_price(const std::vector<double>& record) {
  if (record.size() != 9) throw host::ValueError("a dividend record holds nine values, not {}", record.size());
  // The record is copied into the closure, which outlives the argument; _real_pre_field passes a
  // temporary.
  return [r = record](const host::Value& close) -> host::Value {
    double amount = r[1], dividend_ratio = r[2], split_ratio = r[3], allotment_price = r[4], allotment_num = r[5];
    double consideration_cash = r[6], consideration_num = r[7], share_split_num = r[8];
    double numerator = num(close) - amount + allotment_price * allotment_num - consideration_cash;
    double denominator = dividend_ratio + 1 / split_ratio + allotment_num + consideration_num;
    // nearbyint rounds ties to even in the default rounding mode.
    return std::nearbyint(numerator / denominator / share_split_num * 100) / 100;
  };
}

// Names the values of the last held bar by field. Without a held bar there is nothing to derive
// from, so empty data is refused.
host::Dict seed_record(const FieldList& field, const BarArray& last_data) {
  if (last_data.rows() == 0) throw host::IndexError("index -1 is out of bounds for axis 0 with size 0");
  // Bars lie row after row in one block: with 3 rows of 5 columns the last one starts at value 10.
  const double* last = last_data.values.data() + (last_data.rows() - 1) * last_data.columns;
  host::Dict seed;
  // Stops at the shorter of the two lengths, so a field beyond the held columns gets no key and
  // the repairs use their own fallback for it.
  for (size_t i = 0; i < std::min(field.size(), last_data.columns); ++i) seed.set(field[i], last[i]);
  return seed;
}

// Returns the held array itself when nothing was fetched, else a new array, so other holders of
// `last_data` see no change.
BarArrayPtr merge_bars(const BarArrayPtr& last_data, const FieldList& field, const QuoteTable& table,
                       const std::string& cut_column, bool daily) {
  if (table.empty()) return last_data;
  if (last_data->columns != field.size())
    throw host::ValueError("the held bars have {} columns, the field list names {}", last_data->columns, field.size());
  // Each field must be a column of the table, even though single rows may lack its cell; this
  // catches a wrong field name before it could fill a column with NaN.
  for (const std::string& name : field)
    if (std::find(table.columns.begin(), table.columns.end(), name) == table.columns.end())
      throw host::KeyError("'{}'", name);
  auto merged = std::make_shared<BarArray>();
  merged->columns = field.size();
  merged->values.reserve(last_data->values.size() + table.rows.size() * field.size());
  // The copy goes into the room reserved above, which also holds the new rows, so the appends
  // below need not reallocate.
  merged->values = last_data->values;
  static const host::Value missing;
  // Where each field was in the row before: the rows of a reply mostly hold their keys in
  // one order.
  std::vector<size_t> places(field.size(), 0);
  // Rows are appended in the table's order, without sorting or comparing their times with the held
  // bars; the requested window decides whether they follow on.
  for (const host::Dict& row : table.rows) {
    for (size_t i = 0; i < field.size(); ++i) {
      const host::Value* cell = row.find(field[i], places[i]);
      // A cell the row lacks is pushed as NaN, which keeps each row exactly field.size() values
      // long.
      merged->values.push_back(bar_value(cell ? *cell : missing, daily && field[i] == cut_column));
    }
  }
  return merged;
}

// Repairs a single row with a throwaway StockRepair. For many rows one kept object is cheaper,
// since it reuses its layout.
host::Dict _data_fix(host::Dict symbol_dict, const host::Dict& last_data, const host::Dict& last_symbol_dict,
                     const std::vector<std::string>& rm_mins, const PreFieldFn& pre_field_fn) {
  return StockRepair(last_data, rm_mins, pre_field_fn)(std::move(symbol_dict), last_symbol_dict);
}

// Looks up the seed's cells once and keeps pointers to them. `last_data` must therefore outlive
// this object and gain or lose no keys in the meantime.
StockRepair::StockRepair(const host::Dict& last_data, std::vector<std::string> rm_mins, PreFieldFn pre_field_fn)
    : seed_(last_data),
      rm_mins_(std::move(rm_mins)),
      pre_field_fn_(std::move(pre_field_fn)),
      seed_close_(last_data.find("close")),
      seed_high_limit_(last_data.find("high_limit")),
      seed_order_book_id_(last_data.find("order_book_id")),
      seed_factor_(last_data.find("factor")),
      seed_is_st_(last_data.find("is_st")),
      seed_is_paused_(last_data.find("is_paused")),
      seed_volume_(last_data.find("volume")),
      seed_turnover_rate_(last_data.find("turnover_rate")),
      seed_avg_price_(last_data.find("avg_price")) {}

// True when the row has the very keys, in the same order, that the stored places were worked out
// for. The size test also keeps the key iterator from running past its end.
bool StockRepair::laid_out_for(const host::Dict& row) const {
  if (!laid_out_ || row.size() != keys_.size()) return false;
  auto key = keys_.begin();
  for (const auto& item : row)
    if (!host::same_short_text(item.first, *key++)) return false;
  return true;
}

// Must see the row before anything is written to it, because the places are those of the row as
// fetched.
void StockRepair::lay_out(const host::Dict& row) {
  keys_ = row.keys();
  for (size_t i = 0; i < kReadCount; ++i) read_places_[i] = place_of(row, kStockRead[i], kAbsent);
  for (size_t i = 0; i < kWrittenCount; ++i) written_places_[i] = place_of(row, kStockWritten[i], kAbsent);
  laid_out_ = true;
}

// The price-limit ratio of a stock row, by the first rule that applies.
double StockRepair::limit_margin(const host::Dict& row, const host::Value* ticker_cell) const {
  // A held bar with no high limit, or 0, marks a stock without limits; the NaN carries through the
  // arithmetic, so both limits come out as NaN.
  if (!is_set(cell_or(seed_high_limit_, kNone))) return kNaN;
  const std::string& id = cell_at(seed_order_book_id_, seed_, "order_book_id").as_str();
  // The length is tested first, since size() - 3 would wrap around on a shorter id.
  if (id.size() >= 3 && id.compare(id.size() - 3, 3, ".BJ") == 0) return 0.3;
  const host::Value& ticker = cell_at(ticker_cell, row, "ticker");
  if (!ticker.is_str()) throw host::TypeError("ticker must be a text, not '{}'", host::type_name(ticker.type()));
  // Tested before the is_st flag, so a flagged stock whose ticker starts with "30" gets 0.2 and
  // not 0.05.
  for (std::string_view prefix : {"30", "688", "689"})
    if (has_prefix(ticker.as_str(), prefix)) return 0.2;
  return is_set(cell_or(seed_is_st_, kNone)) ? 0.05 : 0.1;
}

// The paused flag from the row's and the previous row's volume cells.
host::Value StockRepair::paused(const host::Value* volume, const host::Value* previous_volume) const {
  // Volume in this row or the one before shows trading, so the flag drops to 0. Without it the
  // held flag is carried on: one quiet row does not mark a stock as paused.
  if (is_set(cell_or(volume, kNone)) || is_set(cell_or(previous_volume, kNone))) return 0.0;
  return host::py_float(cell_or(seed_is_paused_, kNone));
}

// The turnover rate from the row's volume cell and the previous row's volume and rate.
host::Value StockRepair::turnover_rate(const host::Value* volume, const host::Value* previous_volume,
                                       const host::Value* previous_rate) const {
  // Volume and rate are each taken from the previous row if it has them, else from the seed.
  const host::Value& held_volume = previous_volume ? *previous_volume : cell_or(seed_volume_, kOne);
  const host::Value* seed_rate = previous_rate ? nullptr : seed_turnover_rate_;
  const host::Value& held_rate = previous_rate ? *previous_rate : cell_or(seed_rate, kZero);
  // Scales the held rate by volume: rate 0.4 at volume 2000 gives 0.6 at volume 3000. A missing
  // volume passes the test as 1 but is multiplied as 0, so the rate is then 0. A zero held volume
  // is kept out of the division.
  if (is_set(cell_or(volume, kOne)) && is_set(held_volume))
    return num(cell_or(volume, kZero)) * num(held_rate) / num(held_volume);
  // With a volume of zero on either side the last known rate is repeated, or 1 where none was
  // held.
  return previous_rate ? *previous_rate : cell_or(seed_rate, kOne);
}

// Replaces the field where the row has it, else appends it, as setting it would.
void StockRepair::write(host::Dict& row, Written field, host::Value&& value) const {
  // Appending leaves the places of earlier entries as they were, so the stored places hold through
  // the whole run of writes. A field marked absent is known not to be in the row, which
  // append_distinct relies on.
  const size_t place = written_places_[field];
  if (place == kAbsent) {
    row.append_distinct(kStockWritten[field], std::move(value));
  } else {
    (row.begin() + static_cast<std::ptrdiff_t>(place))->second = std::move(value);
  }
}

// Repairs one row, which it takes over and returns with the ten derived fields set. The stored
// layout saves looking up the keys again while the rows share one key order.
host::Dict StockRepair::operator()(host::Dict symbol_dict, const host::Dict& last_symbol_dict) {
  if (!laid_out_for(symbol_dict)) lay_out(symbol_dict);
  const host::Dict& row = symbol_dict;
  const host::Dict& previous = last_symbol_dict;
  // Pointers into the row itself, valid until the first write: an append may move the row's
  // storage.
  std::array<const host::Value*, kReadCount> cells{};
  for (size_t i = 0; i < kReadCount; ++i)
    if (read_places_[i] != kAbsent) cells[i] = &(row.begin() + static_cast<std::ptrdiff_t>(read_places_[i]))->second;
  // A row without "trade_date" fails here with the map's KeyError, before anything is derived.
  std::string mark = minute_mark(cell_at(cells[kTradeDate], row, "trade_date"));
  // The row is refused by throwing, so the caller of the repair has to expect this error for the
  // listed minutes.
  if (std::find(rm_mins_.begin(), rm_mins_.end(), mark) != rm_mins_.end()) throw host::ValueError("useless value.");
  const host::Value* volume = cells[kVolume];
  // before_places_ carries over from call to call as the place to try first in the previous row.
  const host::Value* previous_close = previous.find(kStockReadBefore[kCloseBefore], before_places_[kCloseBefore]);
  const host::Value* previous_volume = previous.find(kStockReadBefore[kVolumeBefore], before_places_[kVolumeBefore]);
  double margin = limit_margin(row, cells[kTicker]);
  // The limits rest on the held bar's close for all rows of a fetch, not on the close of the row
  // before.
  double held_close = num(cell_or(seed_close_, kZero));
  host::Value prev_close = previous_close ? *previous_close : cell_or(seed_close_, kNone);
  // An empty minute list means daily bars: prev_close is then the held close, put through the
  // ex-rights function if there is one. For minute bars it stays the previous row's close, or the
  // held one for the first row.
  if (rm_mins_.empty()) {
    const host::Value& close = cell_or(seed_close_, kNone);
    prev_close = pre_field_fn_ ? pre_field_fn_(close) : close;
  }
  const host::Value& volume_or_one = cell_or(volume, kOne);
  // Turnover 50000 over volume 4000 gives 12.5. A volume of 0 repeats the previous row's average,
  // then the seed's, then 1; a missing volume divides by 1.
  host::Value avg_price =
      is_set(volume_or_one) ? host::Value(num(cell_or(cells[kTurnover], kZero)) / num(volume_or_one))
                            : cell_or(previous.find(kStockReadBefore[kAvgPriceBefore], before_places_[kAvgPriceBefore]),
                                      cell_or(seed_avg_price_, kOne));
  // The amplitude is measured against the previous row's close where there is one, unlike
  // quote_rate below, which keeps to the held close.
  double amp_base = num(previous_close ? *previous_close : cell_or(seed_close_, kOne));
  // Every derived field is computed before any is written, since the paused flag and the
  // rates read the row's own values.
  host::Value is_paused = paused(volume, previous_volume);
  // Close 10.5 against a held close of 10 gives 5, in percent. A missing held close counts as 1,
  // which avoids dividing by zero.
  double quote_rate = (num(cell_or(cells[kClose], kZero)) / num(cell_or(seed_close_, kOne)) - 1) * 100;
  host::Value turnover =
      turnover_rate(volume, previous_volume,
                    previous.find(kStockReadBefore[kTurnoverRateBefore], before_places_[kTurnoverRateBefore]));
  // High 10.6 and low 10.2 on a base of 10 give 4 percent.
  double amp_rate = (num(cell_or(cells[kHigh], kZero)) - num(cell_or(cells[kLow], kZero))) / amp_base * 100;
  // Written in the fields' order, straight into the row.
  write(symbol_dict, kHighLimit, host::py_round(held_close * (1 + margin), 2));
  // For a held close of 10 and a margin of 0.1 the limits are 11 and 9, rounded to two decimals.
  write(symbol_dict, kLowLimit, host::py_round(held_close * (1 - margin), 2));
  // The seed's factor goes on each row, so a factor found for today replaces the held bar's
  // throughout the fetched rows.
  write(symbol_dict, kFactor, host::Value(cell_or(seed_factor_, kNone)));
  write(symbol_dict, kPrevClose, std::move(prev_close));
  write(symbol_dict, kIsPaused, std::move(is_paused));
  write(symbol_dict, kIsSt, host::Value(cell_or(seed_is_st_, kNone)));
  write(symbol_dict, kAvgPrice, std::move(avg_price));
  write(symbol_dict, kQuoteRate, quote_rate);
  write(symbol_dict, kTurnoverRate, std::move(turnover));
  write(symbol_dict, kAmpRate, amp_rate);
  return symbol_dict;
}

// Derives a futures row's fields from the row and the seed alone. `last_data` is also written to:
// it carries the marker below between calls.
host::Dict _data_future_fix(host::Dict symbol_dict, host::Dict& last_data) {
  std::string mark = minute_mark(symbol_dict.at("trade_date"));
  // Drops the first row seen at one of these minutes and lets later ones pass. With rows at 2100
  // and then 0900, the 2100 row is refused and the 0900 row is kept.
  if ((mark == "0900" || mark == "0930" || mark == "2100") && !last_data.contains("rm_before_dt")) {
    // Set before the throw, or the next such row would be refused as well. The marker stays in the
    // seed, since just named keys are copied to the row.
    last_data.set("rm_before_dt", true);
    throw host::ValueError("useless value.");
  }
  const host::Dict& row = symbol_dict;
  const host::Dict& seed = last_data;
  host::Value settle = settle_price(row);
  double close = num_or(row, "close", 0);
  double held_settle = num_or(seed, "settle", 0);
  // With a held settle of 3500 and a close of 3535, change is 35. A missing held settle counts as
  // 0 in differences but as 1 in divisors.
  host::Dict derived{
      {"change", close - held_settle},
      {"change1", num(settle) - held_settle},
      {"amp_rate", (num_or(row, "high", 0) - num_or(row, "low", 0)) / num_or(seed, "settle", 1) * 100},
      {"high_limit", kNaN},
      {"low_limit", kNaN},
      {"settle", settle},
      {"prev_close", or_else(seed, "close", 0)},
      {"prev_settle", or_else(seed, "settle", 0)},
  };
  // Contract terms a fetched row is not expected to bring are carried over from the held bar, or
  // set to 0.
  for (std::string_view key : {"buy_margin", "sell_margin", "flat_fee", "float_fee", "float_today", "d1_buy_margin",
                               "d1_sell_margin", "d2_buy_margin", "d2_sell_margin", "d3_buy_margin", "d3_sell_margin"})
    derived.set(key, or_else(seed, key, 0));
  // Measured against the held settle, not the held close: 3535 over 3500 gives 1 percent.
  derived.set("quote_rate", (close / num_or(seed, "settle", 1) - 1) * 100);
  derived.set("main_contract", or_else(seed, "main_contract", 0));
  // The change in open interest since the held bar, not since the previous row.
  derived.set("pos_change", num_or(row, "open_interest", 0) - num_or(seed, "open_interest", 0));
  write_all(symbol_dict, derived);
  return symbol_dict;
}

// Unlike the futures repair, this refuses each row at 0930, needs no marker, and so leaves the
// seed untouched.
host::Dict _data_option_fix(host::Dict symbol_dict, const host::Dict& last_data, const host::Dict& last_symbol_dict) {
  if (minute_mark(symbol_dict.at("trade_date")) == "0930") throw host::ValueError("useless value.");
  const host::Dict& row = symbol_dict;
  const host::Dict& seed = last_data;
  host::Value settle = settle_price(row);
  double close = num_or(row, "close", 0);
  double held_settle = num_or(seed, "settle", 0);
  // The quote's base: the held settle, else the held close.
  auto held_base = [&](double fallback) {
    // The two callers pass 0 for the difference and 1 for the quotient, so a seed with neither
    // price does not divide by zero.
    return seed.contains("settle") ? num(seed.at("settle")) : num_or(seed, "close", fallback);
  };
  host::Value volume = or_else(row, "volume", 1);
  // Turnover 2400000 over volume 200 gives 12000, then 1.2 after the division by 10000. At zero
  // volume the previous row's average is repeated, then the seed's, then 1.
  host::Value avg_price = is_set(volume) ? host::Value(num_or(row, "turnover", 0) / num(volume) / 10000)
                                         : or_else(last_symbol_dict, "avg_price", or_else(seed, "avg_price", 1));
  // The last entries put back the row's own values, or 0 where it lacks the key, so that the
  // columns exist for merge_bars.
  host::Dict derived{
      {"change", close - held_settle},
      {"change1", num(settle) - held_settle},
      {"prev_close", or_else(seed, "close", 0)},
      {"prev_settle", or_else(seed, "settle", 0)},
      {"quote", close - held_base(0)},
      {"quote_rate", (close / held_base(1) - 1) * 100},
      {"settle", settle},
      {"avg_price", avg_price},
      {"date", or_else(row, "trade_date", 0)},
      {"delta", or_else(row, "delta", 0)},
      {"implied_volatility", or_else(row, "implied_volatility", 0)},
      {"exercise_amount", or_else(row, "exercise_amount", 0)},
      {"volume_num", or_else(row, "volume_num", 0)},
  };
  write_all(symbol_dict, derived);
  return symbol_dict;
}

// Called directly, the getters let errors through, including the one for empty held bars; just
// quotation_get_remote catches them.
BarArrayPtr futures_minute_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                         const host::Value& end_dt, const FieldList& field,
                                         const BarArrayPtr& last_data) {
  return futures_bars(instrument, start_dt, end_dt, field, last_data, false);
}

BarArrayPtr futures_daily_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                        const host::Value& end_dt, const FieldList& field,
                                        const BarArrayPtr& last_data) {
  return futures_bars(instrument, start_dt, end_dt, field, last_data, true);
}

// Returns the repaired rows unmerged. A `date_type` other than "daily" is fetched as minute bars.
QuoteTable stock_base(const InstrumentPtr& instrument, const host::Value& start_dt, const host::Value& end_dt,
                      const std::string& date_type, livequote::DataFixFn data_fix_fn) {
  livequote::StockBaseDataRequest request(instrument, {}, std::move(data_fix_fn));
  return fetch(request, start_dt, end_dt, date_type == "daily");
}

namespace {

bool names(const FieldList& field, std::string_view name) {
  return std::find(field.begin(), field.end(), name) != field.end();
}

// The stock getters' seed: the last held bar, the order book id, and today's factor when
// the field list names "factor" (no factor today, or zero: the held bar's stays).
host::Dict stock_seed(const InstrumentPtr& instrument, const FieldList& field, const BarArray& last_data) {
  host::Dict seed = seed_record(field, last_data);
  // limit_margin needs this id as text, and setting it after seed_record replaces a number held
  // under the same name.
  seed.set("order_book_id", instrument->order_book_id());
  if (names(field, "factor")) {
    std::optional<double> today = _real_factor(instrument->order_book_id());
    if (today && *today != 0) seed.set("factor", *today);
  }
  return seed;
}

}  // namespace

BarArrayPtr stock_minute_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                       const host::Value& end_dt, const FieldList& field,
                                       const BarArrayPtr& last_data) {
  // The seed is completed before the repair is built, because the repair keeps pointers into it.
  const host::Dict seed = stock_seed(instrument, field, *last_data);
  // The non-empty minute list does two things: it drops the 0930 row and makes prev_close follow
  // from row to row.
  StockRepair repair(seed, {"0930"});
  QuoteTable table =
      stock_base(instrument, start_dt, end_dt, "minute",
                 [&repair](host::Dict row, const host::Dict* previous) { return repair(std::move(row), *previous); });
  return merge_bars(last_data, field, table, "trade_date", false);
}

BarArrayPtr stock_daily_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                      const host::Value& end_dt, const FieldList& field, const BarArrayPtr& last_data) {
  const host::Dict seed = stock_seed(instrument, field, *last_data);
  // No minutes to drop, which also selects the daily rule for prev_close. The dividend lookup is
  // skipped when the field list has no use for it.
  StockRepair repair(seed, {},
                     names(field, "prev_close") ? _real_pre_field(instrument->order_book_id()) : PreFieldFn{});
  QuoteTable table =
      stock_base(instrument, start_dt, end_dt, "daily",
                 [&repair](host::Dict row, const host::Dict* previous) { return repair(std::move(row), *previous); });
  return merge_bars(last_data, field, table, "trade_date", true);
}

BarArrayPtr option_minute_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                        const host::Value& end_dt, const FieldList& field,
                                        const BarArrayPtr& last_data) {
  return option_bars(instrument, start_dt, end_dt, field, last_data, false);
}

BarArrayPtr option_daily_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                       const host::Value& end_dt, const FieldList& field,
                                       const BarArrayPtr& last_data) {
  return option_bars(instrument, start_dt, end_dt, field, last_data, true);
}

namespace {

using Getter = BarArrayPtr (*)(const InstrumentPtr&, const host::Value&, const host::Value&, const FieldList&,
                               const BarArrayPtr&);

// The getters of an account kind, tested in the table's order.
struct KindGetters {
  // Held by reference, so the set has to live as long as the static table below.
  const std::set<model::INSTRUMENT_TYPE>& types;
  Getter daily;
  Getter minute;
};

}  // namespace

// Entry point for all account kinds. `last_data` comes back as it is when the instrument's type is
// in none of the sets, when nothing was fetched, or when something failed.
BarArrayPtr quotation_get_remote(const InstrumentPtr& instrument, const host::Value& start_date,
                                 const host::Value& end_date, const BarArrayPtr& last_data, const std::string& fre,
                                 const FieldList& fields) {
  static const KindGetters kinds[] = {
      {model::INST_TYPE_IN_FUTURE_ACCOUNT, futures_daily_quotation_get, futures_minute_quotation_get},
      {model::INST_TYPE_IN_STOCK_ACCOUNT, stock_daily_quotation_get, stock_minute_quotation_get},
      {model::INST_TYPE_IN_OPTION_ACCOUNT, option_daily_quotation_get, option_minute_quotation_get},
  };
  try {
    for (const KindGetters& kind : kinds) {
      // The first kind whose set holds the type wins, so the table's order would decide for a type
      // found in two sets.
      if (!kind.types.contains(instrument->enum_type())) continue;
      // Only the exact text "1d" selects daily bars; other frequencies get minute bars.
      return (fre == "1d" ? kind.daily : kind.minute)(instrument, start_date, end_date, fields, last_data);
    }
    return last_data;
  } catch (const std::exception& error) {
    // A failed update costs the caller the new rows but not the held ones; the log entry is what
    // sets it apart from an empty reply.
    ztquant::system_log().error("quotation_get_remote_fail", host::Dict{{"symbol", instrument->order_book_id()},
                                                                        {"start_date", start_date.py_str()},
                                                                        {"end_date", end_date.py_str()},
                                                                        {"reason", error.what()}});
    return last_data;
  }
}

}  // namespace corvanta::mod::stock::data::livebridge
