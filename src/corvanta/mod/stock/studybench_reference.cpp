/*
 * Answers research queries about reference data: futures contracts and their varieties, the
 * dominant contract, listed securities, dividends and traded options. Most queries run a date
 * argument through DateValidator and let reference_date fill in a missing one; the option query
 * reads its date directly and falls back on the running environment or the clock. Contract and
 * dividend data come through data_proxy(), while securities and options are read from the data
 * source in context(). The dominant-contract query builds on the contract list, and the option
 * query parses each contract's name with a small hand-written pattern matcher.
 */
#include "corvanta/mod/stock/studybench_reference.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "corvanta/mod/stock/studybench.hpp"
#include "corvanta/mod/stock/utils/i18n.hpp"
#include "corvanta/mod/zentro/research/studybench.hpp"
#include "host/clock.hpp"
#include "host/error.hpp"
#include "host/utf8.hpp"

namespace corvanta::mod::stock::studybench {

using detail::keep_last;
using detail::ns_of;
using detail::reference_date;
using zentro::utils::DateValidator;

// ---- futures contracts and varieties ------------------------------------------------

Codes get_future_code(const std::string& underlying_symbol, const DateArg& date) {
  const std::optional<host::Timestamp> given = DateValidator::check("date", date);
  return data_proxy().get_future_contracts(underlying_symbol, reference_date(given));
}

// Only ASCII letters are raised, so "rb" is looked up as "RB" and other bytes pass unchanged. An
// empty record counts as not found, and the error quotes the symbol as the caller wrote it.
host::Dict get_futures_info(const std::string& symbol, const DateArg& date) {
  const std::optional<host::Timestamp> given = DateValidator::check("date", date);
  std::string upper = symbol;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  std::optional<host::Dict> info = data_proxy().get_futures_info(upper, reference_date(given));
  if (info && !info->empty()) return *info;
  throw host::ZTInvalidArgument(utils::gettext(fmt::format("找不到 ‘{}’ 品种的信息", symbol)));
}

namespace {

// The host's sum of a column passes over missing values.
double volume_sum(const host::Frame& table) { return host::nan_sum(table.column("volume").floats()); }

}  // namespace

// Ranks the variety's contracts and returns the one at position seq, with 0 as the dominant one.
// The flagged main contract comes first and the others follow by traded volume. A negative seq
// throws, while one past the end of the ranking gives nullopt.
std::optional<std::string> get_futures_dominate(const std::string& symbol, const DateArg& date, int64_t seq) {
  const std::optional<host::Timestamp> given = DateValidator::check("date", date);
  if (seq < 0) throw host::ZTInvalidArgument(utils::gettext(fmt::format("seq {} 不合法", seq)));
  data::DataProxy& proxy = data_proxy();
  host::Timestamp day = given ? *given : reference_date(std::nullopt);
  const host::Timestamp reference = proxy.ensure_execution_day(day, -1);
  const host::Timestamp today = host::clock().now().floor_day();
  Codes candidates = get_future_code(symbol, reference);
  auto at_seq = [seq](const Codes& order) -> std::optional<std::string> {
    if (static_cast<size_t>(seq) < order.size()) return order[static_cast<size_t>(seq)];
    return std::nullopt;
  };
  // A day still to come has no bars to rank by, so seq indexes the contract list in the order it
  // was received.
  if (reference > today) return at_seq(candidates);

  Codes order;
  if (!candidates.empty()) {
    PriceFutureOptions flags;
    flags.fields = Fields{"trade_date", "main_contract"};
    // Asking with a list of codes must yield the per-code alternative of the result; std::get
    // throws if it holds another.
    const auto tables = std::get<CodeTables>(get_price_future(candidates, reference, reference, "1d", flags));
    for (const auto& [code, table] : tables) {
      // The row test has to come first, because front() needs at least one element.
      if (table.rows() == 0 || table.column("main_contract").floats().front() <= 0) continue;
      order.push_back(code);
      // Taking the main contract out of the candidates keeps it from being ranked a second time by
      // volume. The loop stops at the first flagged contract, so at most one is placed this way.
      candidates.erase(std::find(candidates.begin(), candidates.end(), code));
      break;
    }
  }
  // The window ends on the reference date, so that a past date ranks by the volumes of
  // its own days and a run never reads past its simulated day.
  const zentro::research::TradeDays window = zentro::research::get_trade_days_until(reference, 5);
  // With main contract M and volume sums A 300, B 500, C 300, the order becomes M, B, A, C, and
  // seq 1 gives B.
  if (!candidates.empty() && !window.empty()) {
    PriceFutureOptions volumes;
    volumes.fields = Fields{"trade_date", "volume"};
    const auto tables =
        std::get<CodeTables>(get_price_future(candidates, window.front(), window.back(), "1d", volumes));
    std::vector<std::pair<double, std::string>> ranked;
    // A contract without bars in the window still gets a place, with a sum of zero.
    for (const auto& [code, table] : tables) ranked.emplace_back(table.rows() == 0 ? 0.0 : volume_sum(table), code);
    // The stable sort leaves contracts of equal volume in the order of the returned tables.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [sum, code] : ranked) order.push_back(std::move(code));
  } else {
    // Without trade days to measure, the remaining contracts keep their listed order behind the
    // main one.
    order.insert(order.end(), candidates.begin(), candidates.end());
  }
  return at_seq(order);
}

// ---- securities -------------------------------------------------------------------

namespace {

constexpr std::string_view kFarFuture = "2999-12-31";

// A record's listing date as "YYYY-MM-DD", the still-listed mark read as a day past any
// data: texts order as dates do, also past the range of nanosecond date-times.
std::string listing_day(const model::Instrument& instrument, std::string_view field, std::string_view otherwise) {
  // The caller's fallback stands for an open end: an early day for a missing listing date, a late
  // one for a missing delisting date. The cut to ten characters drops a time part, so "2015-03-02
  // 00:00:00" gives "2015-03-02".
  if (!instrument.has(field) || !instrument.attribute(field).is_str()) return std::string(otherwise);
  const std::string& text = instrument.attribute(field).as_str();
  return text.empty() || text == "0000-00-00" ? std::string(otherwise) : text.substr(0, 10);
}

// `show_valid_fields()`: the record's fields with its first and last day as "start_date"
// and "end_date", shown as the host's date-time text.
host::Dict show_valid_fields(const model::Instrument& instrument) {
  host::Dict fields = instrument.fields();
  fields.set("start_date", host::Value(listing_day(instrument, "listed_date", "0000-01-01") + " 00:00:00"));
  fields.set("end_date", host::Value(listing_day(instrument, "de_listed_date", kFarFuture) + " 00:00:00"));
  return fields;
}

}  // namespace

// Builds one row per instrument listed on the day, indexed by symbol. A missing or empty type
// selects every type.
host::Frame get_all_securities(const std::optional<std::string>& ty, const DateArg& date) {
  const std::optional<host::Timestamp> given = DateValidator::check("date", date);
  const std::string day = reference_date(given).strftime("%Y-%m-%d");
  std::vector<host::Dict> records;
  std::vector<std::string> names;
  for (const model::InstrumentPtr& instrument : context().data_source->get_all_instruments()) {
    if (ty && !ty->empty() && instrument->type() != *ty) continue;
    // Both ends are inclusive: an instrument counts on its listing day and on its delisting day.
    if (listing_day(*instrument, "listed_date", "0000-01-01") > day) continue;
    if (listing_day(*instrument, "de_listed_date", kFarFuture) < day) continue;
    records.push_back(show_valid_fields(*instrument));
    // Records may carry different fields, so the columns are the union of their names in order of
    // first appearance. The symbol is left out because it becomes the index.
    for (const auto& [name, value] : records.back()) {
      if (name != "symbol" && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  std::vector<std::string> symbols;
  for (const host::Dict& record : records) {
    const host::Value* symbol = record.find("symbol");
    // A record without a text symbol still adds an entry, which keeps the index as long as the
    // columns.
    symbols.push_back(symbol != nullptr && symbol->is_str() ? symbol->as_str() : "");
  }
  std::vector<const host::Dict*> held;
  // The pointers are taken only once records is complete, since a later push_back could reallocate
  // it and leave them dangling.
  for (const host::Dict& record : records) held.push_back(&record);
  std::vector<host::Column> columns;
  for (const std::string& name : names) columns.push_back(host::record_column(name, held));
  return host::Frame(host::Index(std::move(symbols), "symbol"), std::move(columns));
}

// ---- dividends --------------------------------------------------------------------

host::Frame get_dividend_information(const std::string& symbol, const DateArg& start_date, const DateArg& end_date,
                                     const std::optional<Fields>& fields) {
  return get_dividend_information(Codes{symbol}, start_date, end_date, fields);
}

// Rows are gathered code by code, so ex_date can repeat and need not ascend over the whole table.
// When nothing is found, the result still has its selected columns, with no rows.
host::Frame get_dividend_information(const Codes& symbol, const DateArg& start_date, const DateArg& end_date,
                                     const std::optional<Fields>& fields) {
  const std::optional<int64_t> start = ns_of(DateValidator::check("start_date", start_date));
  const std::optional<int64_t> end = ns_of(DateValidator::check("end_date", end_date));
  const Fields wanted = fields.value_or(Fields{"cash_dividends", "give_stock", "transfer_stock"});
  std::vector<host::Timestamp> ex_dates;
  std::vector<host::TextCell> codes;
  std::vector<std::vector<double>> values(8);
  for (const std::string& code : symbol) {
    // A missing bound becomes the smallest or largest int64, which leaves that side of the range
    // open.
    const std::vector<data::DividendRow> rows = data_proxy().dividends()->get_pre_with_symbol(
        code, start.value_or(std::numeric_limits<int64_t>::min()), end.value_or(std::numeric_limits<int64_t>::max()));
    for (const data::DividendRow& row : rows) {
      ex_dates.push_back(host::Timestamp::from_ns(row.ex_date));
      codes.emplace_back(code);
      const double split = row.split_ratio;
      // The values must stand in the same order as kColumns below, as the two are paired by
      // position alone. The second is derived from the split ratio: 0.8 gives 0.2 / 0.8 = 0.25,
      // and a ratio of 1 gives 0.
      const double columns[8] = {row.amount,        (1 - split) / split,    row.dividend_ratio,    row.allotment_price,
                                 row.allotment_num, row.consideration_cash, row.consideration_num, row.share_split_num};
      for (size_t c = 0; c < 8; ++c) values[c].push_back(columns[c]);
    }
  }
  static constexpr std::array<std::string_view, 8> kColumns{"cash_dividends",    "transfer_stock", "give_stock",
                                                            "allotment_price",   "allotment_num",  "consideration_cash",
                                                            "consideration_num", "share_split_num"};
  std::vector<host::Column> all{host::Column("symbol", std::move(codes))};
  for (size_t c = 0; c < kColumns.size(); ++c) all.emplace_back(std::string(kColumns[c]), std::move(values[c]));
  host::Frame table(host::Index(std::move(ex_dates), "ex_date"), std::move(all));
  // The symbol column leads whatever fields were asked for, so rows of several codes can be told
  // apart.
  Fields selected{"symbol"};
  selected.insert(selected.end(), wanted.begin(), wanted.end());
  return table.select(selected);
}

// ---- option codes -------------------------------------------------------------------

namespace {

// The first code points of the runs of ten decimal digits that the host's "\d" matches
// (the Unicode decimal numbers, "0" to "9" of each script).
constexpr char32_t kDigitRuns[] = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,
    0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,
    0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,
    0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0,
    0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60,
    0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0};

// Finds the last run starting at or below c, which requires kDigitRuns to stay in ascending order.
// For "7" (0x37) that run starts at 0x30 and the distance 7 is accepted; for "A" (0x41) the
// distance 17 is not.
bool is_digit(char32_t c) {
  const char32_t* run = std::upper_bound(std::begin(kDigitRuns), std::end(kDigitRuns), c);
  return run != std::begin(kDigitRuns) && c - *(run - 1) < 10;
}

// "[a-z,A-Z]": an ASCII letter or the comma the class lists.
bool is_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ','; }

// The pattern "^\d+[a-z,A-Z]+[\d]*[a-z,A-Z]([\d]+)[a-z,A-Z]\d+" as steps matched with
// backtracking, greedy as the host's matcher is.
struct Step {
  bool (*matches)(char32_t);
  // The fewest characters the step must take; 0 makes it optional.
  size_t least;
  // When false, the step takes at most one character.
  bool many;
  bool captured;
};
constexpr Step kSteps[] = {{is_digit, 1, true, false},   {is_letter, 1, true, false}, {is_digit, 0, true, false},
                           {is_letter, 1, false, false}, {is_digit, 1, true, true},   {is_letter, 1, false, false},
                           {is_digit, 1, true, false}};

// Matches the steps from index step onward at pos. Success needs every step but not the end of the
// text, so trailing characters are allowed. The recursion goes no deeper than the number of steps.
bool match_from(const std::u32string& text, size_t pos, size_t step, std::pair<size_t, size_t>& group) {
  if (step == std::size(kSteps)) return true;
  const Step& s = kSteps[step];
  size_t run = 0;
  while (pos + run < text.size() && s.matches(text[pos + run]) && (s.many || run < 1)) ++run;
  // Tries the longest run first and gives back one character at a time, down to least. The
  // comparison sees the value before the decrement, so a run shorter than least skips the loop and
  // a least of 0 still tries the empty run.
  for (size_t taken = run + 1; taken-- > s.least;) {
    if (match_from(text, pos + taken, step + 1, group)) {
      // Set only after the remaining steps have matched, so a failed attempt leaves group
      // untouched.
      if (s.captured) group = {pos, taken};
      return true;
    }
  }
  return false;
}

}  // namespace

// For "50ETF12C2300" the letters first take "ETF", but then no letter follows "2300". Backtracking
// leaves them "ET", the single letter takes "F", and the captured group is {5, 2}, giving "12". A
// name that doesn't fit gives nullopt.
std::optional<std::string> option_month(std::string_view name) {
  std::u32string text;
  for (size_t pos = 0; pos < name.size();) {
    const int32_t c = host::next_code_point(name, pos);
    // The replacement character is neither digit nor letter here, so a malformed byte can't be
    // part of a match.
    text.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  std::pair<size_t, size_t> group;
  if (!match_from(text, 0, 0, group)) return std::nullopt;
  std::string month;
  for (size_t i = group.first; i < group.first + group.second; ++i) host::append_utf8(text[i], month);
  return month;
}

// Lists the options that traded on the trading day before the date, each with the month read from
// its name.
host::Frame get_option_code(const DateArg& date) {
  std::optional<host::Timestamp> reference = date.read();
  if (!reference) {
    ztquant::Environment* env = ztquant::Environment::instance();
    reference = env != nullptr ? env->trading_dt : host::clock().now();
  }
  const ResearchSource& source = *context().data_source;
  std::vector<host::TextCell> symbols;
  std::vector<host::TextCell> months;
  // With no trading day before the date there is no day whose bars to test: no options.
  if (const std::optional<host::Timestamp> day = source.get_pre_trade_date(*reference)) {
    const host::Frame& instruments = source.instruments_df();
    const std::string_view option_type = model::instrument_type_text(model::INSTRUMENT_TYPE::OPTION);
    const auto& types = instruments.column("type").texts();
    const auto& codes = instruments.column("symbol").texts();
    // Holding the shared pointer keeps the map alive while record points into it.
    const std::shared_ptr<const data::InstrumentMap> records = source.instrument_dict();
    for (size_t row = 0; row < instruments.rows(); ++row) {
      if (types[row] != option_type || !codes[row]) continue;
      const model::InstrumentPtr* record = records->by_code.find(*codes[row]);
      if (record == nullptr) throw host::KeyError(host::py_repr_str(*codes[row]));
      const std::optional<data::BarRow> bar = source.get_bar(**record, *day, "1d");
      if (!bar) continue;
      const std::optional<double> bar_date = bar->get("date");
      const std::optional<double> volume = bar->get("volume");
      // The bar must belong to that very day and show volume. Comparing as doubles is exact for
      // midnights: their nanosecond counts are multiples of 65536, so they fit even above 2^53.
      if (!bar_date || *bar_date != static_cast<double>(day->ns()) || !volume || *volume == 0) continue;
      symbols.push_back(*codes[row]);
      const host::Value& name = (*record)->has("name") ? (*record)->attribute("name") : host::Value();
      // One month is pushed per symbol, empty where the name is absent or doesn't fit, so both
      // columns stay the same length.
      months.push_back(name.is_str() ? option_month(name.as_str()) : std::nullopt);
    }
  }
  // Counted before symbols is moved into its column.
  const auto rows = static_cast<int64_t>(symbols.size());
  return host::Frame(host::Index::range(rows),
                     {host::Column("symbol", std::move(symbols)), host::Column("month", std::move(months))});
}

}  // namespace corvanta::mod::stock::studybench
