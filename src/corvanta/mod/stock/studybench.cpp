/*
 * Answers the research calls for futures bars, stock bars and ticks out of one process-wide
 * context, which context() builds under a lock at the first need and then keeps. A call reads its
 * dates, checks its codes, asks the context's source or data proxy for each listed code and
 * gathers the frames in the caller's form. Building the context also installs a trading-day source
 * and the price requests that lead back to get_price_stock, unless others are in place.
 * use_context_for_prices() does the like for the research module's candles, so it has to run
 * before they ask for prices.
 */
#include "corvanta/mod/stock/studybench.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

#include "corvanta/mod/stock/research/price_history.hpp"
#include "corvanta/mod/stock/studybench_reference.hpp"
#include "corvanta/mod/stock/utils/const.hpp"
#include "corvanta/mod/zentro/research/studybench.hpp"
#include "corvanta/mod/zentro/utils/ztbcolz.hpp"
#include "host/datetime_text.hpp"
#include "host/error.hpp"
#include "host/number.hpp"

namespace corvanta::mod::stock::studybench {

using zentro::utils::DateValidator;

// ---- the context ------------------------------------------------------------------

namespace {

// The built context and what it installed, kept for the process once built.
struct Built {
  Context context;
  zentro::research::TradeDaysSource trade_days;
  // Members are destroyed in reverse order, so the scope undoes its override before the trade_days
  // function it was made from goes away. Null when another trading-day source was already in
  // place.
  std::unique_ptr<zentro::research::TradeDaysSourceOverride> trade_days_scope;
};

// Guards built and builds, and is held for the whole of build(). std::mutex is not recursive, so
// nothing that build() runs may call context(), data_proxy() or contexts_built(); storing the
// price lambda is fine, as it reaches the context only when called later.
std::mutex building;
std::unique_ptr<Built> built;
Context* overriding = nullptr;
int64_t builds = 0;

research::PriceTable price_table_of(const host::Frame& frame) {
  research::PriceTable table;
  if (const auto* times = std::get_if<std::vector<host::Timestamp>>(&frame.index().labels())) table.index = *times;
  for (const host::Column& column : frame.columns()) {
    table.columns.push_back(column.name());
    table.data.push_back(column.floats());
  }
  return table;
}

research::PriceHistory make_price_requests() {
  research::PriceHistory history;
  // fre_step and bar_count keep their defaults, "1d" and 0, so the answer is daily bars bounded by
  // the dates alone. A date the request leaves out goes on as an empty DateArg.
  history.get_price_stock = [](const Codes& codes, const research::PriceRequest& request) {
    PriceStockOptions options;
    options.fields = request.fields;
    options.fq = request.fq;
    CodeTables tables = get_price_stock(codes, request.start_date ? DateArg(*request.start_date) : DateArg(),
                                        request.end_date ? DateArg(*request.end_date) : DateArg(), options);
    std::map<std::string, research::PriceTable> out;
    for (const auto& [code, frame] : tables) out[code] = price_table_of(frame);
    return out;
  };
  return history;
}

// Makes the proxy and the source over the same SwiftFeed, then installs the two process-wide
// hooks. The calendar read comes first, so when it throws neither hook has been touched.
std::unique_ptr<Built> build() {
  auto made = std::make_unique<Built>();
  std::shared_ptr<data::SwiftFeed> feed = data::SwiftFeed::instance();
  // The calendar is read here, at the first use, so that a store without one fails now
  // rather than in the middle of a later call.
  feed->get_trading_calendar();
  made->context.data_proxy = std::make_shared<data::DataProxy>(feed);
  made->context.data_source = std::make_shared<ResearchSource>(feed);
  if (!zentro::research::trade_days_source_installed()) {
    made->trade_days = [feed] { return feed->get_trading_calendar(); };
    made->trade_days_scope = std::make_unique<zentro::research::TradeDaysSourceOverride>(made->trade_days);
  }
  // installed_price_history() hands out the pointer itself, so the assignment changes it for the
  // process. Requests that a run has installed are left alone.
  if (research::installed_price_history() == nullptr) research::installed_price_history() = &price_requests();
  return made;
}

}  // namespace

research::PriceHistory& price_requests() {
  static research::PriceHistory requests = make_price_requests();
  return requests;
}

Context& context() {
  // An override wins before anything is built, so a test with its own context never opens the feed
  // here. Once set, the built context is not replaced, which is why the reference can be used
  // after the lock is released.
  std::lock_guard<std::mutex> lock(building);
  if (overriding != nullptr) return *overriding;
  if (!built) {
    built = build();
    ++builds;
  }
  return built->context;
}

data::DataProxy& data_proxy() { return *context().data_proxy; }

int64_t contexts_built() {
  std::lock_guard<std::mutex> lock(building);
  return builds;
}

// context_ is declared before scope_, so its address is taken from a finished object, and scope_
// is destroyed first, putting the pointer back while the context still exists.
ContextOverride::ContextOverride(Context context) : context_(std::move(context)), scope_(overriding, &context_) {}

host::Frame ResearchSource::history_window(const std::string& symbol, std::optional<int64_t> end_dt, int64_t bar_count,
                                           const std::string& frequency, const Fields& fields, bool skip_paused,
                                           const std::optional<std::string>& fq,
                                           std::optional<int64_t> start_dt) const {
  // A count of 0 asks for no count.
  std::optional<int64_t> count = bar_count != 0 ? std::optional<int64_t>(bar_count) : std::nullopt;
  return std::get<host::Frame>(
      feed_->history_window(symbol, end_dt, count, frequency, fields, skip_paused, fq, start_dt));
}

// ---- shared helpers ---------------------------------------------------------------

namespace detail {

std::string list_repr(const std::vector<std::string>& names) {
  host::List list;
  for (const std::string& name : names) list.emplace_back(name);
  return host::Value(std::move(list)).py_repr();
}

// Throws for the first code without an instrument, naming only that one; an empty list passes. The
// price reads run it over the whole list beforehand, so a bad code at the end costs no reads.
void check_known(std::string_view parameter, const std::vector<std::string>& codes) {
  const data::DataProxy& proxy = data_proxy();
  for (const std::string& code : codes) {
    if (!proxy.instruments(code)) throw host::ZTInvalidArgument("Unknown {}: {}", parameter, code);
  }
}

std::optional<int64_t> ns_of(const std::optional<host::Timestamp>& time) {
  return time ? std::optional<int64_t>(time->ns()) : std::nullopt;
}

// A given date is cut to midnight. Without one, the day is the execution day before the
// Environment's trading time, or before the clock's now when there is no Environment.
host::Timestamp reference_date(const std::optional<host::Timestamp>& date) {
  if (date) return date->floor_day();
  ztquant::Environment* env = ztquant::Environment::instance();
  host::Timestamp now = env != nullptr ? env->trading_dt : host::clock().now();
  return data_proxy().previous_execution_day(now).floor_day();
}

void use_context_for_prices() {
  // Called first so that the trading-day source is in place before any candle is asked for.
  context();
  // The lambda calls context() anew for each read rather than keeping a reference, so a
  // ContextOverride made later is honoured.
  static zentro::research::HistorySource source = [](const std::string& code, std::optional<int64_t> start_ns,
                                                     std::optional<int64_t> end_ns, int64_t bar_count,
                                                     const std::string& frequency, const std::optional<Fields>& fields,
                                                     bool skip_paused, const std::optional<std::string>& fq) {
    // The candles read their securities through this source only.
    check_known("securities", {code});
    const Fields& standard = frequency.ends_with('d') ? utils::FUTURES_DAILY_FIELDS : utils::FUTURES_MINUTE_FIELDS;
    const Fields names = fields ? *fields : Fields(standard.begin() + 1, standard.end());
    return context().data_source->history_window(code, end_ns, bar_count, frequency, names, skip_paused, fq, start_ns);
  };
  static std::mutex installing;
  // Makes the test and the install one step for concurrent callers. The override is a static, so
  // once made it stays for the rest of the process instead of ending with this call.
  std::lock_guard<std::mutex> lock(installing);
  if (!zentro::research::history_source_installed()) {
    static zentro::research::HistorySourceOverride installed(source);
  }
}

}  // namespace detail

using detail::check_known;
using detail::keep_last;
using detail::list_repr;
using detail::ns_of;

// ---- futures price history ----------------------------------------------------------

namespace {

constexpr std::string_view kHalvingExchanges[] = {"上海期货交易所", "郑州商品交易所", "大连商品交易所"};
constexpr std::string_view kVolumeFields[] = {"volume", "turnover", "open_interest", "pos_change"};

// Checks the frequency and gives its unit letter.
char checked_unit(const std::string& fre_step) {
  // An empty text gives the null character, which the next check refuses, so the size() - 1 below
  // cannot wrap around.
  const char unit = fre_step.empty() ? '\0' : fre_step.back();
  if (unit != 'd' && unit != 'm') throw host::ZTInvalidArgument("Unsupported fre_step: {}", fre_step);
  // The count as the host's int() reads it: a sign and blanks around it allowed.
  int64_t count = 0;
  try {
    count = host::py_int(std::string_view(fre_step).substr(0, fre_step.size() - 1));
  } catch (const host::Error&) {
    throw host::ZTInvalidArgument("Unsupported fre_step: {}", fre_step);
  }
  // "0d" and "-1d" read as numbers but are refused here.
  if (count <= 0) throw host::ZTInvalidArgument("Unsupported fre_step: {}", fre_step);
  return unit;
}

// Refuses the names of `fields` that `known` lacks, each named once.
void check_fields(const Fields& fields, const Fields& known) {
  // The unknown names are gathered before throwing, so one message lists them together: with only
  // close known, close, foo, bar, foo gives ['foo', 'bar'].
  std::vector<std::string> stray;
  for (const std::string& name : fields) {
    bool found = std::find(known.begin(), known.end(), name) != known.end();
    if (!found && std::find(stray.begin(), stray.end(), name) == stray.end()) stray.push_back(name);
  }
  if (!stray.empty()) throw host::ZTInvalidArgument("Unknown fields: {}", list_repr(stray));
}

// The field list handed to the store for the caller's `fields`.
Fields store_fields(const std::optional<Fields>& fields, const Fields& standard) {
  if (!fields) return standard;
  check_fields(*fields, standard);
  // check_fields lets an empty list through, so it is refused here. read_futures also arrives with
  // one when calendar_date was the only name asked for.
  if (fields->empty()) throw host::ZTInvalidArgument("fields can not be empty");
  // trade_date is asked for once and first, whether the caller named it or not: close, trade_date
  // becomes trade_date, close. read_futures needs the column to work out calendar_date and then
  // drops it.
  Fields list{"trade_date"};
  for (const std::string& name : *fields) {
    if (name != "trade_date") list.push_back(name);
  }
  return list;
}

// The rows before 2 January 2020 of the volume-like columns, halved.
host::Frame halved_before_2020(const host::Frame& frame) {
  const auto* times = std::get_if<std::vector<host::Timestamp>>(&frame.index().labels());
  if (times == nullptr) return frame;
  const host::Timestamp cut = host::Timestamp::of(2020, 1, 2);
  // The binary search needs ascending times. Bars on 30 December, 31 December and 2 January give
  // before = 2, so a volume of 100 on 31 December becomes 50 while 2 January keeps its value.
  const size_t before = static_cast<size_t>(std::lower_bound(times->begin(), times->end(), cut) - times->begin());
  std::vector<host::Column> columns;
  for (const host::Column& column : frame.columns()) {
    bool halved =
        std::find(std::begin(kVolumeFields), std::end(kVolumeFields), column.name()) != std::end(kVolumeFields);
    if (!halved) {
      columns.push_back(column);
      continue;
    }
    std::vector<double> values = column.floats();
    for (size_t row = 0; row < before; ++row) values[row] /= 2;
    columns.emplace_back(column.name(), std::move(values));
  }
  return host::Frame(frame.index(), std::move(columns));
}

bool halving_exchange(const model::Instrument& instrument) {
  if (!instrument.has("exchange") || !instrument.attribute("exchange").is_str()) return false;
  const std::string& exchange = instrument.attribute("exchange").as_str();
  return std::find(std::begin(kHalvingExchanges), std::end(kHalvingExchanges), exchange) != std::end(kHalvingExchanges);
}

host::Frame with_calendar_date(const host::Frame& frame, const ResearchSource& source) {
  std::vector<host::Timestamp> dates;
  const std::vector<double>& trade_dates = frame.column("trade_date").floats();
  dates.reserve(trade_dates.size());
  for (double ns : trade_dates) {
    // The column carries nanoseconds as doubles. Near 1.6e18 doubles are 256 apart, and a whole
    // second is a multiple of 512 ns, so whole-second bar times come back exactly.
    dates.push_back(source.get_trading_date(host::Timestamp::from_ns(static_cast<int64_t>(ns))));
  }
  return frame.with_column(host::Column("calendar_date", std::move(dates)));
}

CodeTables read_futures(const Codes& codes, const DateArg& start_date, const DateArg& end_date,
                        const std::string& fre_step, const PriceFutureOptions& options) {
  const std::optional<int64_t> start = ns_of(DateValidator::check("start_date", start_date));
  const std::optional<int64_t> end = ns_of(DateValidator::check("end_date", end_date));
  std::optional<Fields> fields = options.fields;
  bool calendar_date = false;
  // calendar_date is worked out here and is not read from the store, so it has to leave the list
  // before store_fields checks the names.
  if (fields && std::find(fields->begin(), fields->end(), "calendar_date") != fields->end()) {
    calendar_date = true;
    fields->erase(std::remove(fields->begin(), fields->end(), "calendar_date"), fields->end());
  }
  const Fields& standard = checked_unit(fre_step) == 'd' ? utils::FUTURES_DAILY_FIELDS : utils::FUTURES_MINUTE_FIELDS;
  const Context& ctx = context();
  CodeTables tables;
  check_known("symbol_list", codes);
  for (const std::string& code : codes) {
    model::InstrumentPtr instrument = ctx.data_proxy->instruments(code);
    // Checked inside the loop, so an empty code list gives an empty mapping without its fields
    // being looked at.
    const Fields field_list = store_fields(fields, standard);
    fields = field_list;
    // The store is asked by the instrument's own order_book_id, while the table is filed under the
    // code as the caller wrote it.
    host::Frame table = ctx.data_source->history_window(instrument->order_book_id(), end, options.bar_count, fre_step,
                                                        field_list, options.skip_paused, options.fq, start);
    if (options.fq == "pre" && halving_exchange(*instrument)) table = halved_before_2020(table);
    // Has to come before trade_date is dropped, as it reads that column.
    if (calendar_date) table = with_calendar_date(table, *ctx.data_source);
    keep_last(tables, code, table.drop("trade_date"));
  }
  return tables;
}

}  // namespace

host::Frame get_price_future(const std::string& symbol, const DateArg& start_date, const DateArg& end_date,
                             const std::string& fre_step, const PriceFutureOptions& options) {
  return read_futures({symbol}, start_date, end_date, fre_step, options).front().second;
}

PriceResult get_price_future(const Codes& symbol_list, const DateArg& start_date, const DateArg& end_date,
                             const std::string& fre_step, const PriceFutureOptions& options) {
  CodeTables tables = read_futures(symbol_list, start_date, end_date, fre_step, options);
  if (options.is_panel) return zentro::utils::pd_Panel::from_dict(tables, "minor");
  return tables;
}

// ---- stock price history ----------------------------------------------------------------

CodeTables get_price_stock(const std::string& inst_id, const DateArg& start_date, const DateArg& end_date,
                           const PriceStockOptions& options) {
  return get_price_stock(Codes{inst_id}, start_date, end_date, options);
}

CodeTables get_price_stock(const Codes& inst_id_list, const DateArg& start_date, const DateArg& end_date,
                           const PriceStockOptions& options) {
  if (!options.fields) throw host::ZTInvalidArgument("Unknown fields: None");
  CodeTables tables;
  const std::optional<int64_t> start = ns_of(start_date.read());
  const std::optional<int64_t> end = ns_of(end_date.read());
  // Returns before context() is reached, so an empty list needs no store.
  if (inst_id_list.empty()) return tables;
  check_known("inst_id_list", inst_id_list);
  const ResearchSource& source = *context().data_source;
  for (const std::string& code : inst_id_list) {
    keep_last(tables, code,
              source.history_window(code, end, options.bar_count, options.fre_step, *options.fields, false, options.fq,
                                    start));
  }
  return tables;
}

// ---- ticks ------------------------------------------------------------------------------

std::optional<host::Frame> get_tick(const std::string& securities, const DateArg& start_date, const DateArg& end_date,
                                    const Fields& fields) {
  return get_tick(Codes{securities}, start_date, end_date, fields);
}

std::optional<host::Frame> get_tick(const Codes& securities, const DateArg& start_date, const DateArg& end_date,
                                    const Fields& fields) {
  const std::optional<host::Timestamp> start = DateValidator::check("start_date", start_date);
  const std::optional<host::Timestamp> end = DateValidator::check("end_date", end_date);
  // The dates go on read only when both are given, else as they came.
  const bool both = start_date.given() && end_date.given();
  const DateArg start_arg = both ? DateArg(start) : start_date;
  const DateArg end_arg = both ? DateArg(end) : end_date;
  // Placed after the date checks, so they apply even when there are no codes.
  if (securities.empty()) return std::nullopt;
  check_fields(fields, zentro::utils::ZtBcolz::of("tick").fields);
  const data::DataProxy& proxy = data_proxy();
  std::vector<std::pair<std::string, host::Frame>> tables;
  for (const std::string& code : securities) keep_last(tables, code, proxy.get_ticks(code, start_arg, end_arg, fields));
  std::vector<host::Frame> blocks;
  for (const auto& [code, frame] : tables) {
    // Indexed by its tick times and numbered again: "trade_date" comes first.
    const host::Frame block = frame.set_index("trade_date").reset_index();
    blocks.push_back(
        block.with_column(host::Column("id_stock", std::vector<host::TextCell>(frame.rows(), code)), true));
  }
  host::Frame stacked = host::Frame::concat(blocks);
  // Each block was numbered from 0, so the stacked labels would repeat; blocks of 3 and 2 rows
  // become 0 to 4.
  return stacked.with_index(host::Index::range(static_cast<int64_t>(stacked.rows())));
}

}  // namespace corvanta::mod::stock::studybench
