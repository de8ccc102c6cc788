/*
 * Follows the records that a result sink writes to the run log over a simulated backtest.
 * `register_event` subscribes the sink to the environment's bus; `POST_SYSTEM_INIT` makes the
 * trading length known, `POST_USER_INIT` writes an initial snapshot, each morning empties the
 * collected trades and each settlement writes a summary and a snapshot. User-recorded values
 * follow on the event named in the constructor. The fixture builds a portfolio with two accounts
 * and a four-day calendar, and a capturing sink shared by the loggers supplies what the tests
 * compare.
 */
#include "corvanta/mod/zentro/kafkasink.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/zentro/utils/recorder.hpp"
#include "support/expect_error.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/base_position.hpp"
#include "ztquant/logger.hpp"

namespace {

using corvanta::mod::zentro::KafkaSink;
using host::Dict;
using host::List;
using host::Value;
using ztquant::EVENT;

// A position whose result rows are fixed at construction. An empty list plays a holding sold to
// zero, and two rows play a long and a short side.
class RowsPosition final : public ztquant::BasePosition {
 public:
  RowsPosition(std::string code, List rows) : BasePosition(std::move(code)), rows_(std::move(rows)) {}
  List result_rows() const override { return rows_; }

 private:
  List rows_;
};

// Keeps positions in the order they were added, which is the order the snapshot's keys are checked
// in. Lookups scan the list, and `items` hands out pointers that this object still owns.
class Positions final : public ztquant::AccountPositions {
 public:
  size_t size() const override { return held.size(); }
  bool contains(std::string_view code) const override {
    for (const auto& p : held) {
      if (p->order_book_id() == code) return true;
    }
    return false;
  }
  std::vector<std::string> keys() const override {
    std::vector<std::string> out;
    for (const auto& p : held) out.push_back(p->order_book_id());
    return out;
  }
  // A reference has to name an existing position, so an unknown code throws `KeyError`.
  const ztquant::BasePosition& at(std::string_view code) const override {
    for (const auto& p : held) {
      if (p->order_book_id() == code) return *p;
    }
    throw host::KeyError(std::string(code));
  }
  std::vector<std::pair<std::string, const ztquant::BasePosition*>> items() const override {
    std::vector<std::pair<std::string, const ztquant::BasePosition*>> out;
    for (const auto& p : held) out.emplace_back(p->order_book_id(), p.get());
    return out;
  }
  std::vector<std::unique_ptr<RowsPosition>> held;
};

class Account final : public ztquant::AbstractAccount {
 public:
  double total_value() const override { return 0; }
  const ztquant::AccountPositions& positions() const override { return held; }
  Positions held;
};

// Cash is fixed and the profit follows from `value`: raising it from 1000 to 1100 gives a `pnl` of
// 100.
class Book final : public ztquant::AbstractPortfolio {
 public:
  const ztquant::AccountMap& accounts() const override { return accounts_; }
  double portfolio_value() const override { return value; }
  double cash() const override { return 400.0; }
  double pnl() const override { return value - 1000.0; }
  ztquant::AccountMap accounts_;
  double value = 1000.0;
};

// The id is what tells one fill from another in the log; it comes out as `order_id` in the row,
// next to the fixed code.
class Fill final : public ztquant::AbstractTrade {
 public:
  explicit Fill(int id) : id_(id) {}
  const std::string& order_book_id() const override { return code_; }
  host::Timestamp trading_datetime() const override { return {}; }
  double last_price() const override { return 10; }
  host::Number last_quantity() const override { return host::Number(100); }
  double commission() const override { return 0; }
  double tax() const override { return 0; }
  double transaction_cost() const override { return 0; }
  std::optional<ztquant::SIDE> side() const override { return ztquant::SIDE::BUY; }
  std::optional<ztquant::POSITION_EFFECT> position_effect() const override { return std::nullopt; }
  host::Number close_today_amount() const override { return host::Number(0); }
  Dict output_json() const override { return Dict{{"order_id", id_}, {"asset_code", code_}}; }

 private:
  int id_;
  std::string code_ = "000001.SZ";
};

// Its text ends in white space of every kind the host strips: line ends, an information
// separator, a no-break space and an ideographic space.
class Stats final : public ztquant::LineProfiler {
 public:
  void print_stats(std::string& stream) const override {
    stream += "Timer unit: 1e-06 s\n\nTotal time: 0.5 s\n\n\x1c\xc2\xa0\xe3\x80\x80\n";
  }
};

// A run's environment with a stock account (a position sold to zero and one held) and a
// futures account (one position with both sides), and the run log captured.
class KafkaSinkTest : public ::testing::Test {
 protected:
  // The calendar has four trading days, so each finished day advances the progress by 0.25.
  // `STOCK` is entered before `FUTURE`, and the snapshot's positions are expected in that order.
  void SetUp() override {
    env_ = &ztquant::Environment::create(
        Dict{{"base", Dict{{"trading_calendar", Value::list({"20240102", "20240103", "20240104", "20240105"})}}}});
    auto stock = std::make_shared<Account>();
    stock->held.held.push_back(std::make_unique<RowsPosition>("000002.SZ", List{}));
    stock->held.held.push_back(
        std::make_unique<RowsPosition>("000001.SZ", List{Dict{{"asset_code", "000001.SZ"}, {"pos_amount", 100}}}));
    auto future = std::make_shared<Account>();
    future->held.held.push_back(std::make_unique<RowsPosition>(
        "IF2401", List{Dict{{"side", "long"}, {"pos_amount", 1}}, Dict{{"side", "short"}, {"pos_amount", 2}}}));
    book_ = std::make_shared<Book>();
    book_->accounts_["STOCK"] = stock;
    book_->accounts_["FUTURE"] = future;
    env_->portfolio = book_;
    ztquant::set_log_sink(sink_);
  }
  // The environment and the log sink are global, so both are undone here, or the next test would
  // write into this one's records.
  void TearDown() override {
    ztquant::Environment::del_instance();
    ztquant::reset_loggers();
  }

  // The trade is attached even when it is null, which gives a `TRADE` event that carries no fill.
  void publish(EVENT type, const ztquant::AbstractTrade* trade = nullptr) {
    ztquant::Event event(type);
    event.with<const ztquant::AbstractTrade>("trade", trade);
    env_->event_bus.publish_event(event);
  }
  // The run log's records, as the engine's user log received them.
  std::vector<Value> records() const {
    std::vector<Value> out;
    for (const auto& record : sink_->records()) out.push_back(record.message);
    return out;
  }
  // One trading day: a morning, the fills, the settlement.
  void day(std::vector<int> fills) {
    publish(EVENT::PRE_BEFORE_TRADING);
    for (int id : fills) {
      // Each fill lives just for its own event. The sink has to take the row out at once, since a
      // kept pointer would dangle by the settlement.
      Fill fill(id);
      publish(EVENT::TRADE, &fill);
    }
    publish(EVENT::POST_SETTLEMENT);
  }

  ztquant::Environment* env_ = nullptr;
  std::shared_ptr<Book> book_;
  std::shared_ptr<ztquant::CapturingSink> sink_ = std::make_shared<ztquant::CapturingSink>();
};

// The row that `Fill::output_json` yields for this id.
Value row(int id) { return Dict{{"order_id", id}, {"asset_code", "000001.SZ"}}; }

TEST_F(KafkaSinkTest, SnapshotInStyleNormal) {
  // Nothing is registered here: the snapshot is asked for directly, before an event has set the
  // trading length.
  KafkaSink sink(*env_, EVENT::POST_SETTLEMENT);
  Dict data = sink.get_backtest_data();
  EXPECT_EQ(data.keys(),
            (std::vector<std::string>{"tradelogs", "positions", "progress", "portfolio_value", "ending_cash", "pnl"}));
  EXPECT_EQ(data.at("progress"), Value(0)) << "the integer 0 before the trading length is known";
  EXPECT_TRUE(data.at("progress").is_int());
  const Dict& positions = data.at("positions").as_dict();
  EXPECT_EQ(positions.keys(), (std::vector<std::string>{"000002.SZ", "000001.SZ", "IF2401"}));
  EXPECT_EQ(positions.at("000002.SZ"), Value(List{})) << "a position sold to zero stays, without rows";
  ASSERT_EQ(positions.at("IF2401").size(), 2u);
  EXPECT_EQ(positions.at("IF2401").at(0).at("side"), Value("long"));
  EXPECT_EQ(data.at("portfolio_value"), Value(1000.0));
  EXPECT_EQ(data.at("ending_cash"), Value(400.0));
  EXPECT_EQ(data.at("pnl"), Value(0.0));
}

TEST_F(KafkaSinkTest, OtherStylesCarryNoRowsNorPositions) {
  KafkaSink sink(*env_, EVENT::POST_SETTLEMENT, true, "SIMPLE");
  sink.register_event();
  publish(EVENT::POST_SYSTEM_INIT);
  day({1, 2});
  std::vector<Value> written = records();
  // `POST_USER_INIT` was not published, so there is no initial snapshot. The two records are the
  // day's summary and then its snapshot.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1].at("tradelogs"), Value(List{}));
  EXPECT_EQ(written[1].at("positions"), Value(Dict{}));
  EXPECT_EQ(written[1].at("progress"), Value(0.25));
  EXPECT_EQ(sink.trade_log().size(), 2u) << "collected, never written";
  // The next morning empties the collected trades.
  publish(EVENT::PRE_BEFORE_TRADING);
  EXPECT_TRUE(sink.trade_log().empty());
}

// Four days: the initial snapshot, then per day the summary, the snapshot and (on days
// with recorded values) the values, which POST_SETTLEMENT writes after the snapshot.
TEST_F(KafkaSinkTest, FourDaysInOrderWithCollectedTrades) {
  KafkaSink sink(*env_, EVENT::POST_SETTLEMENT);
  sink.register_event();
  publish(EVENT::POST_SYSTEM_INIT);
  publish(EVENT::POST_USER_INIT);
  day({1, 2});
  // Set before the second day, so it is written after that day's snapshot, as record 5. The
  // dictionary is emptied once written, which is why the third day adds no such record.
  env_->record_dict = Dict{{"signal", 1.5}};
  day({});
  day({3});
  env_->record_dict = Dict{{"signal", 2.5}, {"n", 2}};
  book_->value = 1100.0;
  day({});
  std::vector<Value> w = records();
  // One initial snapshot, four days of two records and two records of values make 11.
  ASSERT_EQ(w.size(), 11u);
  EXPECT_EQ(w[0].at("progress"), Value(0.0));
  EXPECT_EQ(w[0].at("tradelogs"), Value(List{}));
  const double progress[] = {0.25, 0.5, 0.75, 1.0};
  // Where each day's summary stands. The step from 3 to 6 is one wider because of the values
  // written on the second day.
  const size_t summaries[] = {1, 3, 6, 8};
  for (int d = 0; d < 4; ++d) {
    SCOPED_TRACE(d);
    const Value& summary = w[summaries[d]];
    EXPECT_EQ(summary.as_dict().keys(),
              (std::vector<std::string>{"progress", "portfolio_value", "ending_cash", "pnl"}));
    EXPECT_EQ(summary.at("progress"), Value(progress[d]));
    EXPECT_EQ(w[summaries[d] + 1].at("progress"), Value(progress[d]));
    // The snapshot has the four keys of the summary plus the trades and the positions.
    EXPECT_EQ(w[summaries[d] + 1].as_dict().size(), 6u);
  }
  EXPECT_EQ(w[2].at("tradelogs"), Value(List{row(1), row(2)}));
  EXPECT_EQ(w[4].at("tradelogs"), Value(List{})) << "an earlier day's rows never come back";
  EXPECT_EQ(w[5], Value(Dict{{"signal", 1.5}}));
  EXPECT_EQ(w[7].at("tradelogs"), Value(List{row(3)}));
  EXPECT_EQ(w[10], Value(Dict{{"signal", 2.5}, {"n", 2}}));
  EXPECT_EQ(w[9].at("pnl"), Value(100.0));
  EXPECT_TRUE(env_->record_dict.empty());
  EXPECT_EQ(sink.process(), 4);
}

TEST_F(KafkaSinkTest, EachFillWrittenAtOnceWhenNotCollected) {
  // With collecting off, a fill is written as it arrives, and recorded values wait for
  // `AFTER_TRADING` instead of the settlement.
  KafkaSink sink(*env_, EVENT::AFTER_TRADING, false);
  sink.register_event();
  publish(EVENT::POST_SYSTEM_INIT);
  day({7});
  publish(EVENT::TRADE);  // no fill: nothing
  std::vector<Value> w = records();
  // The fill, the summary and the snapshot. The snapshot's trade list is empty because the fill
  // was not kept.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], Value(Dict{{"tradelogs", List{row(7)}}}));
  EXPECT_EQ(w[2].at("tradelogs"), Value(List{}));
  publish(EVENT::AFTER_TRADING);
  EXPECT_EQ(records().size(), 3u) << "no recorded values, no record";
  env_->record_dict = Dict{{"x", 1}};
  publish(EVENT::AFTER_TRADING);
  EXPECT_EQ(records().back(), Value(Dict{{"x", 1}}));
}

TEST_F(KafkaSinkTest, ProfilerStatisticsShownAsOneLine) {
  KafkaSink sink(*env_, EVENT::POST_SETTLEMENT);
  sink.register_event();
  // Without a profiler in the environment the event fails, and the error reaches the publisher.
  test_support::expect_error([&] { publish(EVENT::ON_LINE_PROFILER_RESULT); }, host::ErrorKind::AttributeError);
  env_->profile_deco = std::make_shared<Stats>();
  publish(EVENT::ON_LINE_PROFILER_RESULT);
  // Only white space at the end is stripped; the blank line between the two texts stays.
  EXPECT_EQ(sink_->messages().back(), "Timer unit: 1e-06 s\n\nTotal time: 0.5 s");
}

TEST_F(KafkaSinkTest, UserLoggersWriteThroughTheShownLog) {
  KafkaSink sink(*env_, EVENT::POST_SETTLEMENT);
  sink.register_event();
  ztquant::user_log().info("bought 100");
  ztquant::user_system_log().warn("price missing");
  std::vector<ztquant::LogRecord> lines = sink_->records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].logger, "user_normal_log");
  EXPECT_EQ(lines[1].level, ztquant::LogLevel::WARNING);
  // The count belongs to a global log and may already be above zero, so the test compares the
  // difference.
  int64_t counted = corvanta::mod::zentro::utils::log.log_num();
  ztquant::user_log().info("again");
  EXPECT_EQ(corvanta::mod::zentro::utils::log.log_num(), counted + 1) << "under the shown log's line count";
  // A handler that leads back to its own logger ends at its sink instead of looping.
  ztquant::user_normal_log().set_handler(ztquant::LogLevel::INFO,
                                         [](const Value& m, const Dict&) { ztquant::user_log().info(m); });
  ztquant::user_log().info("loop");
  EXPECT_EQ(sink_->records().back().message, Value("loop"));
  // The reset drops the log sink along with the handlers, so the sink is set again before the next
  // line can be captured.
  ztquant::reset_loggers();
  ztquant::set_log_sink(sink_);
  ztquant::user_log().info("undone");
  // The record now bears the name of the logger that was called, not that of the one it was routed
  // to earlier.
  EXPECT_EQ(sink_->records().back().logger, "user_log");
}

}  // namespace
