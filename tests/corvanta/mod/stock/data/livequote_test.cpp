/*
 * Checks how live quotes for stocks, futures and options are asked for and read back: field
 * tables, packed and decimal times, query maps, reply readers and the retrying fetcher. The table
 * and codec tests call plain functions, while LiveQuoteTest installs a scripted relay, a manual
 * clock and a capturing log sink around each test. A test fills the relay's replies before its
 * request runs, then looks at the table, the recorded calls or the log. Maps are mostly compared
 * as printed text, so key order and number types count too. The last fixture swaps the script for
 * the real client and a loopback server.
 */
#include "corvanta/mod/stock/data/livequote.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/zentro/setting.hpp"
#include "host/clock.hpp"
#include "host/error.hpp"
#include "host/pickle.hpp"
#include "support/expect_error.hpp"
#include "support/fake_http_server.hpp"
#include "support/tagged_value.hpp"
#include "ztquant/logger.hpp"

namespace {

namespace fs = std::filesystem;
namespace lq = corvanta::mod::stock::data::livequote;
using corvanta::mod::stock::model::Instrument;
using corvanta::mod::stock::model::InstrumentPtr;
using host::Dict;
using host::ErrorKind;
using host::Timestamp;
using host::Value;
using test_support::expect_error;
using test_support::load_json_fixture;
using test_support::read_fixture;
using test_support::tagged_value;

InstrumentPtr instrument(Dict fields) { return std::make_shared<const Instrument>(std::move(fields)); }
// Carries both market_hq and symbol_hq, so its quote code is "SZ(000001)". Several tests expect
// that exact text in queries, log records and the cache key.
InstrumentPtr stock() {
  return instrument({{"order_book_id", "000001.SZ"}, {"type", "stock"}, {"market_hq", "SZ"}, {"symbol_hq", "000001"}});
}
// The market decides which service a futures request goes to: "UGFF" is sent to vrxhq-serv-ugf and
// "CFE" to cnfutures.quota, so tests pass it in to pick the path.
InstrumentPtr future(const std::string& market) {
  return instrument(
      {{"order_book_id", "IF2301.CCFX"}, {"type", "futures"}, {"market_hq", market}, {"symbol_hq", "IF2301"}});
}
InstrumentPtr option() {
  return instrument(
      {{"order_book_id", "10004567.XSHG"}, {"type", "Option"}, {"market_hq", "SHO"}, {"symbol_hq", "10004567"}});
}

// The relay in-process: records each call and answers from a script of payloads and errors.
struct FakeRelay {
  std::vector<Dict> calls;
  std::vector<Value> replies;  // a text "!raise" raises an APIException instead
  // Replacing replies does not rewind this index, so a test that loads a script of several entries
  // must set it back to 0 itself.
  size_t next = 0;

  lq::TessmarRequest fn() {
    // The closure holds a pointer to this object, so the relay must outlive the returned function
    // and must not be moved elsewhere while it is in use.
    return [this](const Dict& kwargs) {
      // Recorded before the script is consulted, so a call that ends in an exception is counted as
      // well.
      calls.push_back(kwargs);
      // When the script runs out, its last entry repeats: with two entries, calls one, two and
      // three get entries 0, 1 and 1. The list must not be empty, because size() - 1 would wrap
      // around and at() would then throw std::out_of_range.
      Value reply = replies.at(std::min(next++, replies.size() - 1));
      if (reply.is_str() && reply.as_str() == "!raise") throw host::APIException("relay down");
      return reply;
    };
  }
};

Value payload(const std::string& name) {
  std::string raw = read_fixture("livequote/" + name + ".payload");
  // The fixture's name picks the type of the reply. rfind with position 0 can match only at the
  // start, so names beginning with "futures" give text and the others give raw bytes, as the two
  // kinds of reader expect.
  if (name.rfind("futures", 0) == 0) return raw;
  return host::Bytes{raw};
}

// The JSON rows hold tagged values, which tagged_value turns back into host values such as
// timestamps, so they can be compared with the rows a request builds.
std::vector<Dict> expected_rows(const std::string& name) {
  auto index = load_json_fixture("livequote/quotes.json");
  std::vector<Dict> rows;
  for (const auto& row : index[name]["rows"]) rows.push_back(tagged_value(row).as_dict());
  return rows;
}

class LiveQuoteTest : public ::testing::Test {
 protected:
  LiveQuoteTest() { ztquant::set_log_sink(sink_); }
  ~LiveQuoteTest() override { ztquant::reset_loggers(); }

  std::vector<std::string> messages() const { return sink_->messages(); }

  // Time stands still unless a test advances it, which makes logged durations exact.
  host::ManualClock clock_{Timestamp::of(2023, 1, 5, 9, 32)};
  host::ClockOverride use_clock_{clock_};
  // Declaration order matters from here on: the relay is built first, then the function that
  // points at it, then the override that installs the function. Destruction runs the other way, so
  // the override is gone before the function and the relay are.
  FakeRelay relay_;
  lq::TessmarRequest relay_fn_ = relay_.fn();
  lq::QuoteRelayOverride use_relay_{relay_fn_};
  std::shared_ptr<ztquant::CapturingSink> sink_ = std::make_shared<ztquant::CapturingSink>();
};

// Ids and field names live in parallel lists matched by position, so adding or moving an entry in
// one list calls for the same change in the other. The joined text is what a query sends as its
// datatype, which makes the order part of the contract.
TEST(LiveQuoteTables, PairItemIdsWithTheirFields) {
  EXPECT_EQ(lq::joined_ids(lq::STOCK_FIELDS_REMOTE, lq::STOCK_FIELDS_REMOTE_ID), "5,1,7,8,9,11,13,19");
  EXPECT_EQ(lq::joined_ids(lq::FUTURE_FIELDS_REMOTE, lq::FUTURE_FIELDS_ID), "1,7,8,9,11,13,19,14,15,18,65");
  EXPECT_EQ(lq::joined_ids(lq::FUTURE_DAILY_REMOTE, lq::FUTURE_DAILY_REMOTE_ID), "1,7,8,9,11,13,19,65,72,54");
  EXPECT_EQ(lq::joined_ids(lq::OPTION_FIELDS_REMOTE, lq::OPTION_FIELDS_REMOTE_ID), "1,7,8,9,11,13,18,19,72");
  // The same id can name different fields: 18 is deal_cnt for futures and volume_num for options.
  // A lookup must therefore use the pair of lists that belongs to the request's kind.
  EXPECT_EQ(lq::field_of(lq::FUTURE_FIELDS_REMOTE, lq::FUTURE_FIELDS_ID, "18"), "deal_cnt");
  EXPECT_EQ(lq::field_of(lq::OPTION_FIELDS_REMOTE, lq::OPTION_FIELDS_REMOTE_ID, "18"), "volume_num");
  EXPECT_EQ(lq::field_of(lq::FUTURE_FIELDS_REMOTE, lq::FUTURE_FIELDS_ID, "65"), "open_interest");
  EXPECT_EQ(lq::field_of(lq::FUTURE_DAILY_REMOTE, lq::FUTURE_DAILY_REMOTE_ID, "65"), "open_interest");
  // Stocks have no item 65, and the lookup reports that as a ValueError instead of returning an
  // empty name.
  expect_error([] { lq::field_of(lq::STOCK_FIELDS_REMOTE, lq::STOCK_FIELDS_REMOTE_ID, "65"); }, ErrorKind::ValueError,
               "'65' is not in list");
}

// Two integer forms of a time are in play. The packed word used in queries holds year minus 1900
// from bit 20, month from bit 16, day from bit 11, hour from bit 6 and minute in the lowest six
// bits. Replies carry decimal digits instead, and the binary flag tells _convert_dt which form an
// integer has.
TEST(LiveQuoteCodec, PacksAndDecodesTheGeneratedMinutes) {
  auto codec = load_json_fixture("livequote/codec.json");
  for (const auto& c : codec["packed"]) {
    std::string text = c["text"].get<std::string>();
    int64_t word = c["word"].get<int64_t>();
    EXPECT_EQ(lq::pack_minute(text), word) << text;
    // The round trip can only match for texts whose seconds are 00, since packing drops the
    // seconds; new fixture entries have to keep to that.
    EXPECT_EQ(lq::decode_packed(word), Timestamp::strptime(text, "%Y%m%d%H%M%S")) << text;
    EXPECT_EQ(lq::_convert_dt(Value(text), true), Value(word)) << "a text packs whatever binary says";
  }
  for (const auto& c : codec["replies"]) {
    Value time = tagged_value(c["time"]);
    // Read as 64 bits because a decimal time such as 3301050931 is larger than a signed 32-bit
    // integer can hold.
    EXPECT_EQ(lq::decode_reply_time(c["value"].get<int64_t>()), time.as_datetime());
    EXPECT_EQ(lq::_convert_dt(Value(c["value"].get<int64_t>())), time);
  }
  // Seconds are cut off, not rounded, and a bare date counts as midnight.
  EXPECT_EQ(lq::pack_minute("20230105093059"), lq::pack_minute("20230105093000"));
  EXPECT_EQ(lq::pack_minute("20230105"), lq::pack_minute("20230105000000"));
  // Worked through: 123 << 20 is 128974848, 1 << 16 adds 65536, 5 << 11 adds 10240, 9 << 6 adds
  // 576 and the minute adds 30, which gives 129051230.
  EXPECT_EQ(lq::pack_minute("20230105093000"), 129051230);
  EXPECT_EQ(lq::_convert_dt(Value(int64_t{129051230}), true), Value(Timestamp::of(2023, 1, 5, 9, 30)));
}

TEST(LiveQuoteCodec, RefusesWhatHasNoMinute) {
  // The out-of-range packed words still fit their bit fields: four bits hold month 13, five hold
  // hour 24 and six hold minute 60. The decoder therefore has to check the calendar ranges itself.
  // The year limits follow from eight bits counted from 1900, whose largest value is 2155.
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"a text that is no date-time", [] { lq::pack_minute("yesterday"); }},
      {"a year before 1900", [] { lq::pack_minute("18991231235900"); }},
      {"a year after 2155", [] { lq::pack_minute("21560101000000"); }},
      {"month 13", [] { lq::decode_packed((123 << 20) + (13 << 16) + (5 << 11)); }},
      {"day 0", [] { lq::decode_packed((123 << 20) + (1 << 16)); }},
      {"hour 24", [] { lq::decode_packed((123 << 20) + (1 << 16) + (5 << 11) + (24 << 6)); }},
      {"minute 60", [] { lq::decode_packed((123 << 20) + (1 << 16) + (5 << 11) + 60); }},
      {"five decimal digits", [] { lq::decode_reply_time(12345); }},
      {"eight decimal digits", [] { lq::decode_reply_time(1050930); }},
      {"decimal month 13", [] { lq::decode_reply_time(3313050930); }},
      {"decimal minute 60", [] { lq::decode_reply_time(3301050960); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_error(c.call, ErrorKind::ValueError);
  }
  // A float is neither a text nor an integer, so it fails as a wrong type and not as a bad value.
  expect_error([] { lq::_convert_dt(Value(1.5)); }, ErrorKind::TypeError);
}

TEST(LiveQuoteCodec, TradingTimeChecksFollowTheGeneratedTables) {
  auto codec = load_json_fixture("livequote/codec.json");
  for (const auto& c : codec["checks"]) {
    Timestamp t = Timestamp::strptime(c["time"].get<std::string>(), "%Y%m%d%H%M%S");
    EXPECT_EQ(lq::is_valid_future_date(t), c["future"].get<bool>()) << t.py_str();
    EXPECT_EQ(lq::is_valid_stock_date(t), c["stock"].get<bool>()) << t.py_str();
  }
  // Seconds play no part: 11:30:59 is still minute 30.
  EXPECT_TRUE(lq::is_valid_stock_date(Timestamp::of(2023, 1, 4, 11, 30, 59)));
}

TEST(LiveQuoteFrame, QuoteCodesAndDefaults) {
  // With both keys present, with_market chooses between "UGFF(IF2301)" and the bare symbol, and a
  // bare symbol keeps its type, so the integer 1 stays an integer. When symbol_hq is missing, the
  // code comes from order_book_id without its suffix: "000001.SZ" gives "000001".
  struct Case {
    Dict fields;
    bool with_market;
    Value code;
  } cases[] = {
      {{{"market_hq", "UGFF"}, {"symbol_hq", "IF2301"}}, true, "UGFF(IF2301)"},
      {{{"market_hq", "UGFF"}, {"symbol_hq", "IF2301"}}, false, "IF2301"},
      {{{"market_hq", "SZ"}, {"symbol_hq", 1}}, true, "SZ(1)"},
      {{{"market_hq", "SZ"}, {"symbol_hq", 1}}, false, 1},
      {{{"market_hq", "SZ"}}, true, "000001"},
      {{{"market_hq", "SZ"}}, false, "000001"},
      {{{"symbol_hq", "000001"}}, true, "000001"},
      {{{"symbol_hq", "000001"}}, false, "000001"},
  };
  for (const Case& c : cases) {
    // Works on a copy so that the failure message can print just the keys that set this case
    // apart, without the two added to each of them.
    Dict fields = c.fields;
    fields.set("order_book_id", "000001.SZ");
    fields.set("type", "stock");
    EXPECT_EQ(lq::trans_zentro_code(Instrument(fields), c.with_market), c.code) << Value(c.fields).py_repr();
  }
  // The base request supplies defaults that the concrete kinds build on. Its symbol is the full
  // order_book_id, suffix included, unlike the quote code checked above.
  lq::BaseDataRequest request(stock());
  EXPECT_TRUE(request.extra_params().empty());
  EXPECT_FALSE(request.data_fix_fn());
  EXPECT_TRUE(request.start_date().is_none());
  EXPECT_TRUE(request.end_dates().is_none());
  EXPECT_EQ(request.type(), "default");
  EXPECT_EQ(request.symbol(), Value("000001.SZ"));
  request.set_start("20230105093000");
  // A second call replaces the first value, and the start is kept in whatever type it was given,
  // text or timestamp.
  request.set_start(Timestamp::of(2023, 1, 5));
  EXPECT_EQ(request.start_date(), Value(Timestamp::of(2023, 1, 5)));
  // The base class has no reader of its own: fetching through it fails with an empty message until
  // a derived request provides the handlers.
  expect_error([&] { request.handle_daily(); }, ErrorKind::NotImplementedError, "");
  expect_error([&] { request.handle_minute(); }, ErrorKind::NotImplementedError, "");
}

TEST_F(LiveQuoteTest, QueriesAreSentAsTheServicesRead) {
  // The content of the replies is irrelevant here; they only have to be readable, so that each
  // handler returns and the next request can be sent.
  relay_.replies = {payload("stock_empty_result")};
  auto window = [](lq::BaseDataRequest& request, const char* start, const char* end) {
    request.set_start(start);
    request.set_end(end);
  };
  lq::StockBaseDataRequest by_market(stock());
  window(by_market, "20230105093000", "20230105150000");
  by_market.handle_minute();
  // Without market_hq and symbol_hq the query carries the key "code" with "000001", where the
  // request above sends "codelist" with "SZ(000001)".
  lq::StockBaseDataRequest by_code(instrument({{"order_book_id", "000001.SZ"}, {"type", "stock"}}));
  window(by_code, "20230105093000", "20230105000000");
  by_code.handle_daily();
  lq::OptionBaseDataRequest opt(option());
  window(opt, "20230103093000", "20230105000000");
  opt.handle_daily();
  window(opt, "20230105093000", "20230105150000");
  opt.handle_minute();
  // The index already stands at 4 here, but a one-entry script is clamped to its only entry, so no
  // rewind is needed. Futures readers take text, hence the change of payload.
  relay_.replies = {payload("futures_empty_table")};
  lq::FutureBaseDataRequest ugff(future("UGFF"));
  window(ugff, "20230105093000", "20230105150000");
  ugff.handle_minute();
  lq::FutureBaseDataRequest other(future("CFE"));
  window(other, "20230105093000", "20230105000000");
  other.handle_daily();

  auto q = [](std::initializer_list<Dict::Item> items) { return Value(Dict(items)); };
  // Listed in the order the requests were made. Minute windows are packed words, so 09:30 to 15:00
  // on 2023-01-05 becomes 129051230-129051584. Daily windows keep just the date digits, so a start
  // of 20230105093000 becomes 20230105.
  std::vector<Dict> expected = {
      {{"service", "quotation-level2.quota"},
       {"url", "varnel"},
       {"data", q({{"method", "quote"},
                   {"codelist", "SZ(000001)"},
                   {"datetime", "12289(129051230-129051584)"},
                   {"datatype", "5,1,7,8,9,11,13,19"}})}},
      {{"service", "quotation-level2.quota"},
       {"url", "varnel"},
       {"data", q({{"method", "quote"},
                   {"code", "000001"},
                   {"datetime", "16384(20230105-20230105)"},
                   {"datatype", "5,1,7,8,9,11,13,19"}})}},
      {{"service", "serv-shoptions.quota"},
       {"url", "varnel"},
       {"data", q({{"method", "quote"},
                   {"codelist", "SHO(10004567)"},
                   {"datetime", "16384(20230103-20230105)"},
                   {"datatype", "1,7,8,9,11,13,18,19,72"}})}},
      {{"service", "serv-shoptions.quota"},
       {"url", "varnel"},
       {"data", q({{"method", "quote"},
                   {"codelist", "SHO(10004567)"},
                   {"datetime", "12289(129051230-129051584)"},
                   {"datatype", "1,7,8,9,11,13,18,19,72"}})}},
      {{"service", "vrxhq-serv-ugf"},
       {"url", "quote"},
       {"data", q({{"method", "quote"},
                   {"codelist", "UGFF(IF2301)"},
                   {"datetime", "12289(129051230-129051584)"},
                   {"datatype", "1,7,8,9,11,13,19,14,15,18,65"}})}},
      {{"service", "cnfutures.quota"},
       {"url", "quote"},
       {"data", q({{"method", "quote"},
                   {"codelist", "CFE(IF2301)"},
                   {"datetime", "16384(20230105-20230105)"},
                   {"datatype", "1,7,8,9,11,13,19,65,72,54"}})}},
  };
  // Asserted, not merely expected, because the loop below indexes the recorded calls by the length
  // of the expected list.
  ASSERT_EQ(relay_.calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(Value(relay_.calls[i]).py_repr(), Value(expected[i]).py_repr());
  // An unknown frequency yields an empty parameter map rather than an exception at this level.
  EXPECT_TRUE(opt.gen_params("weekly").empty());
}

// Each generated reply read by its request without a repair: the rows, or the failure.
TEST_F(LiveQuoteTest, RepliesReadAsTheGeneratorReadsThem) {
  struct Case {
    const char* name;
    std::function<lq::QuoteTable()> fetch;
  };
  // Each fetch builds a new request, so no window or state carries over between cases. The flag is
  // captured by value because the inner closure is used after the outer call has returned.
  auto stock_fetch = [](bool minute) {
    return [minute] {
      lq::StockBaseDataRequest r(stock());
      r.set_start("20230105093000");
      r.set_end("20230105150000");
      return minute ? r.handle_minute() : r.handle_daily();
    };
  };
  auto future_fetch = [](const char* market, bool minute) {
    return [market, minute] {
      lq::FutureBaseDataRequest r(future(market));
      r.set_start("20230105093000");
      r.set_end("20230105150000");
      return minute ? r.handle_minute() : r.handle_daily();
    };
  };
  auto option_fetch = [] {
    lq::OptionBaseDataRequest r(option());
    r.set_start("20230105093000");
    r.set_end("20230105150000");
    return r.handle_minute();
  };
  Case cases[] = {
      {"stock_minute", stock_fetch(true)},
      {"stock_daily", stock_fetch(false)},
      {"stock_unknown_id", stock_fetch(true)},
      {"stock_no_result", stock_fetch(true)},
      {"stock_empty_result", stock_fetch(true)},
      {"stock_day_of_minutes", stock_fetch(true)},
      {"stock_paper_minutes", stock_fetch(true)},
      {"option_quotes", option_fetch},
      {"option_unknown_id", option_fetch},
      {"futures_ugff_minute", future_fetch("UGFF", true)},
      {"futures_text_minute", future_fetch("CFE", true)},
      {"futures_daily", future_fetch("UGFF", false)},
      {"futures_paper_day", future_fetch("CFE", false)},
      {"futures_empty_table", future_fetch("UGFF", true)},
      {"futures_no_ticker", future_fetch("UGFF", true)},
      {"futures_unknown_id", future_fetch("UGFF", true)},
      {"futures_error", future_fetch("UGFF", true)},
      {"futures_no_error", future_fetch("UGFF", true)},
      {"futures_not_object", future_fetch("UGFF", true)},
      {"futures_not_json", future_fetch("UGFF", true)},
  };
  auto index = load_json_fixture("livequote/quotes.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relay_.replies = {payload(c.name)};
    relay_.next = 0;
    // A fixture marked "fails" has no rows to compare. Any standard exception is accepted, since
    // the cases break at different stages and share no single error type.
    if (index[c.name].contains("fails")) {
      EXPECT_THROW(c.fetch(), std::exception);
      continue;
    }
    lq::QuoteTable table = c.fetch();
    std::vector<Dict> rows = expected_rows(c.name);
    ASSERT_EQ(table.rows.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(Value(table.rows[i]).py_repr(), Value(rows[i]).py_repr()) << i;
    // Columns exist only when there are rows, so an empty reply gives a table with neither.
    EXPECT_EQ(table.columns.empty(), rows.empty());
  }
}

TEST_F(LiveQuoteTest, TheRepairSeesTheRowKeptBeforeAndMayAddColumns) {
  relay_.replies = {payload("stock_minute")};
  std::vector<Value> seen;
  int call = 0;
  // The repair gets the new row and the last row it kept. Its return value is the row stored, and
  // a ValueError drops the record without ending the read. Here calls 1, 3, 4 and 5 return rows
  // with those numbers as rate, which leaves four of the five records.
  lq::StockBaseDataRequest request(stock(), {}, [&](Dict row, const Dict* last) {
    seen.push_back(last ? Value(*last) : Value());
    if (++call == 2) throw host::ValueError("useless value.");
    row.set("rate", call);
    return row;
  });
  request.set_start("20230105093000");
  request.set_end("20230105150000");
  lq::QuoteTable table = request.handle_minute();
  ASSERT_EQ(seen.size(), 5u);
  // For the first record the pointer leads to an empty map and is not null; a null pointer would
  // have been stored as None, and as_dict() would not fit it.
  EXPECT_TRUE(seen[0].as_dict().empty());
  EXPECT_EQ(seen[2].at("rate"), Value(1)) << "the dropped second record leaves the first in place";
  EXPECT_EQ(seen[3].at("rate"), Value(3)) << "the previous row runs on across codes";
  EXPECT_EQ(table.rows.size(), 4u);
  std::vector<std::string> columns = {"ticker", "trade_date", "open",     "high", "low",
                                      "close",  "volume",     "turnover", "rate"};
  EXPECT_EQ(table.columns, columns);
  EXPECT_TRUE(table.cell(3, "low").is_none()) << "a row without the key has no value there";
}

TEST_F(LiveQuoteTest, TheEndRecordIsWrittenBeforeTheReplyIsRead) {
  // The opening tags are 7 and 12 characters long, which is the 19 logged as size below. The XML
  // is never closed, so reading it must fail.
  relay_.replies = {host::Bytes{"<Reply><DataResult>"}};
  clock_.advance(0);
  lq::StockBaseDataRequest request(stock());
  request.set_start("20230105093000");
  request.set_end("20230105150000");
  EXPECT_THROW(request.handle_minute(), host::Error);
  auto records = sink_->records();
  // There is a single record because the request is called directly; the start record is written
  // by the fetcher. Its presence after the failure shows that it was logged before parsing, and
  // usetime is 0.0 because the manual clock does not move.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, Value("get_livequote_end"));
  EXPECT_EQ(Value(records[0].extra).py_repr(), "{'usetime': 0.0, 'size': 19, 'tradeType': 'stock'}");
}

TEST_F(LiveQuoteTest, TheFetcherFitsTheWindowToTheFrequency) {
  struct Case {
    Timestamp end;
    const char* date_type;
    const char* sent_end;
  } cases[] = {
      {Timestamp::of(2023, 1, 5), "minute", "20230105235900"},
      {Timestamp::of(2023, 1, 5, 0, 0, 30), "minute", "20230105235930"},
      {Timestamp::of(2023, 1, 5, 15, 0), "minute", "20230105150000"},
      {Timestamp::of(2023, 1, 5, 15, 0), "daily", "20230105000000"},
  };
  relay_.replies = {payload("stock_minute")};
  for (const Case& c : cases) {
    // The sink lives as long as the test, so the records of the previous case have to go before
    // counting.
    sink_->clear();
    lq::StockBaseDataRequest request(stock());
    lq::LiveQuote fetcher(ztquant::system_log(), request);
    lq::QuoteTable table = fetcher.get_livequote(Timestamp::of(2023, 1, 5, 9, 30), c.end, c.date_type);
    // The fetcher writes the fitted window into the request it was given, as text, so the caller's
    // object is changed by the fetch.
    EXPECT_EQ(request.start_date(), Value("20230105093000"));
    EXPECT_EQ(request.end_dates(), Value(c.sent_end));
    EXPECT_EQ(table.rows.size(), 5u);
    auto records = sink_->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, Value("get_data_real_start"));
    Dict start{{"freType", c.date_type}, {"tradeType", "stock"},      {"getDataWay", "http"},
               {"symbol", "SZ(000001)"}, {"start", "20230105093000"}, {"end", c.sent_end}};
    EXPECT_EQ(Value(records[0].extra).py_repr(), Value(start).py_repr());
  }
}

TEST_F(LiveQuoteTest, TheFetcherMakesThreeAttempts) {
  struct Case {
    std::vector<Value> replies;
    const char* date_type;
    std::vector<std::string> reasons;
    // The first case succeeds on the third attempt. The second repeats its only entry and fails
    // three times. The third fails on the unknown frequency, with an empty reason each time,
    // although a good payload is waiting.
    bool table;
  } cases[] = {
      {{"!raise", "!raise", payload("stock_minute")}, "minute", {"relay down", "relay down"}, true},
      {{"!raise"}, "minute", {"relay down", "relay down", "relay down"}, false},
      {{payload("stock_minute")}, "weekly", {"", "", ""}, false},
  };
  for (const Case& c : cases) {
    sink_->clear();
    relay_.replies = c.replies;
    relay_.next = 0;
    lq::StockBaseDataRequest request(stock());
    lq::LiveQuote fetcher(ztquant::system_log(), request);
    auto fetch = [&] {
      return fetcher.get_livequote(Timestamp::of(2023, 1, 5, 9, 30), Timestamp::of(2023, 1, 5), c.date_type);
    };
    if (c.table) {
      EXPECT_EQ(fetch().rows.size(), 5u);
    } else {
      EXPECT_THROW(fetch(), host::Error);
    }
    auto records = sink_->records();
    // One start record covers the whole fetch, each failed attempt adds a retry record, and
    // success adds an end record. The first case gives 1 + 2 + 1 and the other two 1 + 3 + 0, so
    // the last failure is logged as well even though no attempt follows it.
    ASSERT_EQ(records.size(), 1 + c.reasons.size() + (c.table ? 1 : 0));
    EXPECT_EQ(records[0].message, Value("get_data_real_start"));
    std::vector<ztquant::LogRecord> retries;
    for (const auto& r : records)
      if (r.message == Value("get_livequote_retry")) retries.push_back(r);
    ASSERT_EQ(retries.size(), c.reasons.size());
    for (size_t i = 0; i < retries.size(); ++i) {
      EXPECT_EQ(retries[i].level, ztquant::LogLevel::WARNING);
      // Attempts are counted from 1 in the log, hence i + 1.
      Dict extra{{"times", static_cast<int64_t>(i + 1)}, {"reason", c.reasons[i]}, {"tradeType", "stock"}};
      EXPECT_EQ(Value(retries[i].extra).py_repr(), Value(extra).py_repr());
    }
  }
}

// A reply read in one pass when plain, and by the general reader otherwise: each form of
// the same quotes reads as the plain one, and each broken one fails as broken XML.
TEST_F(LiveQuoteTest, EveryFormOfAReplyReadsAsThePlainOne) {
  auto read = [this](const std::string& xml) {
    relay_.replies = {host::Bytes{xml}};
    relay_.next = 0;
    lq::StockBaseDataRequest request(stock());
    request.set_start("20230105093000");
    request.set_end("20230105150000");
    lq::QuoteTable table = request.handle_minute();
    std::string shown;
    for (const Dict& row : table.rows) shown += Value(row).py_repr() + "\n";
    return shown;
  };
  // The values cover more than clean numbers: an empty element, a text with blanks around it and
  // "9x", which is not a number. The other forms must treat these the same way.
  const std::string plain =
      R"(<?xml version="1.0"?><Reply><DataResult><CodeIndex Code="000001"><Record><Item Id="1"><Value>3301050931)"
      R"(</Value></Item><Item Id="7"><Value>12.5</Value></Item><Item Id="8"><Value/></Item><Item Id="9"><Value>)"
      R"( 12.4 </Value></Item></Record><Record><Item Id="1"><Value>3301050932</Value></Item><Item Id="13">)"
      R"(<Value>9x</Value></Item></Record></CodeIndex></DataResult></Reply>)";
  const std::string expected = read(plain);
  // Guards the comparisons below: if the plain form gave no rows, forms that lose their rows would
  // match it just as well.
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 2);
  struct Form {
    const char* name;
    std::string xml;
  };
  // Changes only the first occurrence, so of the two records just the first is altered. If the
  // searched text is missing, find returns npos and replace throws, so a misspelt pattern cannot
  // pass unnoticed.
  auto with = [&plain](const std::string& from, const std::string& to) {
    std::string xml = plain;
    xml.replace(xml.find(from), from.size(), to);
    return xml;
  };
  // The character references resolve to the plain text: 48 is the digit 0, so "000&#48;01" reads
  // as "000001", and 50 is the digit 2, so "1&#50;.5" reads as "12.5".
  const Form forms[] = {
      {"no declaration", plain.substr(plain.find("<Reply>"))},
      {"a comment", with("<Record>", "<Record><!-- first -->")},
      {"a character section", with("<Value>12.5<", "<Value><![CDATA[12.5]]><")},
      {"a reference in an attribute", with("Code=\"000001\"", "Code=\"000&#48;01\"")},
      {"a reference in a text", with(">12.5<", ">1&#50;.5<")},
      {"single quotes", with("Id=\"7\"", "Id='7'")},
      {"blanks in tags", with("<Item Id=\"7\">", "<Item  Id = \"7\" >")},
      {"blanks in an end tag", with("</Record>", "</Record >")},
      {"line ends between elements", with("<Record>", "\r\n<Record>\r\n")},
      {"a text after the value", with("</Value></Item><Item Id=\"8\">", "</Value>tail</Item><Item Id=\"8\">")},
      {"a name beyond ASCII", with("<Record>", "<Record><Z\xc3\xa9/>")},
      {"blanks after the root", plain + " \n"},
  };
  for (const Form& form : forms) EXPECT_EQ(read(form.xml), expected) << form.name;
  // Cutting eight characters removes exactly the closing "</Reply>" and leaves the root open.
  const Form broken[] = {
      {"an end tag that closes another", with("</Record>", "</Recorx>")},
      {"an open root", plain.substr(0, plain.size() - 8)},
      {"a second root", plain + "<Reply/>"},
      {"an attribute without quotes", with("Id=\"7\"", "Id=7")},
      {"a start tag left open", with("<Item Id=\"7\">", "<Item Id=\"7\"")},
  };
  for (const Form& form : broken) {
    SCOPED_TRACE(form.name);
    expect_error([&] { read(form.xml); }, ErrorKind::ValueError);
  }
}

TEST_F(LiveQuoteTest, AnEmptyResultIsAnEmptyTable) {
  relay_.replies = {payload("stock_minute")};
  // Dropping each record is a valid outcome and not a failure: the fetcher returns an empty table
  // instead of throwing.
  lq::StockBaseDataRequest request(stock(), {},
                                   [](Dict, const Dict*) -> Dict { throw host::ValueError("useless value."); });
  lq::LiveQuote fetcher(ztquant::system_log(), request);
  lq::QuoteTable table = fetcher.get_livequote(Timestamp::of(2023, 1, 5, 9, 30), Timestamp::of(2023, 1, 5), "minute");
  EXPECT_TRUE(table.rows.empty());
  EXPECT_TRUE(table.columns.empty());
  EXPECT_FALSE(fetcher.get_cache_data("real_minute_SZ(000001)"));
  fetcher.set_cache_data("key", table);  // no rows: the absent store is not asked
}

TEST(LiveQuoteCache, TransferDataWritesTheHostsJson) {
  // The rows differ on purpose: the first lacks "high" and the second has None as its ticker, so
  // the JSON has to deal with both a missing cell and an empty one, next to text beyond ASCII.
  lq::QuoteTable table = lq::QuoteTable::from_rows(
      {Dict{{"ticker", "平安银行"}, {"trade_date", Timestamp::of(2023, 1, 5, 9, 31)}, {"open", 12.5}},
       Dict{
           {"ticker", host::None}, {"trade_date", Timestamp::of(2023, 1, 5, 9, 32)}, {"open", 12.0}, {"high", 13.25}}});
  auto codec = load_json_fixture("livequote/codec.json");
  EXPECT_EQ(lq::LiveQuote::transfer_data(table), codec["transfer"].get<std::string>());
  // The conversion must leave its input alone: the time is still a timestamp in the table
  // afterwards.
  EXPECT_EQ(table.cell(0, "trade_date"), Value(Timestamp::of(2023, 1, 5, 9, 31)));
}

// The real client against a loopback relay: what it posts, and the replies it decodes.
class LiveQuoteRelayTest : public LiveQuoteTest {
 protected:
  LiveQuoteRelayTest() {
    // Process id and test name keep parallel runs apart, and leftovers from an earlier run with
    // the same name are removed first.
    home_ = fs::temp_directory_path() / ("livequote_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / ".ztquant");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // setting below is built on this home directory.
    std::ofstream(home_ / ".ztquant" / "auth") << "refresh-0";
    std::string home = home_.string();
    setting_ = std::make_unique<corvanta::mod::zentro::Setting>(
        corvanta::mod::zentro::EnvLookup([home](const std::string& name) -> std::optional<std::string> {
          if (name == "HOME") return home;
          return std::nullopt;
        }));
    use_setting_ = std::make_unique<corvanta::mod::zentro::SettingOverride>(*setting_);
    // The token cache is reached without any object, so it is shared by the whole process. It is
    // emptied here and again on teardown, which keeps tokens from passing between tests.
    corvanta::mod::zentro::utils::clear_token_cache();
    server_.reply("/login", test_support::CannedReply{200, R"({"meta": {"code": 200}, "data": {"token": "access-1"}})",
                                                      "application/json", 0});
    client_ = std::make_unique<corvanta::mod::zentro::utils::APIClient>("utf-8", server_.base_url());
    real_ = [this](const Dict& kwargs) { return lq::tessmar_request(*client_, kwargs); };
    // Installed after the base fixture's override, so the real client takes the place of the
    // scripted relay. As a member of the derived class it is destroyed before the base's override.
    use_real_ = std::make_unique<lq::QuoteRelayOverride>(real_);
  }
  ~LiveQuoteRelayTest() override {
    corvanta::mod::zentro::utils::clear_token_cache();
    fs::remove_all(home_);
  }

  void serve(const std::string& name) {
    server_.reply("/api/sdk_tessmar_request", test_support::CannedReply{200, read_fixture("livequote/" + name + ".bin"),
                                                                        "application/octet-stream", 0});
  }
  // The keyword map of each relay request, as posted.
  std::vector<Value> posted() const {
    std::vector<Value> out;
    for (const auto& r : server_.requests_to("/api/sdk_tessmar_request"))
      out.push_back(std::get<Value>(host::pickle_loads(r.body)));
    return out;
  }

  fs::path home_;
  std::unique_ptr<corvanta::mod::zentro::Setting> setting_;
  std::unique_ptr<corvanta::mod::zentro::SettingOverride> use_setting_;
  // Declared before the client so that the client, which holds this server's address, is destroyed
  // first.
  test_support::FakeHttpServer server_;
  std::unique_ptr<corvanta::mod::zentro::utils::APIClient> client_;
  lq::TessmarRequest real_;
  std::unique_ptr<lq::QuoteRelayOverride> use_real_;
};

TEST_F(LiveQuoteRelayTest, EachKindRunsThroughTheRealClient) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<lq::BaseDataRequest>()> make;
    const char* service;
  } cases[] = {
      {"stock_minute", [] { return std::make_unique<lq::StockBaseDataRequest>(stock()); }, "quotation-level2.quota"},
      {"futures_ugff_minute", [] { return std::make_unique<lq::FutureBaseDataRequest>(future("UGFF")); },
       "vrxhq-serv-ugf"},
      {"option_quotes", [] { return std::make_unique<lq::OptionBaseDataRequest>(option()); }, "serv-shoptions.quota"},
  };
  // Served in order, one each.
  for (const Case& c : cases) serve(c.name);
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<lq::BaseDataRequest> request = c.make();
    lq::LiveQuote fetcher(ztquant::system_log(), *request);
    lq::QuoteTable table =
        fetcher.get_livequote(Timestamp::of(2023, 1, 5, 9, 30), Timestamp::of(2023, 1, 5, 15), "minute");
    std::vector<Dict> rows = expected_rows(c.name);
    ASSERT_EQ(table.rows.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(Value(table.rows[i]).py_repr(), Value(rows[i]).py_repr());
    std::vector<Value> calls = posted();
    // The count grows by exactly one per fetch, which also shows that the first attempt succeeded
    // and no retry was sent.
    ASSERT_EQ(calls.size(), ++sent);
    EXPECT_EQ(calls.back().at("service"), Value(c.service));
    EXPECT_EQ(calls.back().at("data").at("datetime"), Value("12289(129051230-129051584)"));
  }
}

}  // namespace
