/*
 * Answers questions about instruments, bars, history windows, ticks, dividends, the trading
 * calendar and reference prices from the stores under one directory. One process-wide feed wires a
 * bar store and a history loader for each row of a static table; a bar request then finds its
 * store by position, from the kind of the instrument and the last letter of the frequency. Times
 * travel as 64-bit nanosecond counts, and daily history requests are first floored to midnight.
 * Instruments, the instruments frame and the dividend file are built through holders on request,
 * not in the constructor. Failed lookups raise errors shaped like Python's, so the kind of error
 * is part of each method's contract.
 */
#include "corvanta/mod/stock/data/swiftfeed.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <numeric>

#include "corvanta/mod/stock/data/swiftfeed_history.hpp"
#include "corvanta/mod/zentro/data/_dayshim.hpp"
#include "corvanta/mod/zentro/setting.hpp"
#include "corvanta/mod/zentro/utils/ztbcolz.hpp"
#include "host/clock.hpp"
#include "host/error.hpp"
#include "host/number.hpp"

namespace corvanta::mod::stock::data {
namespace {

// All three lengths are in nanoseconds, the unit of Timestamp::ns(), so they add to and divide raw
// time stamps directly.
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerMinute = 60 * kNanosPerSecond;
constexpr int64_t kNanosPerDay = 1440 * kNanosPerMinute;
// The price lookups answer this when there is no bar to read. It compares unequal even to itself,
// so callers must test it with std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// What an instrument record holds as the de-listing date while it is listed.
constexpr const char* kStillListed = "0000-00-00";

// The function-local static is created at the first call, whatever the order in which other
// statics start. It is handed out by reference so that instance() fills and reset_instance()
// empties the same pointer.
std::shared_ptr<SwiftFeed>& instance_slot() {
  static std::shared_ptr<SwiftFeed> instance;
  return instance;
}

// Store table: key, then the dataset it reads.
struct StoreRow {
  const char* key;
  const char* dataset;
};
// The order of the rows is a contract: wired_index computes positions in it, with stock at 0 to 2,
// futures at 3 and 4, fund at 5 and 6, repo at 7 and 8, option at 9 and 10. A row added in the
// middle shifts the later kinds. The last letter of a key is also what set_bar_period compares
// with the frequency.
constexpr StoreRow kStoreRows[] = {
    {"stock_d", "daily"},           {"stock_m", "minute"},           {"stock_k", "tick"},
    {"futures_d", "daily_futures"}, {"futures_m", "minute_futures"}, {"fund_d", "daily_fund"},
    {"fund_m", "minute"},           {"repo_d", "daily_repo"},        {"repo_m", "minute_repo"},
    {"option_d", "daily_option"},   {"option_m", "minute_option"},
};

// Each name does double duty: it is the dataset to open and the key that extra_reader compares
// with the caller's table name.
constexpr const char* kExtraTables[] = {"index_stocks",    "symbol_industry", "concept_stocks",
                                        "industry_stocks", "index_weight",    "mtss",
                                        "money_flow",      "fund_net_value"};

// A symbol's bars as the divider search reads a stored table: column 0 holds the times.
class StoredBars final : public zentro::data::StoredTable {
 public:
  explicit StoredBars(const BarTable& bars) : bars_(bars) {}
  int64_t ndim() const override { return 2; }
  int64_t rows() const override { return static_cast<int64_t>(bars_.rows()); }
  // The row is checked while it is still signed; cast first, a row of -1 would turn into a huge
  // unsigned number. The column is passed on without a check here.
  double element(int64_t row, int64_t column) const override {
    if (row < 0 || row >= rows())
      throw host::IndexError("index {} is out of bounds for axis 0 with size {}", row, rows());
    return bars_.at(static_cast<size_t>(row), static_cast<size_t>(column));
  }

 private:
  // A borrowed table: it has to outlive this adapter, which get_offset_bars ensures by creating
  // the adapter only for the length of one search.
  const BarTable& bars_;
};

// The storage kinds, in the order of the store table.
enum Kind : size_t { kStock, kFutures, kFund, kRepo, kOption };
// Indexed by Kind, so the names here, the enumerators above and the first positions in wired_index
// must be changed together.
constexpr const char* kKinds[] = {"stock", "futures", "fund", "repo", "option"};

// The error of an operation that finds no store, loader or reader for its key.
// A kind of instrument and frequency (or a table) that no store of the feed serves.
[[noreturn]] void no_store(const std::string& code, const std::string& frequency) {
  throw host::NotImplementedError("no store holds the bars of {} at the frequency '{}'", code, frequency);
}

// The last letter of a frequency picks the store: "15m" gives 'm'. The empty text is refused first
// because back() on an empty string is undefined.
char unit_of(const std::string& frequency) {
  if (frequency.empty()) throw host::IndexError("string index out of range");
  return frequency.back();
}

// The count before the unit letter: "5m" gives 5.
int64_t step_of(const std::string& frequency) {
  // "1d" and "1m", asked on every history read, need no parsing.
  if (frequency.size() == 2 && frequency[0] == '1') return 1;
  // For "15m" this parses "15". Both callers in this file have already passed the frequency
  // through unit_of, so it holds at least one character here.
  return host::py_int(frequency.substr(0, frequency.size() - 1));
}

// Floors to midnight, so a daily request made at 14:35 asks for the bar stamped 00:00 of that day.
// An absent time becomes kNotATime instead of an empty optional.
int64_t day_normal(std::optional<host::Timestamp> dt) { return dt ? dt->floor_day().ns() : kNotATime; }
// Keeps the time whole, and has the same signature as day_normal so that either can be handed out
// as a TimeNormaliser.
int64_t minute_normal(std::optional<host::Timestamp> dt) { return dt ? dt->ns() : kNotATime; }

// `time` with its hour and minute replaced, seconds and finer parts kept.
host::Timestamp at_clock(host::Timestamp time, int hour, int minute) {
  int64_t day = time.floor_day().ns();
  // What is left below the minute is carried over: 14:35:20 set to 20:00 becomes 20:00:20, not
  // 20:00:00. The cut-off in get_trading_date depends on this.
  int64_t below_minute = (time.ns() - day) % kNanosPerMinute;
  return host::Timestamp::from_ns(day + hour * 60 * kNanosPerMinute + minute * kNanosPerMinute + below_minute);
}

DatasetTable dataset_table(const std::string& dataset) {
  zentro::utils::ZtBcolz& store = zentro::utils::ZtBcolz::of(dataset);
  return {store.name, store.path, store.fields};
}

// Builds a new vector from the listed positions, so {10, 20, 30} with the order {2, 0} gives {30,
// 10}. Rows may be left out or repeated, but each position must be below the size of `values`,
// since operator[] does not check it.
template <class T>
std::vector<T> take(const std::vector<T>& values, const std::vector<size_t>& order) {
  std::vector<T> taken;
  taken.reserve(order.size());
  for (size_t row : order) taken.push_back(values[row]);
  return taken;
}

// Visiting the column's variant keeps its element type, so one call reorders texts, numbers or
// time stamps alike.
host::Column take_rows(const host::Column& column, const std::vector<size_t>& order) {
  return std::visit(
      [&](const auto& values) { return host::Column(column.name(), host::ColumnData(take(values, order))); },
      column.data());
}

// Row-wise concatenation of frames of the same columns, renumbered from 0.
host::Frame concat(const std::vector<host::Frame>& frames) {
  // This has to come before front(), which is undefined on an empty list. get_merge_ticks relies
  // on getting a frame of no rows back for an empty list of codes.
  if (frames.empty()) return host::Frame();
  std::vector<std::string> names = frames.front().column_names();
  std::vector<host::Column> columns;
  size_t rows = 0;
  for (const host::Frame& frame : frames) {
    // The comparison covers the order of the names as well as the names, because the columns are
    // joined by position below.
    if (frame.column_names() != names) throw host::ValueError("tick frames of different columns cannot be joined");
    rows += frame.rows();
  }
  for (size_t c = 0; c < names.size(); ++c) {
    // Starts each joined column as an empty vector of the type it has in the first frame, even
    // when that frame has no rows.
    host::ColumnData data = std::visit([](const auto& v) { return host::ColumnData(std::decay_t<decltype(v)>{}); },
                                       frames.front().columns()[c].data());
    for (const host::Frame& frame : frames) {
      std::visit(
          [&](auto& out) {
            // The later frames must hold the same type at this position: std::get throws
            // std::bad_variant_access on a different one instead of converting it.
            const auto& in = std::get<std::decay_t<decltype(out)>>(frame.columns()[c].data());
            out.insert(out.end(), in.begin(), in.end());
          },
          data);
    }
    columns.emplace_back(names[c], std::move(data));
  }
  return host::Frame(host::Index::range(static_cast<int64_t>(rows)), std::move(columns));
}

// A column that already has this name is dropped and the new one goes last, so the call replaces
// as well as adds. Frames with the same columns therefore still agree in column order afterwards,
// as concat demands.
host::Frame with_text_column(const host::Frame& frame, const std::string& name, const std::string& text) {
  std::vector<host::Column> columns;
  for (const host::Column& column : frame.columns()) {
    if (column.name() != name) columns.push_back(column);
  }
  columns.emplace_back(name, std::vector<host::TextCell>(frame.rows(), text));
  return host::Frame(frame.index(), std::move(columns));
}

host::Frame tail(const host::Frame& frame, int64_t count) {
  // A count below 1 means no limit, and a frame that is short enough comes back with its own
  // index. Only a frame that is really cut is renumbered from 0.
  if (count < 1 || frame.rows() <= static_cast<size_t>(count)) return frame;
  std::vector<size_t> order(static_cast<size_t>(count));
  // With 10 rows and a count of 3 this fills in 7, 8, 9, the positions of the last rows in their
  // old order.
  std::iota(order.begin(), order.end(), frame.rows() - static_cast<size_t>(count));
  std::vector<host::Column> columns;
  for (const host::Column& column : frame.columns()) columns.push_back(take_rows(column, order));
  return host::Frame(host::Index::range(count), std::move(columns));
}

// One column of the instruments frame: texts when every present value is one, floats
// when every present value is a number, else the values' text forms.
host::Column instrument_column(const std::string& name, const std::vector<model::InstrumentPtr>& instruments) {
  std::vector<const host::Dict*> records;
  records.reserve(instruments.size());
  // Only addresses are gathered; the records stay owned by the instruments, which the caller's
  // vector keeps alive during the call.
  for (const auto& instrument : instruments) records.push_back(&instrument->fields());
  return host::record_column(name, records);
}

const std::vector<host::TextCell>& text_column(const host::Frame& frame, std::string_view name) {
  return frame.column(name).texts();
}

host::Frame select_rows(const host::Frame& frame, const std::vector<size_t>& rows) {
  std::vector<host::Column> columns;
  for (const host::Column& column : frame.columns()) columns.push_back(take_rows(column, rows));
  // The rows keep their old numbers as labels: picking rows 4 and 9 gives an index of 4 and 9, not
  // 0 and 1. This differs from tail, which renumbers what it cuts.
  std::vector<int64_t> labels(rows.begin(), rows.end());
  return host::Frame(host::Index(std::move(labels)), std::move(columns));
}

// The leftmost match of "[a-z,A-Z]*\d+": the first run of digits with the run of
// letters and commas right before it.
std::string code_core(const std::string& code) {
  size_t digit = code.find_first_of("0123456789");
  // A code without a digit cannot match, and this raises the error Python gives when group is
  // asked of a failed match.
  if (digit == std::string::npos) throw host::no_attribute("NoneType", "group");
  size_t begin = digit;
  // Walks left from the first digit. In "sh.IF2403.X" the digit is at 5 and the walk stops after
  // the dot at 3, so the result is "IF2403". The cast is needed because std::isalpha is undefined
  // for negative char values.
  while (begin > 0 && (std::isalpha(static_cast<unsigned char>(code[begin - 1])) != 0 || code[begin - 1] == ',')) {
    --begin;
  }
  size_t end = code.find_first_not_of("0123456789", digit);
  return code.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// "date" followed by `fields`.
std::vector<std::string> dated(const std::vector<std::string>& fields) {
  // The column is asked for in front of the caller's fields because extra_frame builds its index
  // from it and raises KeyError without it.
  std::vector<std::string> asked{"date"};
  asked.insert(asked.end(), fields.begin(), fields.end());
  return asked;
}

// The reader's columns without "date", indexed by the time stamps that "date" holds as
// numbers or as decimal text.
host::Frame extra_frame(const ColumnMap& columns) {
  auto date = std::find_if(columns.begin(), columns.end(), [](const host::Column& c) { return c.name() == "date"; });
  if (date == columns.end()) throw host::KeyError("'date'");
  std::vector<host::Timestamp> index;
  for (size_t row = 0; row < date->size(); ++row) {
    // The stamps pass through a double, whose steps are 256 ns at present-day counts. A whole
    // second is a multiple of 512 ns, so stamps on whole seconds arrive unchanged, while finer
    // parts may be rounded.
    double ns = date->type() == host::ColumnType::Text ? host::py_float(host::Value(date->texts()[row].value_or("")))
                                                       : date->floats()[row];
    index.push_back(host::Timestamp::from_ns(static_cast<int64_t>(ns)));
  }
  std::vector<host::Column> rest;
  for (const host::Column& column : columns) {
    if (column.name() != "date") rest.push_back(column);
  }
  return host::Frame(host::Index(std::move(index)), std::move(rest));
}

}  // namespace

// The path counts only on the call that creates the feed; later calls return the same feed
// whatever path they pass, until reset_instance has run.
std::shared_ptr<SwiftFeed> SwiftFeed::instance(const std::string& path) {
  std::shared_ptr<SwiftFeed>& slot = instance_slot();
  if (!slot) slot = std::shared_ptr<SwiftFeed>(new SwiftFeed(path));
  return slot;
}

// Gives up only the slot's own share. Anyone still holding the pointer keeps the old feed alive,
// and the next call of instance() builds a new one beside it.
void SwiftFeed::reset_instance() { instance_slot().reset(); }

SwiftFeed::SwiftFeed(const std::string& path) : path_(zentro::join_path(zentro::setting().INFO_PATH, path)) {
  // Made when nothing is there; a file in its place fails at the first read of a store.
  if (!std::filesystem::exists(path_)) std::filesystem::create_directories(path_);
  trading_dates_ = std::make_unique<TradingDatesStore>(zentro::join_path(path_, "trading_dates.bcolz"), path);
  // The stores hold the live view: each lookup reads the instrument map current then.
  InstrumentLookup view = [this](const std::string& order_book_id) { return find_instrument(order_book_id); };
  for (const StoreRow& row : kStoreRows) {
    std::string key = row.key;
    std::shared_ptr<StockColVault> store;
    // tick_store casts this entry back to StockTickBcolzStore, so the key must keep getting the
    // derived class; with the plain vault all tick reads would end in an error.
    if (key == "stock_k") {
      store = std::make_shared<StockTickBcolzStore>(dataset_table(row.dataset), view);
    } else {
      store = std::make_shared<StockColVault>(dataset_table(row.dataset), view);
    }
    bar_stores_.emplace_back(key, std::move(store));
  }
  // Only the path is set here. The file itself is read at the first call of get(), so building a
  // feed does not need it to be present.
  dividends_ = std::make_shared<DividendFile>();
  dividends_->path = zentro::join_path(path_, "dividends.pk");
  for (const auto& [key, store] : bar_stores_) {
    // The loaders are added in the order of the stores, which lets one index from wired_index
    // serve both tables. Each loader holds a share of the same DividendFile, so whichever uses it
    // first reads the file for all of them.
    loaders_.emplace_back(key, std::make_shared<HistoryLoader>(store, [file = dividends_] { return file->get(); }));
  }
  for (const char* table : kExtraTables) {
    extra_readers_.emplace_back(table, std::make_shared<ExtraBcolzStore>(dataset_table(table)));
  }
  // Made last, so that the stores and loaders are already wired when it is handed the feed.
  recent_ = std::make_unique<RecentHistory>(*this);
}

// Defined here because destroying the unique_ptr members needs the full definitions of the types
// they point to.
SwiftFeed::~SwiftFeed() = default;

const std::shared_ptr<const DividendStore>& SwiftFeed::DividendFile::get() {
  // A read that fails leaves the flag unset: the next use reads again, and fails alike.
  if (read.load(std::memory_order_acquire)) return store;
  std::lock_guard lock(reading);
  // Checked again under the lock, since another thread may have read the file while this one
  // waited. Relaxed order is enough because the mutex already orders the two threads.
  if (!read.load(std::memory_order_relaxed)) {
    store = std::make_shared<const DividendStore>(path);
    // Set only after `store` has been assigned; the other way round, a thread on the quick path
    // could return an empty pointer.
    read.store(true, std::memory_order_release);
  }
  return store;
}

const std::shared_ptr<const DividendStore>& SwiftFeed::dividends() const { return dividends_->get(); }

// A null result means the unit has no rule for its times, and history_road turns it into a
// TypeError before calling it.
TimeNormaliser SwiftFeed::time_normaliser(char unit) {
  switch (unit) {
    case 'd': return &day_normal;
    case 'm':
    case 't': return &minute_normal;
    default: return nullptr;
  }
}

// ---- Instrument tables

std::shared_ptr<const InstrumentStore> SwiftFeed::instrument_store() const {
  return instruments_.get(
      [this] { return std::make_shared<const InstrumentStore>(zentro::join_path(path_, "instruments.pk"), "stock"); });
}

// Returns a copy of the list, but its pointers share the instrument records with the store.
std::vector<model::InstrumentPtr> SwiftFeed::get_all_instruments() const {
  return instrument_store()->get_all_instruments();
}

// Hands out a share of its own, so the caller can go on using this map even if the feed later
// holds another one.
std::shared_ptr<const InstrumentMap> SwiftFeed::instrument_dict() const { return current_instruments(); }

// Returns the held pointer by reference, which spares the single lookups a change of the reference
// count. The map offers the instruments both in the store's order and by code.
const std::shared_ptr<const InstrumentMap>& SwiftFeed::current_instruments() const {
  return instrument_dict_.get_ref([this] {
    auto map = std::make_shared<InstrumentMap>();
    map->ordered = get_all_instruments();
    for (const auto& instrument : map->ordered) map->by_code.insert(instrument->order_book_id(), instrument);
    return std::shared_ptr<const InstrumentMap>(std::move(map));
  });
}

// Gives null for an unknown code, and otherwise a share that keeps the record alive.
// held_instrument answers the same question without the share, so its pointer is good only while
// the map is held.
model::InstrumentPtr SwiftFeed::find_instrument(const std::string& order_book_id) const {
  const model::InstrumentPtr* found = held_instrument(order_book_id);
  return found == nullptr ? nullptr : *found;
}

const model::InstrumentPtr* SwiftFeed::held_instrument(const std::string& order_book_id) const {
  return current_instruments()->by_code.find(order_book_id);
}

const host::Frame& SwiftFeed::instruments_df() const {
  return instruments_df_.get([this] {
    const std::vector<model::InstrumentPtr>& instruments = instrument_store()->get_all_instruments();
    std::vector<std::string> names;
    for (const auto& instrument : instruments) {
      for (const auto& [name, value] : instrument->fields()) {
        // Records may differ in their fields, so the names are gathered over all of them in order
        // of first appearance: records with (a, b) and (b, c) give the columns a, b, c.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      }
    }
    std::vector<host::Column> columns;
    for (const std::string& name : names) columns.push_back(instrument_column(name, instruments));
    return host::Frame(host::Index::range(static_cast<int64_t>(instruments.size())), std::move(columns));
  });
}

host::Frame SwiftFeed::date_instryments(host::Timestamp date) const {
  const host::Frame& frame = instruments_df();
  // Dates are compared as text below. That agrees with the order in time because year, month and
  // day are zero-padded and run from the largest unit to the smallest.
  std::string day = date.strftime("%Y-%m-%d");
  const auto& listed = text_column(frame, "listed_date");
  const auto& de_listed = text_column(frame, "de_listed_date");
  std::vector<size_t> rows;
  for (size_t row = 0; row < frame.rows(); ++row) {
    // The still-listed mark sorts before every date as text, yet means "not yet".
    bool still_listed = de_listed[row] && (*de_listed[row] == kStillListed || *de_listed[row] >= day);
    // Both ends are inclusive: an instrument listed or de-listed on the very day is kept. A row
    // that lacks either date is left out.
    if (listed[row] && *listed[row] <= day && still_listed) rows.push_back(row);
  }
  return select_rows(frame, rows);
}

// Returns the first code, in frame order, that contains the core of the given one: "600000.SH" is
// searched as "600000", wherever it stands in a code. If nothing matches, the input comes back
// unchanged, so a result is no proof that the instrument exists.
std::string SwiftFeed::normalize_instryment(const std::string& order_book_id,
                                            const std::optional<std::string>& ty) const {
  std::string core = code_core(order_book_id);
  const host::Frame& frame = instruments_df();
  const auto& types = text_column(frame, "type");
  const auto& codes = text_column(frame, "order_book_id");
  const std::string_view future_text = model::instrument_type_text(model::INSTRUMENT_TYPE::FUTURE);
  const std::string_view index_text = model::instrument_type_text(model::INSTRUMENT_TYPE::INDX);
  for (size_t row = 0; row < frame.rows(); ++row) {
    const std::string type = types[row].value_or("");
    // Without a type, futures and indices are passed over, so a number shared by an index and a
    // stock resolves to the stock. With a type, only an exact match of the type text counts.
    bool candidate = ty ? type == *ty : (type != future_text && type != index_text);
    if (candidate && codes[row] && codes[row]->find(core) != std::string::npos) return *codes[row];
  }
  return order_book_id;
}

// Works in place and returns the same dictionary. When it throws, the fields handled earlier in
// the mapping stay converted.
host::Dict& SwiftFeed::convert_int(host::Dict& target_dict,
                                   const std::vector<std::pair<std::string, host::Value>>& target_mapping) {
  for (const auto& [field, fallback] : target_mapping) {
    // Read outside the try block, so the error for a missing field reaches the caller and is not
    // replaced by the fallback.
    const host::Value& value = target_dict.at(field);
    try {
      if (value.is_int()) continue;
      // A flag is the whole number it stands for.
      if (value.is_bool()) {
        target_dict.set(field, host::Value(int64_t{value.as_bool() ? 1 : 0}));
        continue;
      }
      if (value.is_float()) {
        double number = value.as_float();
        if (std::isnan(number)) throw host::float_to_int_error(number);
        if (std::isinf(number)) throw host::OverflowError("cannot convert float infinity to integer");
        // Whole numbers here are 64-bit: a float beyond them has no integer to become.
        if (!host::fits_int64(number)) {
          throw host::OverflowError("{} is beyond the integers of 64 bits", host::Value(number).py_repr());
        }
        // Cuts towards zero, so 7.9 becomes 7 and -7.9 becomes -7. The range check above has to
        // come first, because casting a double that does not fit is undefined.
        target_dict.set(field, host::Value(static_cast<int64_t>(std::trunc(number))));
      } else if (value.is_str()) {
        target_dict.set(field, host::Value(host::py_int(value.as_str())));
      } else {
        throw host::TypeError("int() argument must be a string, a bytes-like object or a real number, not '{}'",
                              value.is_none() ? "NoneType" : "object");
      }
    } catch (const host::Error& error) {
      // Only a ValueError, the sign of a value that cannot be read as a number, brings in the
      // fallback. Overflow and type errors, such as the one for None, go on to the caller.
      if (error.kind() != host::ErrorKind::ValueError) throw;
      target_dict.set(field, fallback);
    }
  }
  return target_dict;
}

// In each rule the first part is the fallback and the second the divisor: "12.5" with a divisor of
// 100 is stored as 0.125. Like convert_int, it changes the dictionary in place.
host::Dict& SwiftFeed::convert_percentage(host::Dict& target_dict,
                                          const std::vector<std::pair<std::string, PercentageRule>>& target_mapping) {
  for (const auto& [field, rule] : target_mapping) {
    double number = 0;
    try {
      number = host::py_float(target_dict.at(field));
    } catch (const host::Error& error) {
      if (error.kind() != host::ErrorKind::ValueError) throw;
      target_dict.set(field, rule.first);
      continue;
    }
    // Raised explicitly because a double divided by zero would quietly give infinity or NaN. The
    // check follows the conversion, so an unreadable value takes its fallback even when the
    // divisor is zero.
    if (rule.second == 0) throw host::ZeroDivisionError("float division by zero");
    target_dict.set(field, host::Value(number / rule.second));
  }
  return target_dict;
}

// ---- Bars and history

std::string SwiftFeed::get_symbol_type_rough(const std::string& order_book_id) const {
  return kKinds[kind_of(order_book_id)];
}

size_t SwiftFeed::kind_of(const std::string& order_book_id) const {
  model::InstrumentPtr instrument = find_instrument(order_book_id);
  // An unknown code is an error and not a stock by default, so each bar lookup that starts from a
  // code fails here when the instrument map does not hold it.
  if (!instrument) throw host::no_attribute("NoneType", "type");
  return kind_of(*instrument);
}

size_t SwiftFeed::kind_of(const model::Instrument& instrument) const {
  model::INSTRUMENT_TYPE type = instrument.enum_type();
  // The order of the tests decides. Account types come first, so a future or an option is never
  // taken for a fund because of its code. The code prefix is tested before the repo type and so
  // wins over it; whatever remains counts as stock.
  if (model::in_future_account(type)) return kFutures;
  if (model::in_option_account(type)) return kOption;
  // Fund codes start with "5", "15", "16" or "18".
  const std::string& code = instrument.order_book_id();
  if (!code.empty() &&
      (code[0] == '5' || (code[0] == '1' && code.size() > 1 && (code[1] == '5' || code[1] == '6' || code[1] == '8')))) {
    return kFund;
  }
  if (type == model::INSTRUMENT_TYPE::REPO) return kRepo;
  return kStock;
}

std::optional<size_t> SwiftFeed::wired_index(size_t kind, char unit) {
  // The wiring order of the store table: by kind, then "d", "m" and, for stocks, "k".
  int slot = unit == 'd' ? 0 : unit == 'm' ? 1 : unit == 'k' ? 2 : -1;
  // Without this test a tick request for futures would give 3 + 2 = 5, which is the row of daily
  // fund bars.
  if (slot < 0 || (slot == 2 && kind != kStock)) return std::nullopt;
  static constexpr size_t kFirst[] = {0, 3, 5, 7, 9};
  // Minute bars of futures give 3 + 1 = 4, the position of "futures_m" in the store table.
  return kFirst[kind] + static_cast<size_t>(slot);
}

// One body serves both bar_stores_ and loaders_, which share their order. The pointer is borrowed
// from the table, and null means that the kind has no such frequency; each caller chooses its own
// error for that.
template <class Table>
auto SwiftFeed::wired(const Table& table, size_t kind, char unit) -> decltype(table.front().second.get()) {
  std::optional<size_t> index = wired_index(kind, unit);
  return index ? table[*index].second.get() : nullptr;
}

StockColVault* SwiftFeed::bar_store(const std::string& order_book_id, char unit) const {
  return wired(bar_stores_, kind_of(order_book_id), unit);
}

// Goes by the code only, so the kind comes from the record in the current instrument map and not
// from the object passed in. An instrument the map does not know raises an error.
StockColVault* SwiftFeed::bar_store(const model::Instrument& instrument, char unit) const {
  return bar_store(instrument.order_book_id(), unit);
}

HistoryLoader* SwiftFeed::history_loader(const std::string& order_book_id, char unit) const {
  return wired(loaders_, kind_of(order_book_id), unit);
}

HistoryLoader* SwiftFeed::history_loader(const model::Instrument& instrument, char unit) const {
  return history_loader(instrument.order_book_id(), unit);
}

void SwiftFeed::prefetch_bars(const std::vector<model::InstrumentPtr>& instruments,
                              const std::string& frequency) const {
  // The instruments' codes by the store of `unit` that holds their bars.
  auto codes_by_store = [&](char unit) {
    std::map<StockColVault*, std::vector<std::string>> by_store;
    for (const model::InstrumentPtr& instrument : instruments) {
      // Instruments whose kind has no store for the unit are skipped without an error, unlike in
      // bar_store_for.
      if (StockColVault* store = bar_store(*instrument, unit)) by_store[store].push_back(instrument->order_book_id());
    }
    return by_store;
  };
  for (const auto& [store, codes] : codes_by_store(unit_of(frequency))) store->prefetch(codes);
  // A run of minutes whose strategy reads daily history reads it for its universe.
  if (unit_of(frequency) != 'm') return;
  // The daily stores are only told which codes to expect, while the store of the run's own unit is
  // asked to prefetch. The loop takes the entries by plain reference so that the code lists can be
  // moved out of the temporary map.
  for (auto& [store, codes] : codes_by_store('d')) store->expect(std::move(codes));
}

std::optional<BarRow> SwiftFeed::get_bar(const model::Instrument& instrument, host::Timestamp dt,
                                         const std::string& frequency) const {
  // The time is passed on as it is, even for "1d"; is_suspended and is_st floor theirs to midnight
  // before they ask the store.
  return bar_store_for(instrument, frequency).get_bar(instrument.order_book_id(), dt.ns());
}

const StockColVault& SwiftFeed::bar_store_for(const model::Instrument& instrument, const std::string& frequency) const {
  StockColVault* store = bar_store(instrument, unit_of(frequency));
  if (store == nullptr) no_store(instrument.order_book_id(), frequency);
  return *store;
}

host::Dict SwiftFeed::get_offset_bars(const std::string& order_book_id, int64_t index_dt, const std::string& frequency,
                                      int64_t offset) const {
  StockColVault* store = bar_store(order_book_id, unit_of(frequency));
  if (store == nullptr) no_store(order_book_id, frequency);
  BarTablePtr bars = store->get_bars(order_book_id, index_dt);
  const std::vector<std::string>& fields = store->fields();
  // `offset` is both the move and the step taken on an exact hit.
  auto moved_row = [&] {
    return zentro::data::dayshim::ensure_divider_fdx(StoredBars(*bars), zentro::data::TimeValue(index_dt), offset,
                                                     offset);
  };
  int64_t row = moved_row();
  // A move onto or past an end of a period's table may land on a row the period left out.
  if ((bars->cut_before() && row <= 0) || (bars->cut_after() && row >= static_cast<int64_t>(bars->rows()) - 1)) {
    bars = store->whole_table_of(order_book_id);
    row = moved_row();
  }
  // A move past the ends of the table settles on the first or the last bar. With no rows at all, 0
  // becomes -1 in the next step, and that is the case the IndexError reports.
  row = std::max<int64_t>(row, 0);
  if (row >= static_cast<int64_t>(bars->rows())) row = static_cast<int64_t>(bars->rows()) - 1;
  if (row < 0) throw host::IndexError("index -1 is out of bounds for axis 0 with size 0");
  host::Dict bar;
  // Names and columns are matched by position, and the shorter of the two lists sets the limit, so
  // neither is read past its end.
  for (size_t i = 0; i < std::min(fields.size(), bars->columns()); ++i) {
    bar.set(fields[i], host::Value(bars->at(static_cast<size_t>(row), i)));
  }
  return bar;
}

std::optional<host::Dict> SwiftFeed::get_futures_info(const std::string& symbol,
                                                      host::Timestamp /*symbol_date*/) const {
  for (const model::InstrumentPtr& instrument : get_all_instruments()) {
    const host::Value* code = instrument->fields().find("futures_variety_code");
    // The first instrument of the variety answers for all of it, so the fee, margin and multiplier
    // come from that one record. Records without the field, or with a value that is not text, are
    // passed over.
    if (code == nullptr || !code->is_str() || code->as_str() != symbol) continue;
    host::Dict info;
    info.set("symbol", *code);
    info.set("name", instrument->attribute("futures_variety_name"));
    info.set("commission", instrument->attribute("transaction_fee"));
    info.set("margin_rate", instrument->attribute("margin"));
    info.set("contract_multiplier", instrument->attribute("contract_multiplier"));
    info.set("exchange", instrument->attribute("exchange"));
    info.set("unit", instrument->attribute("min_price_change"));
    return info;
  }
  return std::nullopt;
}

// Takes its times as raw counts and does not floor them for daily bars, unlike history_bars and
// date_range_bars. `df` chooses the form of the answer: an indexed frame, or bare columns without
// the times.
std::variant<host::Frame, std::vector<std::vector<double>>> SwiftFeed::history_window(
    const std::string& symbol, std::optional<int64_t> end_dt, std::optional<int64_t> bar_count,
    const std::string& frequency, const std::vector<std::string>& fields, bool skip_paused,
    const std::optional<std::string>& fq, std::optional<int64_t> start_dt, std::optional<int64_t> fq_date,
    bool df) const {
  HistoryLoader* loader = history_loader(symbol, unit_of(frequency));
  if (loader == nullptr) no_store(symbol, frequency);
  // No end is the latest time a count holds: every stored bar lies at or before it.
  HistoryWindow window = loader->history(symbol, end_dt.value_or(std::numeric_limits<int64_t>::max()), bar_count,
                                         step_of(frequency), fields, skip_paused, fq, start_dt, fq_date);
  // The explicit move is needed because a member of a local object is not moved by a plain return;
  // without it the columns would be copied.
  if (!df) return std::move(window.data);
  std::vector<host::Timestamp> index;
  for (int64_t ns : window.index) index.push_back(host::Timestamp::from_ns(ns));
  std::vector<host::Column> columns;
  for (size_t i = 0; i < window.fields.size(); ++i) columns.emplace_back(window.fields[i], std::move(window.data[i]));
  return host::Frame(host::Index(std::move(index)), std::move(columns));
}

// Gathers what both history readers need before any time is converted. A kind without a loader is
// reported first, then a count that cannot be parsed, then a unit without a time rule.
SwiftFeed::HistoryRoad SwiftFeed::history_road(const model::Instrument& instrument,
                                               const std::string& frequency) const {
  char unit = unit_of(frequency);
  HistoryLoader* loader = history_loader(instrument, unit);
  if (loader == nullptr) no_store(instrument.order_book_id(), frequency);
  TimeNormaliser normal = time_normaliser(unit);
  int64_t step = step_of(frequency);
  if (normal == nullptr) throw host::TypeError("'NoneType' object is not callable");
  return {loader, normal, step};
}

std::vector<std::vector<double>> SwiftFeed::recent_history(const std::string& order_book_id, int64_t intervals,
                                                           const std::string& frequency,
                                                           const std::vector<std::string>& fields,
                                                           host::Timestamp end) const {
  return recent_->read(order_book_id, intervals, frequency, fields, end);
}

void SwiftFeed::recent_history_into(const std::string& order_book_id, int64_t intervals, const std::string& frequency,
                                    const std::string& field, host::Timestamp end, std::vector<double>& values) const {
  recent_->read_into(order_book_id, intervals, frequency, field, end, values);
}

// The span owns no numbers, so a caller who wants to keep them has to copy them while the storage
// behind it is still valid.
std::span<const double> SwiftFeed::recent_window(const std::string& order_book_id, int64_t intervals,
                                                 std::string_view frequency, std::string_view field,
                                                 host::Timestamp end, ztquant::Adjustment adjustment,
                                                 host::Timestamp origin) const {
  return recent_->window(order_book_id, intervals, frequency, field, end, adjustment, origin);
}

HistoryWindow SwiftFeed::history_bars(const model::Instrument& instrument, int64_t bar_count,
                                      const std::string& frequency, const std::vector<std::string>& fields,
                                      host::Timestamp dt, bool skip_suspended, bool include_now,
                                      const std::optional<std::string>& adjust_type,
                                      std::optional<host::Timestamp> adjust_orig) const {
  auto [loader, normal, step] = history_road(instrument, frequency);
  // The window is bounded by its end and the count, so no start is given. An absent adjustment
  // origin arrives as kNotATime, a real value, and not as an empty optional.
  return loader->history(instrument.order_book_id(), normal(dt), bar_count, step, fields, skip_suspended, adjust_type,
                         std::nullopt, normal(adjust_orig), include_now);
}

HistoryWindow SwiftFeed::date_range_bars(const model::Instrument& instrument, host::Timestamp start_date,
                                         host::Timestamp end_date, const std::string& frequency,
                                         const std::vector<std::string>& fields, bool skip_suspended,
                                         bool /*include_now*/, const std::optional<std::string>& adjust_type,
                                         std::optional<int64_t> adjust_orig) const {
  auto [loader, normal, step] = history_road(instrument, frequency);
  // For daily bars a start of 09:31 becomes 00:00 of the same day, so the first day's bar is not
  // cut off by the time of day. The adjustment origin is already a raw count and is passed on as
  // it is.
  int64_t start = normal(start_date);
  int64_t end = normal(end_date);
  // The mirror image of history_bars: start and end bound the window and the count is left empty.
  return loader->history(instrument.order_book_id(), end, std::nullopt, step, fields, skip_suspended, adjust_type,
                         start, adjust_orig);
}

void SwiftFeed::release_bars() const {
  for (const auto& [key, store] : bar_stores_) {
    store->release();
    // Lifts the limit made by set_bar_period on the stores of all units, so that later reads are
    // not tied to the last period.
    store->set_period(std::nullopt);
  }
}

void SwiftFeed::set_bar_period(const std::string& frequency, const BarPeriod& period, PeriodSlices slices) const {
  const char unit = unit_of(frequency);
  for (const auto& [key, store] : bar_stores_) {
    // "1m" reaches the minute stores of all five kinds by the last letter of their keys. Stores of
    // other units keep the period they had.
    if (key.back() == unit) store->set_period(period, slices);
  }
}

// ---- Extra tables

const ExtraBcolzStore& SwiftFeed::extra_reader(const std::string& table) const {
  for (const auto& [name, reader] : extra_readers_) {
    if (name == table) return *reader;
  }
  throw host::NotImplementedError("no extra table '{}' in the store", table);
}

std::optional<host::Dict> SwiftFeed::extra_bar(const std::string& table, const std::string& order_book_id,
                                               host::Timestamp dt) const {
  return extra_reader(table).get_bar(order_book_id, dt.ns());
}

host::Frame SwiftFeed::extra_bars(const std::string& table, const std::string& order_book_id,
                                  const std::optional<std::vector<std::string>>& fields) const {
  const ExtraBcolzStore& reader = extra_reader(table);
  // Given fields get "date" put in front, but the reader's own list is used as it stands, so it
  // has to contain "date" itself.
  return extra_frame(reader.get_bars(order_book_id, fields ? dated(*fields) : reader.fields()));
}

host::Frame SwiftFeed::extra_history_bars(const std::string& table, const std::string& order_book_id,
                                          const std::vector<std::string>& fields, int64_t length,
                                          host::Timestamp end_date) const {
  return extra_frame(extra_reader(table).history_bars(order_book_id, dated(fields), length, end_date.ns()));
}

host::Frame SwiftFeed::extra_date_range_bars(const std::string& table, const std::string& order_book_id,
                                             const std::vector<std::string>& fields, host::Timestamp start_date,
                                             host::Timestamp end_date) const {
  return extra_frame(extra_reader(table).date_range_bars(order_book_id, dated(fields), start_date.ns(), end_date.ns()));
}

// ---- Trading calendar and trading minutes

const TradingCalendar& SwiftFeed::get_trading_calendar() const { return trading_dates_->get_trading_calendar(); }

std::optional<host::Timestamp> SwiftFeed::get_pre_trade_date(host::Timestamp trading_dt) const {
  const TradingCalendar& calendar = get_trading_calendar();
  // The calendar is sorted, so the walk back by days is one search.
  auto after = std::lower_bound(calendar.begin(), calendar.end(), trading_dt.floor_day());
  if (after == calendar.begin()) return std::nullopt;
  return *std::prev(after);
}

std::optional<host::Timestamp> SwiftFeed::get_after_trade_date(host::Timestamp trading_dt) const {
  const TradingCalendar& calendar = get_trading_calendar();
  // upper_bound steps over the date itself, so a trading day gives the next one and never itself.
  auto after = std::upper_bound(calendar.begin(), calendar.end(), trading_dt.floor_day());
  if (after == calendar.end()) return std::nullopt;
  return *after;
}

host::Timestamp SwiftFeed::get_trading_date(host::Timestamp trading_dt) const {
  // Since at_clock keeps the seconds, a time within the minute 20:00 equals its own cut-off and
  // stays on the same day; from 20:01 on it moves to the next trading date. Earlier times keep
  // their own calendar day, even if that is not a trading day.
  if (trading_dt > at_clock(trading_dt, 20, 0)) {
    std::optional<host::Timestamp> next = get_after_trade_date(trading_dt);
    if (!next) throw host::no_attribute("NoneType", "date");
    return next->floor_day();
  }
  return trading_dt.floor_day();
}

std::set<host::Timestamp> SwiftFeed::get_trading_minutes_for(const model::Instrument& instrument,
                                                             host::Timestamp trading_dt, bool fill_miss) const {
  std::optional<host::Timestamp> previous = get_pre_trade_date(trading_dt);
  // The window opens at 20:00 of the previous trading date, so that evening's minutes count
  // towards this date. With no previous date it opens at 09:00 of the day itself.
  int64_t start = previous ? at_clock(*previous, 20, 0).ns() : at_clock(trading_dt, 9, 0).ns();
  int64_t end = at_clock(trading_dt, 15, 30).ns();
  StockColVault* store = bar_store(instrument, 'm');
  if (store == nullptr) throw host::no_attribute("NoneType", "get_bars");
  std::vector<int64_t> times = store->get_bar_times(instrument.order_book_id(), trading_dt.ns());
  std::vector<int64_t> minutes;
  for (int64_t time : times) {
    if (start <= time && time <= end) minutes.push_back(time);
  }
  // Fills the rest of the day with the previous day's times moved forward. If Tuesday's last bar
  // is at 10:30 and Monday is the previous date, the shift is 24 hours, and Monday's bars from
  // 10:30 to 15:30 become Tuesday's minutes.
  if (fill_miss && previous) {
    int64_t previous_close = at_clock(*previous, 15, 30).ns();
    int64_t shift = end - previous_close;
    // back() is the latest minute only if the store lists its times in rising order. The result is
    // the same moment on the previous date, where copying begins.
    int64_t from = minutes.empty() ? start - kNanosPerDay : minutes.back() - shift;
    for (int64_t time : times) {
      if (from <= time && time <= previous_close) minutes.push_back(time + shift);
    }
  }
  // The set sorts the minutes and drops the double that arises where the copied part begins at the
  // last real bar.
  std::set<host::Timestamp> result;
  for (int64_t time : minutes) result.insert(host::Timestamp::from_ns(time));
  return result;
}

std::set<host::Timestamp> SwiftFeed::get_trading_minutes_of(const std::string& order_book_id,
                                                            host::Timestamp trading_date) const {
  model::InstrumentPtr instrument = find_instrument(order_book_id);
  if (!instrument) throw host::KeyError("no instrument {}", host::Value(order_book_id).py_repr());
  return get_trading_minutes_for(*instrument, trading_date);
}

const std::vector<int64_t>& SwiftFeed::trading_calendar_nano() const {
  return trading_calendar_nano_.get([this] {
    std::vector<int64_t> nanos;
    // Keeps the order of the calendar, so position i means the same day in both lists.
    for (host::Timestamp date : trading_dates_->get_trading_calendar()) nanos.push_back(date.ns());
    return nanos;
  });
}

// The range is not read from the stores and is the same for all frequencies: a fixed first day up
// to the last day of the clock's current year.
std::pair<host::Timestamp, host::Timestamp> SwiftFeed::available_data_range(const std::string& /*frequency*/) const {
  return {host::Timestamp::of(2005, 1, 1), host::Timestamp::of(host::clock().now().year(), 12, 31)};
}

// Turns the de-listing date into the last trading date before it. Marks for instruments still
// listed come back unchanged, in either form. Otherwise the answer is a time stamp even when the
// input was text, or an empty value when no earlier trading date exists.
host::Value SwiftFeed::get_de_list_date(const host::Value& trading_date) const {
  if (trading_date.is_str() && trading_date.as_str() == kStillListed) return trading_date;
  // The still-listed mark as a time stamp.
  if (trading_date.is_datetime() && trading_date.as_datetime() == host::Timestamp::of(2200, 1, 1)) return trading_date;
  host::Timestamp date =
      trading_date.is_str() ? host::Timestamp::strptime(trading_date.as_str(), "%Y-%m-%d") : trading_date.as_datetime();
  std::optional<host::Timestamp> previous = get_pre_trade_date(date);
  return previous ? host::Value(*previous) : host::Value();
}

// ---- Dividends, splits, status and reference prices

std::optional<host::Dict> SwiftFeed::get_dividend(const std::string& order_book_id, host::Timestamp dt) const {
  return dividends()->get_dividends_with_ex_date(order_book_id, dt);
}

std::optional<double> SwiftFeed::get_dividend_by_book_date(const std::string& order_book_id,
                                                           host::Timestamp date) const {
  std::optional<host::Dict> dividend = dividends()->get_dividend_by_book_date(order_book_id, date);
  if (!dividend) return std::nullopt;
  return host::Number::real_of(dividend->at("dividend_cash_before_tax"));
}

bool SwiftFeed::may_book_dividends_on(host::Timestamp date) const { return dividends()->any_dividend_booked_on(date); }

bool SwiftFeed::may_split_on(host::Timestamp date) const { return dividends()->any_split_on(date); }

std::optional<double> SwiftFeed::get_split(const std::string& order_book_id, host::Timestamp dt) const {
  // Adds up what one share becomes. A split ratio of 0.5 gives 2, a stock dividend of 0.3 alone
  // gives 1.3, and both on one day give 2.3.
  double ratio = 0;
  std::optional<host::Dict> split = dividends()->get_splits_with_ex_date(order_book_id, dt);
  if (split) {
    double split_ratio = host::Number::real_of(split->at("split_ratio"));
    if (split_ratio == 0) throw host::ZeroDivisionError("float division by zero");
    ratio += 1.0 / split_ratio;
  }
  std::optional<host::Dict> stock_dividend = dividends()->get_stock_dividends_with_ex_date(order_book_id, dt);
  // The 1.0 stands for the share already held. A split has counted it in its own term, so it is
  // added only when there is no split.
  if (stock_dividend) ratio += host::Number::real_of(stock_dividend->at("dividend_ratio")) + (split ? 0.0 : 1.0);
  // Zero is left only when neither event was found, and it is reported as no split instead of a
  // factor that would wipe out a position.
  if (ratio == 0) return std::nullopt;
  return ratio;
}

// Gives one flag per date in the order asked. A date without a bar stops the whole call with a
// TypeError, while a bar without the column gives an empty value in its place.
std::vector<host::Value> SwiftFeed::is_suspended(const std::string& order_book_id,
                                                 const std::vector<host::Timestamp>& trading_dates) const {
  StockColVault* store = bar_store(order_book_id, 'd');
  if (store == nullptr) throw host::no_attribute("NoneType", "get_bar");
  std::vector<host::Value> flags;
  for (host::Timestamp date : trading_dates) {
    std::optional<BarRow> bar = store->get_bar(order_book_id, day_normal(date));
    if (!bar) throw host::TypeError("'NoneType' object is not subscriptable");
    std::optional<double> paused = bar->get("is_paused");
    flags.push_back(paused ? host::Value(*paused) : host::Value());
  }
  return flags;
}

host::Value SwiftFeed::is_st(const std::string& order_book_id, host::Timestamp trading_dates) const {
  StockColVault* store = bar_store(order_book_id, 'd');
  if (store == nullptr) throw host::no_attribute("NoneType", "get_bar");
  std::optional<BarRow> bar = store->get_bar(order_book_id, day_normal(trading_dates));
  if (!bar) throw host::TypeError("'NoneType' object is not subscriptable");
  std::optional<double> st = bar->get("is_st");
  return st ? host::Value(*st) : host::Value();
}

double SwiftFeed::get_settle_price(const model::Instrument& instrument, host::Timestamp date) const {
  std::optional<BarRow> bar = get_bar(instrument, date, "1d");
  if (!bar) return kNaN;
  std::optional<double> settle = bar->get("settle");
  // A missing bar is answered with NaN, but a bar whose table has no such column is an error, as
  // happens when the instrument's kind has no settlement prices.
  if (!settle) throw host::KeyError("'settle'");
  return *settle;
}

double SwiftFeed::get_close_price(const model::Instrument& instrument, host::Timestamp trade_date) const {
  // A walk back one trading date at a time while the close is NaN.
  for (host::Timestamp date = trade_date;;) {
    std::optional<BarRow> bar = get_bar(instrument, date, "1d");
    // A missing bar ends the search at once; only a bar whose close is NaN sends it further back.
    // With NaN on Wednesday and Tuesday and 10.2 on Monday, a request for Wednesday gives 10.2.
    if (!bar) return kNaN;
    double close = bar->value_or_nan("close");
    if (!std::isnan(close)) return close;
    std::optional<host::Timestamp> previous = get_pre_trade_date(date);
    if (!previous) return kNaN;
    // The previous trading date is strictly earlier, so the loop must end at the latest at the
    // start of the calendar.
    date = *previous;
  }
}

double SwiftFeed::get_pre_close_price(const model::Instrument& instrument, host::Timestamp trade_date) const {
  std::optional<host::Timestamp> previous = get_pre_trade_date(trade_date);
  // Starts from the day before, so the close of trade_date itself is never used; from there
  // get_close_price may go back further.
  return previous ? get_close_price(instrument, *previous) : kNaN;
}

double SwiftFeed::get_pre_settle_price(const model::Instrument& instrument, host::Timestamp trade_date) const {
  std::optional<BarRow> bar = get_bar(instrument, trade_date, "1d");
  if (bar) {
    // The day's own bar is preferred, since it carries the previous settlement itself. Only
    // without that bar or column is the settlement of the previous trading date read.
    if (std::optional<double> prev_settle = bar->get("prev_settle")) return *prev_settle;
  }
  std::optional<host::Timestamp> previous = get_pre_trade_date(trade_date);
  return previous ? get_settle_price(instrument, *previous) : kNaN;
}

host::Dict SwiftFeed::get_margin_info(const model::Instrument& instrument) const {
  host::Dict info;
  info.set("margin_type", instrument.attribute("account_type"));
  // Long and short sides are both filled from the single "margin" attribute.
  info.set("long_margin_ratio", instrument.attribute("margin"));
  info.set("short_margin_ratio", instrument.attribute("margin"));
  return info;
}

// True once the clock has passed end_dt; a moment equal to now still gives false.
bool SwiftFeed::is_livequote(host::Timestamp end_dt) const { return host::clock().now() > end_dt; }

// ---- Ticks

const StockTickBcolzStore& SwiftFeed::tick_store(const std::string& order_book_id) const {
  // The cast of a null pointer is null again, so a kind without a tick store and a store of
  // another class end in the same error below. Only the stock kind has a 'k' row.
  auto* store = dynamic_cast<StockTickBcolzStore*>(bar_store(order_book_id, 'k'));
  if (store == nullptr) throw host::no_attribute("NoneType", "get_ticks");
  return *store;
}

host::Frame SwiftFeed::get_ticks(const model::Instrument& instrument, std::optional<int64_t> start_dt, int64_t end_dt,
                                 const std::optional<std::vector<std::string>>& fields) const {
  return tick_store(instrument.order_book_id()).get_ticks(instrument.order_book_id(), start_dt, end_dt, fields);
}

host::Frame SwiftFeed::get_ticks_of(const std::string& order_book_id, std::optional<int64_t> start_dt,
                                    std::optional<int64_t> end_dt, const std::vector<std::string>& fields) const {
  const model::InstrumentPtr* instrument = held_instrument(order_book_id);
  if (instrument == nullptr) throw host::KeyError("no instrument {}", host::py_repr_str(order_book_id));
  // An open end becomes the largest count, so it cuts off no tick. The double dereference goes
  // through the map's shared pointer to the record.
  return get_ticks(**instrument, start_dt, end_dt.value_or(std::numeric_limits<int64_t>::max()), fields);
}

host::Frame SwiftFeed::get_merge_ticks(const std::vector<std::string>& order_book_id_list, host::Timestamp trading_date,
                                       std::optional<host::Timestamp> last_dt) const {
  // When last_dt is given it replaces the start of the day, so that a caller can ask only for what
  // follows an earlier read.
  int64_t start = (last_dt ? *last_dt : trading_date).ns();
  int64_t end = at_clock(trading_date, 23, 59).ns();
  std::vector<host::Frame> frames;
  for (const std::string& code : order_book_id_list) {
    host::Frame ticks = tick_store(code).get_ticks(code, start, end);
    frames.push_back(with_text_column(ticks, "order_book_id", code));
  }
  host::Frame gathered = concat(frames);
  // No codes or no ticks give a bare frame without columns, so callers must check the rows before
  // asking for a column.
  if (gathered.rows() == 0) return host::Frame();
  const auto& times = gathered.column("trade_date").datetimes();
  const auto& codes = gathered.column("order_book_id").texts();
  std::vector<size_t> order(gathered.rows());
  std::iota(order.begin(), order.end(), 0);
  // Sorts row numbers, not the rows, so that each column is rearranged once afterwards. Equal
  // times are ordered by code, and the stable sort keeps ticks of the same code and time in the
  // order they were read.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return times[a] != times[b] ? times[a] < times[b] : codes[a] < codes[b];
  });
  std::vector<host::Column> columns;
  for (const host::Column& column : gathered.columns()) columns.push_back(take_rows(column, order));
  return host::Frame(host::Index::range(static_cast<int64_t>(order.size())), std::move(columns));
}

host::Frame SwiftFeed::history_ticks(const model::Instrument& instrument, int64_t bar_count,
                                     const std::optional<std::vector<std::string>>& fields, int64_t dt) const {
  const std::string& code = instrument.order_book_id();
  // The count goes to the store as a hint on how much to read and is applied again by tail, which
  // cuts any surplus from the front. A count below 1 leaves all the rows that were read.
  return tail(tick_store(code).get_ticks(code, std::nullopt, dt, fields, bar_count), bar_count);
}

}  // namespace corvanta::mod::stock::data
