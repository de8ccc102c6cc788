/*
 * Fetches live quote bars for stocks, futures and options and turns the services' replies into
 * QuoteTable rows. LiveQuote fits the window, stores its ends on the request as texts and then
 * fetches, with retries; the handlers build their queries from those stored ends, so the ends must
 * be set first. A request sends its query through the relay it took at construction, then parses
 * the reply: XML for stocks and options, JSON for futures. Each parsed row passes the request's
 * repair, which may change it or refuse it, and the kept rows decide the table's columns. Times
 * travel in two number forms, a packed binary word and decimal digits, and _convert_dt leads to
 * both.
 */
#include "corvanta/mod/stock/data/livequote.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "corvanta/mod/stock/data/livequote_xml.hpp"
#include "host/clock.hpp"
#include "host/datetime_text.hpp"
#include "host/error.hpp"
#include "host/json.hpp"
#include "host/number.hpp"
#include "host/text.hpp"
#include "host/text_codec.hpp"

namespace corvanta::mod::stock::data::livequote {
namespace {

// The packed word has eight binary digits for the year, so offsets 0 to 255 fit. Offset 256 would
// need a 29th digit, and decode_packed, which reads from the left, would take its first eight
// digits as 128.
constexpr int kLastPackedYear = FIXED_YEAR + 255;
constexpr std::string_view kMinuteCode = "12289";
constexpr std::string_view kDailyCode = "16384";

// Callers cut these fields out of raw numbers, where a four-digit binary month can be 15, a
// six-digit binary minute 63 and a decimal pair 99. They are therefore checked before the
// conversion.
host::Timestamp minute_of(int year, int month, int day, int hour, int minute) {
  host::CivilTime civil{year, month, day, hour, minute, 0, 0};
  host::check_civil_fields(civil);
  return host::Timestamp::from_civil(civil);
}

// A window end as the daily query reads it: a date-time stays, a text is read.
host::Timestamp window_time(const host::Value& end) {
  if (end.is_datetime()) return end.as_datetime();
  if (end.is_str()) return host::read_datetime_text(end.as_str());
  throw host::TypeError("a window end must be a date-time text, not '{}'", host::type_name(end.type()));
}

// Both ends must be texts: _convert_dt packs a text into an integer, but turns an integer into a
// time and refuses a date-time. daily_window, by contrast, accepts date-times too.
std::string packed_window(const host::Value& start, const host::Value& end) {
  return fmt::format("{}({}-{})", kMinuteCode, _convert_dt(start).as_int(), _convert_dt(end).as_int());
}

// Only the dates count here, whatever the time of day: 5 January 2024 15:00 is written 20240105.
std::string daily_window(const host::Value& start, const host::Value& end) {
  return fmt::format("{}({}-{})", kDailyCode, window_time(start).strftime("%Y%m%d"),
                     window_time(end).strftime("%Y%m%d"));
}

// A cell read leniently: no value where the reading fails.
template <class Read>
host::Value lenient(Read read) {
  try {
    return read();
  } catch (const std::exception&) {
    return host::None;
  }
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (binary 10xxxxxx). The two
// bytes C3 A9 count as one, since only the second matches the mask.
size_t text_length(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The seconds since `start` on the process clock.
double elapsed_since(double start) { return host::clock().time() - start; }

// Called after the relay has returned, so a request whose relay throws leaves no end record. A
// reply that is neither bytes nor text is logged with size 0.
void log_end(double start, const host::Value& reply, const std::string& type) {
  // The reply's byte length; the host's own count adds its object overhead (~33 bytes).
  int64_t size = reply.is_bytes() ? static_cast<int64_t>(reply.as_bytes().data.size())
                                  : static_cast<int64_t>(reply.is_str() ? reply.as_str().size() : 0);
  ztquant::system_log().info("get_livequote_end",
                             host::Dict{{"usetime", elapsed_since(start)}, {"size", size}, {"tradeType", type}});
}

// Keeps the row the repair returns, or drops it when the repair refuses it.
std::optional<host::Dict> repaired(const DataFixFn& fix, host::Dict row, const host::Dict* previous) {
  // Without a repair the row passes unchanged. With one, any standard exception counts as a
  // refusal, so a failure inside the repair drops one row silently instead of failing the reply
  // and setting off a retry.
  if (!fix) return row;
  try {
    return fix(std::move(row), previous);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

using TimeReader = host::Value (*)(std::string_view text);

// Reads decimal digits: in 12401050931 the last eight, 01050931, are 5 January 09:31, and the 124
// before them is the year's offset from FIXED_YEAR_OLD.
host::Value stock_minute_time(std::string_view text) { return decode_reply_time(host::py_int(text)); }
host::Value text_time(std::string_view text) { return host::read_datetime_text(text); }
// Daily and minute option replies share this reader, so the length tells the forms apart: the
// eight characters 20240105 are a plain date, and any other length is read as the decimal digits
// of a reply time.
host::Value option_time(std::string_view text) {
  if (text_length(text) == 8) return host::Timestamp::strptime(text, "%Y%m%d");
  return _convert_dt(host::py_int(text));
}

// The fields a repair adds to a row of an XML reply, at most (the option repair's thirteen).
constexpr size_t kRepairRoom = 16;

// The rows of an XML quote reply: every "Record" of every "CodeIndex" of the first
// "DataResult", each through the repair with the row kept before it.
QuoteTable parse_xml_reply(const host::Value& reply, FieldTable fields, FieldTable ids, TimeReader read_time,
                           const DataFixFn& fix) {
  if (!reply.is_bytes()) throw host::TypeError("a quote reply must be bytes, not '{}'", host::type_name(reply.type()));
  const std::string& raw = reply.as_bytes().data;
  // GB2312 keeps ASCII as it is: a reply of ASCII alone, as most are, is its own UTF-8 text.
  const bool ascii = host::is_ascii(raw);
  std::string decoded = ascii ? std::string() : host::decode_text(raw, "gb2312");
  // Refers to one of two strings that both live until the function returns, so an ASCII reply is
  // parsed without a copy.
  const std::string& text = ascii ? raw : decoded;
  const ReplyTree tree(text);
  const ReplyTree::NodeId result = tree.child(tree.root(), "DataResult");
  std::vector<host::Dict> rows;
  // A reply without results is an empty table, not an error, so it is not asked for again.
  if (result == ReplyTree::kNoNode || !tree.has_element_child(result)) return QuoteTable::from_rows(std::move(rows));
  // The row kept before is the last one kept; the first row has an empty one.
  const host::Dict none_before;
  for (ReplyTree::NodeId code = tree.child(result, "CodeIndex"); code != ReplyTree::kNoNode;
       code = tree.next_named(code, "CodeIndex")) {
    const std::optional<std::string_view> code_attr = tree.attribute(code, "Code");
    // Shared by all records of this code; without a "Code" attribute they carry a ticker of no
    // value.
    host::Value ticker = code_attr ? host::Value(std::string(*code_attr)) : host::Value();
    for (ReplyTree::NodeId record = tree.child(code, "Record"); record != ReplyTree::kNoNode;
         record = tree.next_named(record, "Record")) {
      // Room for the repair's fields too, so that the row is not moved as they join it.
      std::vector<host::Dict::Item> items;
      items.reserve(fields.size() + kRepairRoom);
      items.emplace_back("ticker", ticker);
      host::Dict row(std::move(items));
      for (ReplyTree::NodeId item = tree.child(record, "Item"); item != ReplyTree::kNoNode;
           item = tree.next_named(item, "Item")) {
        const std::optional<std::string_view> id_attr = tree.attribute(item, "Id");
        // An item without an id fails the whole reply, as does an id that field_of does not know.
        // Only the reading of a cell's text is lenient.
        if (!id_attr) throw host::ValueError("None is not in list");
        const std::string_view id = *id_attr;
        // Skipped before the lookup, so id 5 needs no entry in the field table and never reaches
        // the repair.
        if (id == "5") continue;
        const ReplyTree::NodeId value = tree.child(item, "Value");
        std::string_view column = field_of(fields, ids, id);
        // A cell without a text is no value; one that does not read is none either.
        const std::optional<std::string_view> cell =
            value == ReplyTree::kNoNode ? std::nullopt : tree.leading_text(value);
        // Id 1 is the bar's time and goes through the caller's reader; every other cell is read as
        // a number. A cell that fails becomes no value, but its column stays in the row.
        row.set(column, !cell ? host::Value() : lenient([&]() -> host::Value {
                  return id == "1" ? read_time(*cell) : host::Value(host::py_float_text(*cell));
                }));
      }
      // A refused row never becomes the previous one: if the first row is dropped, `rows` is still
      // empty and the second gets the empty row as well. The pointer into `rows` holds only during
      // the repair, because the push_back that follows may move the rows.
      std::optional<host::Dict> kept = repaired(fix, std::move(row), rows.empty() ? &none_before : &rows.back());
      if (kept) rows.push_back(std::move(*kept));
    }
  }
  return QuoteTable::from_rows(std::move(rows));
}

// Null means the normal client. Only the address is held, so the relay it points to must outlive
// its use here.
const TessmarRequest* g_relay_override = nullptr;

host::Value client_relay(const host::Dict& kwargs) { return tessmar_request(zentro::utils::zt_api(), kwargs); }

}  // namespace

// The two tables are parallel: the id at place i belongs to the name at place i, and the surplus
// of a longer table is ignored. An unknown id throws rather than giving an empty name, which would
// otherwise become a column.
std::string_view field_of(FieldTable names, FieldTable ids, std::string_view id) {
  size_t pairs = std::min(names.size(), ids.size());
  for (size_t i = 0; i < pairs; ++i)
    if (host::same_short_text(ids[i], id)) return names[i];
  throw host::ValueError("'{}' is not in list", id);
}

// Pairs the tables just as field_of does, so every id asked for can be looked up when the reply
// comes. Ids 1, 2 and 7 give "1,2,7"; an empty table gives an empty text.
std::string joined_ids(FieldTable names, FieldTable ids) {
  std::string out;
  size_t pairs = std::min(names.size(), ids.size());
  for (size_t i = 0; i < pairs; ++i) {
    if (i > 0) out += ',';
    out += ids[i];
  }
  return out;
}

// Lays the fields side by side: minute in the lowest 6 binary digits, then hour 5, day 5, month 4
// and year offset 8. For 5 March 09:31 of FIXED_YEAR + 1 that is 1048576 + 196608 + 10240 + 576 +
// 31 = 1256031. Seconds are dropped, and a year outside the eight digits is refused.
int64_t pack_minute(std::string_view text) {
  host::CivilTime t = host::read_datetime_text(text).civil();
  if (t.year < FIXED_YEAR || t.year > kLastPackedYear)
    throw host::ValueError("year {} has no packed minute word (years {} to {})", t.year, FIXED_YEAR, kLastPackedYear);
  return (int64_t{t.year - FIXED_YEAR} << 20) + (int64_t{t.month} << 16) + (int64_t{t.day} << 11) +
         (int64_t{t.hour} << 6) + t.minute;
}

// The inverse of pack_minute. 1256031 fits in 28 digits, so the shifts are 20, 16, 11, 6 and 0,
// giving year offset 1, month 3, day 5, hour 9 and minute 31.
host::Timestamp decode_packed(int64_t word) {
  if (word < 0) throw host::ValueError("a packed minute word is not negative: {}", word);
  // Read from the left of at least 28 base-2 digits, as the word is laid out.
  int digits = 28;
  while (digits < 64 && (word >> digits) != 0) ++digits;
  auto bits = [&](int from, int width) {
    return static_cast<int>((word >> (digits - from - width)) & ((1 << width) - 1));
  };
  return minute_of(bits(0, 8) + FIXED_YEAR, bits(8, 4), bits(12, 5), bits(17, 5), bits(22, 6));
}

// Takes decimal pairs, unlike decode_packed. The lower bound also refuses negative values, whose
// remainders would be negative fields.
host::Timestamp decode_reply_time(int64_t value) {
  // The decimal digits from the right: MM DD HH MM in pairs, the years before them.
  if (value < 100'000'000) throw host::ValueError("reply time {} has no year digits", value);
  auto pair_at = [value](int64_t scale) { return static_cast<int>(value / scale % 100); };
  const int64_t years = value / 100'000'000;
  // Checked while still 64 bits wide, since the cast to int below could turn a huge number into a
  // plausible year.
  if (years > 9999 - FIXED_YEAR_OLD) throw host::ValueError("year {} is out of range", years + FIXED_YEAR_OLD);
  return minute_of(static_cast<int>(years) + FIXED_YEAR_OLD, pair_at(1'000'000), pair_at(10'000), pair_at(100),
                   pair_at(1));
}

// The argument's type picks the direction: a text becomes a packed word, whatever `binary` says,
// and an integer becomes a time, read as a packed word when `binary` is set and as decimal digits
// otherwise.
host::Value _convert_dt(const host::Value& date_obj, bool binary) {
  if (date_obj.is_str()) return pack_minute(date_obj.as_str());
  if (!date_obj.is_int())
    throw host::TypeError("a quote time must be an integer, not '{}'", host::type_name(date_obj.type()));
  return binary ? decode_packed(date_obj.as_int()) : decode_reply_time(date_obj.as_int());
}

bool is_valid_future_date(host::Timestamp now) {
  int weekday = now.weekday();
  int minute = now.minute();
  int hour = now.hour();
  bool session_hour = hour == 9 || hour == 10 || hour == 13 || hour == 14 || hour >= 21;
  if (weekday <= 5 && session_hour) return true;
  return (hour == 11 || hour == 15) && minute <= 30;
}

bool is_valid_stock_date(host::Timestamp now) {
  int weekday = now.weekday();
  int minute = now.minute();
  int hour = now.hour();
  if (weekday <= 5 && (hour == 10 || hour == 13 || hour == 14)) return true;
  return ((hour == 11 || hour == 15) && minute <= 30) || (hour == 9 && minute >= 30);
}

// Columns are the union of the rows' keys in order of first appearance. Rows {a, b} and {a, c}
// give a, b, c: in the second row c does not match b at place 1, is not found by the full search,
// and is appended. Rows themselves are not filled up, so they may lack some columns.
QuoteTable QuoteTable::from_rows(std::vector<host::Dict> rows) {
  QuoteTable table;
  for (const host::Dict& row : rows) {
    size_t place = 0;
    for (const auto& [key, value] : row) {
      // The rows of a reply mostly hold their keys in one order: the column at the key's
      // place is looked at first.
      const bool in_place = place < table.columns.size() && host::same_short_text(table.columns[place], key);
      ++place;
      if (in_place) continue;
      if (std::find(table.columns.begin(), table.columns.end(), key) == table.columns.end())
        table.columns.push_back(key);
    }
  }
  table.rows = std::move(rows);
  return table;
}

// A column the row lacks reads as no value, the same as a cell stored without one; a row number
// out of range throws.
host::Value QuoteTable::cell(size_t row, std::string_view column) const {
  const host::Value* value = rows.at(row).find(column);
  return value ? *value : host::Value();
}

// The client's reply can hold a value or a table; only the value form can be parsed as a quote.
host::Value tessmar_request(const zentro::utils::APIClient& client, const host::Dict& kwargs) {
  zentro::utils::Reply reply = client.call("tessmar_request", kwargs);
  if (auto* value = std::get_if<host::Value>(&reply)) return std::move(*value);
  throw host::TypeError("a quote reply must be bytes or text, not 'DataFrame'");
}

// Requests ask for the relay in their constructor, so an override must be in place before the
// request is made.
const TessmarRequest& quote_relay() {
  static const TessmarRequest client = client_relay;
  return g_relay_override ? *g_relay_override : client;
}

QuoteRelayOverride::QuoteRelayOverride(const TessmarRequest& relay) : scope_(g_relay_override, &relay) {}

// With the market the code reads "market(symbol)". If the instrument lacks either attribute it
// needs, the order book id up to its first dot serves instead, so "ABC.X" gives "ABC" and an id
// without a dot stays whole. Errors of any other kind pass through.
host::Value trans_zentro_code(const Instrument& instrument, bool with_market) {
  try {
    const host::Value& symbol = instrument.attribute("symbol_hq");
    if (!with_market) return symbol;
    const host::Value& market = instrument.attribute("market_hq");
    return fmt::format("{}({})", market.py_str(), symbol.py_str());
  } catch (const host::Error& error) {
    if (error.kind() != host::ErrorKind::AttributeError) throw;
  }
  const std::string& id = instrument.order_book_id();
  return id.substr(0, id.find('.'));
}

// The parameter has been moved from by the time the symbol is read, so it is read through the
// member. This needs `instrument_` to be declared before `symbol_`, as members are initialised in
// declaration order.
BaseDataRequest::BaseDataRequest(InstrumentPtr instrument, host::Dict extra_params, DataFixFn data_fix_fn)
    : extra_params_(std::move(extra_params)),
      instrument_(std::move(instrument)),
      symbol_(instrument_->order_book_id()),
      data_fix_fn_(std::move(data_fix_fn)),
      zt_api_(quote_relay()) {}

QuoteTable BaseDataRequest::handle_daily() { throw host::NotImplementedError(""); }
QuoteTable BaseDataRequest::handle_minute() { throw host::NotImplementedError(""); }

// The parenthesis shows which form trans_zentro_code produced: "market(symbol)" goes under
// "codelist", the bare fallback code under "code".
host::Dict BaseDataRequest::query_head() const {
  bool with_market = symbol_.is_str() && symbol_.as_str().find('(') != std::string::npos;
  return host::Dict{{"method", "quote"}, {with_market ? "codelist" : "code", symbol_}};
}

host::Value BaseDataRequest::relay(std::string_view service, std::string_view url, host::Dict data) const {
  return zt_api_(host::Dict{{"service", service}, {"url", url}, {"data", std::move(data)}});
}

StockBaseDataRequest::StockBaseDataRequest(InstrumentPtr instrument, host::Dict extra_params, DataFixFn data_fix_fn)
    : BaseDataRequest(std::move(instrument), std::move(extra_params), std::move(data_fix_fn)) {
  type_ = "stock";
  // Replaces the order book id the base constructor set. The member is used because the parameter
  // was moved into the base.
  symbol_ = trans_zentro_code(*instrument_, true);
}

// Serves both frequencies, with the same fields and service: "m" asks for a packed minute window
// and reads times as decimal digits, any other text asks for a window of days and reads times as
// date texts.
QuoteTable StockBaseDataRequest::handle_minute(std::string_view freq) {
  bool minute = freq == "m";
  host::Dict query = query_head();
  query.set("datetime", minute ? packed_window(start_date_, end_dates_) : daily_window(start_date_, end_dates_));
  query.set("datatype", joined_ids(STOCK_FIELDS_REMOTE, STOCK_FIELDS_REMOTE_ID));
  double start = host::clock().time();
  host::Value reply = relay("quotation-level2.quota", "varnel", std::move(query));
  log_end(start, reply, type_);
  return parse_xml_reply(reply, STOCK_FIELDS_REMOTE, STOCK_FIELDS_REMOTE_ID, minute ? stock_minute_time : text_time,
                         data_fix_fn_);
}

FutureBaseDataRequest::FutureBaseDataRequest(InstrumentPtr instrument, host::Dict extra_params, DataFixFn data_fix_fn)
    : BaseDataRequest(std::move(instrument), std::move(extra_params), std::move(data_fix_fn)) {
  symbol_ = trans_zentro_code(*instrument_, true);
  type_ = "futures";
}

// The ids asked for must come from the same tables tessmar_quota picks for "m", or the lookup of a
// returned id there would throw or name the wrong column. The same holds for handle_daily and "d".
QuoteTable FutureBaseDataRequest::handle_minute() {
  host::Dict query = query_head();
  query.set("datetime", packed_window(start_date_, end_dates_));
  query.set("datatype", joined_ids(FUTURE_FIELDS_REMOTE, FUTURE_FIELDS_ID));
  return tessmar_quota("m", std::move(query));
}

QuoteTable FutureBaseDataRequest::handle_daily() {
  host::Dict query = query_head();
  query.set("datetime", daily_window(start_date_, end_dates_));
  query.set("datatype", joined_ids(FUTURE_DAILY_REMOTE, FUTURE_DAILY_REMOTE_ID));
  return tessmar_quota("d", std::move(query));
}

namespace {

// Looks in the fields directly, so an instrument without a market is simply not of this kind,
// where trans_zentro_code has to catch an error.
bool is_ugff(const Instrument& instrument) {
  const host::Value* market = instrument.fields().find("market_hq");
  return market && market->is_str() && market->as_str() == "UGFF";
}

// The JSON reply of a futures service, refused unless its "error" is null.
host::Value checked_futures_reply(const host::Value& reply) {
  // A service can report failure inside a well-formed reply, so the "error" entry is checked
  // before anyone reads the bars. A missing entry is refused like a filled one; the exception then
  // reaches the retry loop in request_data.
  if (!reply.is_str() && !reply.is_bytes())
    throw host::TypeError("a futures quote reply must be JSON text, not '{}'", host::type_name(reply.type()));
  host::Value parsed = host::json_loads(reply.is_str() ? reply.as_str() : reply.as_bytes().data);
  if (!parsed.is_dict()) throw host::ValueError("futures quote reply is not a JSON object");
  const host::Value* error = parsed.as_dict().find("error");
  if (!error) throw host::ValueError("futures quote reply has no \"error\"");
  if (!error->is_none()) throw host::APIException("futures quote service error: {}", error->py_str());
  return parsed;
}

}  // namespace

QuoteTable FutureBaseDataRequest::tessmar_quota(std::string_view freq, host::Dict params) {
  bool minute = freq == "m";
  FieldTable names = minute ? FieldTable(FUTURE_FIELDS_REMOTE) : FieldTable(FUTURE_DAILY_REMOTE);
  FieldTable ids = minute ? FieldTable(FUTURE_FIELDS_ID) : FieldTable(FUTURE_DAILY_REMOTE_ID);
  // Only the minute bars of a UGFF instrument carry packed words as times; its daily bars, and
  // both kinds from the other service, carry date texts.
  bool packed = minute && is_ugff(*instrument_);
  std::string_view service = is_ugff(*instrument_) ? "vrxhq-serv-ugf" : "cnfutures.quota";
  const host::Value reply = checked_futures_reply(relay(service, "quote", std::move(params)));
  // Only the first entry of "data" is read, and its ticker is given to every row.
  const host::Value& first = reply.at("result").at("data").at(int64_t{0});
  const host::Value& ticker = first.at("4");
  std::vector<host::Dict> rows;
  for (const host::Value& record : first.at("table").as_list()) {
    host::Dict row{{"ticker", ticker}};
    for (const auto& item : record.as_dict()) {
      const std::string& id = item.first;
      const host::Value& cell = item.second;
      if (id == "5") continue;
      std::string_view column = field_of(names, ids, id);
      // The lookup stands outside the lenient reading: an unknown id fails the whole reply, while
      // an unreadable cell only loses its value. A packed time must be an integer cell, such as
      // 1256031 for 5 March 09:31.
      row.set(column, lenient([&]() -> host::Value {
                if (id != "1") return host::py_float(cell);
                return packed ? _convert_dt(cell, true) : text_time(cell.py_str());
              }));
    }
    // No previous row is passed here, so a futures repair must accept null, whereas the XML parser
    // passes an empty row at the start.
    std::optional<host::Dict> kept = repaired(data_fix_fn_, std::move(row), nullptr);
    if (kept) rows.push_back(std::move(*kept));
  }
  return QuoteTable::from_rows(std::move(rows));
}

// The market code goes into its own member, so `symbol_` keeps the order book id. The base is
// built first, which makes `instrument_` ready for the lookup.
OptionBaseDataRequest::OptionBaseDataRequest(InstrumentPtr instrument, host::Dict extra_params, DataFixFn data_fix_fn)
    : BaseDataRequest(std::move(instrument), std::move(extra_params), std::move(data_fix_fn)),
      symbol_hq_(trans_zentro_code(*instrument_, true)) {
  type_ = "option";
}

// Any other frequency gives an empty query instead of an error, so a caller must check for it.
host::Dict OptionBaseDataRequest::gen_params(std::string_view fre_type) const {
  if (fre_type != "minute" && fre_type != "daily") return {};
  std::string window =
      fre_type == "minute" ? packed_window(start_date_, end_dates_) : daily_window(start_date_, end_dates_);
  return host::Dict{{"method", "quote"},
                    {"codelist", symbol_hq_},
                    {"datetime", window},
                    {"datatype", joined_ids(OPTION_FIELDS_REMOTE, OPTION_FIELDS_REMOTE_ID)}};
}

QuoteTable OptionBaseDataRequest::base(host::Dict params) {
  double start = host::clock().time();
  host::Value reply = relay("serv-shoptions.quota", "varnel", std::move(params));
  log_end(start, reply, "option");
  return parse_result(reply);
}

QuoteTable OptionBaseDataRequest::parse_result(const host::Value& return_data) const {
  // One field table and one time reader serve minute and daily replies alike, as option_time tells
  // them apart by length.
  return parse_xml_reply(return_data, OPTION_FIELDS_REMOTE, OPTION_FIELDS_REMOTE_ID, option_time, data_fix_fn_);
}

LiveQuote::LiveQuote(ztquant::Logger& logger, BaseDataRequest& request) : logger_(logger), request_(request) {}

QuoteTable LiveQuote::get_livequote(host::Timestamp start, host::Timestamp end, std::string_view date_type) {
  host::CivilTime fitted = end.civil();
  // A minute window ending at midnight means the whole of that day: an end of 5 January 00:00
  // becomes 23:59, where it would otherwise stop before the day's first bar. Daily ends go the
  // other way, to 00:00. The start is left as given.
  if (date_type == "minute" && fitted.hour == 0 && fitted.minute == 0) {
    fitted.hour = 23;
    fitted.minute = 59;
  } else if (date_type == "daily") {
    fitted.hour = 0;
    fitted.minute = 0;
  }
  std::string start_text = start.strftime("%Y%m%d%H%M%S");
  std::string end_text = host::Timestamp::from_civil(fitted).strftime("%Y%m%d%H%M%S");
  host::Dict extra{{"freType", date_type},        {"tradeType", request_.type()}, {"getDataWay", "http"},
                   {"symbol", request_.symbol()}, {"start", start_text},          {"end", end_text}};
  // The ends are stored as texts because packed_window can pack nothing else.
  request_.set_start(start_text);
  request_.set_end(end_text);
  logger_.info("get_data_real_start", extra);
  QuoteTable table = request_data(date_type);
  if (table.empty()) return {};
  return table;
}

// Tries three times in a row without a pause. Every failure is logged, the last included, with
// "times" running from 1 to 3, and the third is rethrown unchanged. An unknown type takes the same
// path, so it too fails only after three warnings.
QuoteTable LiveQuote::request_data(std::string_view type) {
  for (int attempt = 0;; ++attempt) {
    try {
      if (type == "daily") return request_daily_data();
      if (type == "minute") return request_minute_data();
      throw host::NotImplementedError("");
    } catch (const std::exception& error) {
      logger_.warn(
          "get_livequote_retry",
          host::Dict{{"times", attempt + 1}, {"reason", std::string(error.what())}, {"tradeType", request_.type()}});
      if (attempt == 2) throw;
    }
  }
}

// Stock requests have no cached data, which is told before the cache is looked for. For the other
// types a missing cache is an error, not a miss.
std::optional<QuoteTable> LiveQuote::get_cache_data(const std::string& key) const {
  if (request_.type() == "stock") return std::nullopt;
  if (!cache_support_) throw host::no_attribute("NoneType", "load");
  return cache_support_->load(key);
}

// An empty table is never stored, so a window without bars yet is not remembered as empty. This is
// checked first, so such a table needs no cache at all.
void LiveQuote::set_cache_data(const std::string& key, const QuoteTable& data) const {
  if (data.rows.empty()) return;
  if (!cache_support_) throw host::no_attribute("NoneType", "store");
  cache_support_->store(key, data);
}

// Every record gets every column, in the table's order, so all have the same keys. A cell the row
// lacks becomes NaN, while one present without a value stays so. A "trade_date" of 5 January 2024
// 09:31 is written 20240105093100.
std::string LiveQuote::transfer_data(const QuoteTable& raw_data) {
  host::List records;
  for (size_t i = 0; i < raw_data.rows.size(); ++i) {
    host::Dict record;
    for (const std::string& column : raw_data.columns) {
      const host::Value* value = raw_data.rows[i].find(column);
      if (!value) {
        // A cell the row lacks is the table's missing number.
        record.set(column, std::numeric_limits<double>::quiet_NaN());
      } else if (column == "trade_date" && value->is_datetime()) {
        record.set(column, value->as_datetime().strftime("%Y%m%d%H%M%S"));
      } else {
        record.set(column, *value);
      }
    }
    records.emplace_back(std::move(record));
  }
  return host::json_dumps(host::Value(std::move(records)));
}

}  // namespace corvanta::mod::stock::data::livequote
