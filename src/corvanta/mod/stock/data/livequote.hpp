// The live quote requests: one request per instrument and fetch asks the platform's quote
// services (through the service client's relay request) for the minute or daily quotes
// of a window, reads the XML or JSON reply into rows and hands each row to its caller's
// repair; `LiveQuote` runs a request over a window with three attempts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta/mod/stock/model.hpp"
#include "corvanta/mod/zentro/utils/ztrpc.hpp"
#include "host/scoped_override.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::mod::stock::data::livequote {

using model::Instrument;
using model::InstrumentPtr;

// Year base of the packed minute word, and of the decimal reply time.
inline constexpr int FIXED_YEAR = 1900;
inline constexpr int FIXED_YEAR_OLD = 1990;

// Column names and the quote services' item ids that carry them, paired by position.
using FieldTable = std::span<const std::string_view>;
inline constexpr std::array<std::string_view, 8> STOCK_FIELDS_REMOTE{"ticker", "trade_date", "open",   "high",
                                                                     "low",    "close",      "volume", "turnover"};
inline constexpr std::array<std::string_view, 8> STOCK_FIELDS_REMOTE_ID{"5", "1", "7", "8", "9", "11", "13", "19"};
inline constexpr std::array<std::string_view, 11> FUTURE_FIELDS_REMOTE{
    "trade_date", "open",     "high",    "low",      "close",        "volume",
    "turnover",   "out_size", "in_size", "deal_cnt", "open_interest"};
inline constexpr std::array<std::string_view, 11> FUTURE_FIELDS_ID{"1",  "7",  "8",  "9",  "11", "13",
                                                                   "19", "14", "15", "18", "65"};
inline constexpr std::array<std::string_view, 10> FUTURE_DAILY_REMOTE{
    "trade_date", "open", "high", "low", "close", "volume", "turnover", "open_interest", "settle", "avg_price"};
inline constexpr std::array<std::string_view, 10> FUTURE_DAILY_REMOTE_ID{"1",  "7",  "8",  "9",  "11",
                                                                         "13", "19", "65", "72", "54"};
inline constexpr std::array<std::string_view, 9> OPTION_FIELDS_REMOTE{
    "trade_date", "open", "high", "low", "close", "volume", "volume_num", "turnover", "settle"};
inline constexpr std::array<std::string_view, 9> OPTION_FIELDS_REMOTE_ID{"1",  "7",  "8",  "9", "11",
                                                                         "13", "18", "19", "72"};

// The column of an item id: the name at the id's first position; a ValueError
// "'<id>' is not in list" for an id the table lacks.
std::string_view field_of(FieldTable names, FieldTable ids, std::string_view id);
// The ids of a table joined by ",", as a query's "datatype".
std::string joined_ids(FieldTable names, FieldTable ids);

// The date-time codec. A window text packs into the word of its minute; a year before
// 1900 or after 2155 has no word and is a ValueError.
int64_t pack_minute(std::string_view text);
// The minute of a packed word; a ValueError for fields that make no date-time.
host::Timestamp decode_packed(int64_t word);
// The minute of a decimal reply time (years since 1990, MMDD, HHMM); a ValueError for
// fewer than nine digits or fields that make no date-time.
host::Timestamp decode_reply_time(int64_t value);
// A text packs; any other value decodes as a packed word when `binary` is set, else as a
// decimal reply time.
host::Value _convert_dt(const host::Value& date_obj, bool binary = false);

// Whether `now` lies in the trading windows of futures, and of stocks.
bool is_valid_future_date(host::Timestamp now);
bool is_valid_stock_date(host::Timestamp now);

// The rows a request kept, with the columns in their order of first occurrence.
struct QuoteTable {
  std::vector<std::string> columns;
  std::vector<host::Dict> rows;

  static QuoteTable from_rows(std::vector<host::Dict> rows);
  // No rows, or no columns.
  bool empty() const { return rows.empty() || columns.empty(); }
  // The row's value in `column`, none where the row lacks it.
  host::Value cell(size_t row, std::string_view column) const;
};

// The caller's repair of a row just read: it returns the row to keep, or refuses the row
// by raising. Stock and option requests pass the row kept before (an empty map for the
// first); futures requests pass no previous row (null).
using DataFixFn = std::function<host::Dict(host::Dict row, const host::Dict* last_symbol_dict)>;

// The relay request of the platform service client, called with "service", "url" and
// "data"; it gives the quote service's raw reply (bytes of XML, or JSON text).
using TessmarRequest = std::function<host::Value(const host::Dict& kwargs)>;
// `client.tessmar_request(**kwargs)`: the reply's payload; a table reply is a TypeError.
host::Value tessmar_request(const zentro::utils::APIClient& client, const host::Dict& kwargs);
// The relay the requests take at construction: the process client's `tessmar_request`
// unless a QuoteRelayOverride is in force.
const TessmarRequest& quote_relay();

class QuoteRelayOverride {
 public:
  explicit QuoteRelayOverride(const TessmarRequest& relay);

 private:
  host::ScopedOverride<const TessmarRequest> scope_;
};

// The quote code of an instrument: "market_hq(symbol_hq)" with the market, the symbol code
// alone without; the code part of the order book id when either field is missing.
host::Value trans_zentro_code(const Instrument& instrument, bool with_market = false);

// The frame of the requests: the instrument, the caller's repair and the window.
class BaseDataRequest {
 public:
  explicit BaseDataRequest(InstrumentPtr instrument, host::Dict extra_params = {}, DataFixFn data_fix_fn = {});
  virtual ~BaseDataRequest() = default;

  void set_start(host::Value start) { start_date_ = std::move(start); }
  void set_end(host::Value end) { end_dates_ = std::move(end); }
  // The two fetches; the frame has neither (a NotImplementedError without message).
  virtual QuoteTable handle_daily();
  virtual QuoteTable handle_minute();

  const host::Dict& extra_params() const { return extra_params_; }
  const Instrument& instrument() const { return *instrument_; }
  const host::Value& symbol() const { return symbol_; }
  const DataFixFn& data_fix_fn() const { return data_fix_fn_; }
  const host::Value& start_date() const { return start_date_; }
  const host::Value& end_dates() const { return end_dates_; }
  const std::string& type() const { return type_; }

 protected:
  // The query map's opening: "method", then the code under "codelist" or "code".
  host::Dict query_head() const;
  host::Value relay(std::string_view service, std::string_view url, host::Dict data) const;

  host::Dict extra_params_;
  InstrumentPtr instrument_;
  host::Value symbol_;
  DataFixFn data_fix_fn_;
  host::Value start_date_;
  host::Value end_dates_;
  std::string type_ = "default";
  TessmarRequest zt_api_;
};

class StockBaseDataRequest : public BaseDataRequest {
 public:
  explicit StockBaseDataRequest(InstrumentPtr instrument, host::Dict extra_params = {}, DataFixFn data_fix_fn = {});

  QuoteTable handle_daily() override { return handle_minute("d"); }
  QuoteTable handle_minute() override { return handle_minute("m"); }
  // "m" asks for minutes, any other text for days.
  QuoteTable handle_minute(std::string_view freq);
};

class FutureBaseDataRequest : public BaseDataRequest {
 public:
  explicit FutureBaseDataRequest(InstrumentPtr instrument, host::Dict extra_params = {}, DataFixFn data_fix_fn = {});

  QuoteTable handle_daily() override;
  QuoteTable handle_minute() override;
  // Sends the query and reads the reply; "m" reads minutes, any other text days. A relay
  // failure, a reply that is not a JSON object, and one whose "error" is missing or not
  // null raise, so that the fetcher retries and the caller records the outage.
  QuoteTable tessmar_quota(std::string_view freq, host::Dict params);
};

class OptionBaseDataRequest : public BaseDataRequest {
 public:
  explicit OptionBaseDataRequest(InstrumentPtr instrument, host::Dict extra_params = {}, DataFixFn data_fix_fn = {});

  const host::Value& symbol_hq() const { return symbol_hq_; }
  // The query of "minute" or "daily"; an empty map for any other kind.
  host::Dict gen_params(std::string_view fre_type) const;
  // Sends the query, logs "get_livequote_end" and reads the reply.
  QuoteTable base(host::Dict params);
  QuoteTable parse_result(const host::Value& return_data) const;
  QuoteTable handle_daily() override { return base(gen_params("daily")); }
  QuoteTable handle_minute() override { return base(gen_params("minute")); }

 private:
  host::Value symbol_hq_;
};

// A cache store attached from outside; nothing in the system attaches one.
class QuoteCacheStore {
 public:
  virtual ~QuoteCacheStore() = default;
  virtual std::optional<QuoteTable> load(const std::string& key) = 0;
  virtual void store(const std::string& key, const QuoteTable& data) = 0;
};

// Runs one request over a window: fits the end to the frequency, logs the start and
// makes up to three attempts, without a pause between them.
class LiveQuote {
 public:
  LiveQuote(ztquant::Logger& logger, BaseDataRequest& request);

  // `date_type` "minute" or "daily"; the third failure's error reaches the caller.
  QuoteTable get_livequote(host::Timestamp start, host::Timestamp end, std::string_view date_type);
  QuoteTable request_data(std::string_view type);
  QuoteTable request_daily_data() { return request_.handle_daily(); }
  QuoteTable request_minute_data() { return request_.handle_minute(); }

  const std::string& key_format() const { return key_format_; }
  void set_cache_support(QuoteCacheStore* store) { cache_support_ = store; }
  std::optional<QuoteTable> get_cache_data(const std::string& key) const;
  void set_cache_data(const std::string& key, const QuoteTable& data) const;
  // The cache form: JSON of one object per row, "trade_date" as "%Y%m%d%H%M%S" text.
  static std::string transfer_data(const QuoteTable& raw_data);

 private:
  ztquant::Logger& logger_;
  BaseDataRequest& request_;
  std::string key_format_ = "real_{date_type}_{symbol}";
  QuoteCacheStore* cache_support_ = nullptr;
};

}  // namespace corvanta::mod::stock::data::livequote
