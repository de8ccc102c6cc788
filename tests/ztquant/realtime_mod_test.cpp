#include "ztquant/realtime_mod.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "corvanta/mod/stock/model.hpp"
#include "host/file.hpp"
#include "support/expect_error.hpp"
#include "support/fake_env.hpp"
#include "support/fake_fills.hpp"
#include "support/temp_folder.hpp"
#include "ztquant/events.hpp"

namespace {

using corvanta::mod::stock::model::INSTRUMENT_TYPE;
using host::Dict;
using host::Value;

// A fill whose record form is the trade's own result row, signed as the trade record
// signs it.
struct LoggedFill final : ztquant::AbstractTrade {
  test_support::FakeTrade fill;
  const std::string& order_book_id() const override { return fill.id; }
  host::Timestamp trading_datetime() const override { return fill.when; }
  double last_price() const override { return fill.price; }
  host::Number last_quantity() const override { return fill.quantity; }
  double commission() const override { return fill.commission_value; }
  double tax() const override { return fill.tax_value; }
  double transaction_cost() const override { return fill.transaction_cost(); }
  std::optional<ztquant::SIDE> side() const override { return fill.side_value; }
  std::optional<ztquant::POSITION_EFFECT> position_effect() const override { return fill.effect; }
  host::Number close_today_amount() const override { return fill.close_today; }
  Dict output_json() const override {
    const double sign = fill.side_value == ztquant::SIDE::BUY ? 1 : -1;
    return Dict{{"dt", Value(fill.when)},
                {"asset_code", fill.id},
                {"trade_amount", fill.quantity.to_double() * sign},
                {"trade_value", fill.quantity.to_double() * fill.price * sign}};
  }
};

void publish(ztquant::Environment& env, const ztquant::AbstractTrade& trade) {
  ztquant::Event event(ztquant::EVENT::TRADE);
  event.with<const ztquant::AbstractTrade>("trade", &trade);
  env.event_bus.publish_event(event);
}

// The mod keeps a run's fills in trade_logs, one line each, appended when the run ends
// well: a futures contract's value times its multiplier, nothing for a failed run, and no
// file at all unless the section enables it.
// A run of the fake environment with a stock and a futures contract of multiplier 300.
struct TwoInstrumentRun {
  TwoInstrumentRun() {
    run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000001.SZ"}});
    run.proxy->add_instrument(INSTRUMENT_TYPE::FUTURE, {{"order_book_id", "IF2401"}, {"contract_multiplier", 300}});
    run.env.models.set_account_type_lookup(
        [](const std::string& code) -> std::string_view { return code == "IF2401" ? "FUTURE" : "STOCK"; });
  }
  test_support::FakeEnv run;
};

TEST(RealtimeModTest, AppendsTheFillsOfARunThatEndsWell) {
  test_support::TempFolder folder;
  const ztquant::ModEntry entry = ztquant::realtime_mod_entry();
  EXPECT_EQ(entry.name, "realtime");
  EXPECT_EQ(entry.priority, 110);
  const std::string logs = folder / "trade_logs";
  {
    TwoInstrumentRun off;
    entry.factory()->start_up(off.run.env, Dict{});
    EXPECT_FALSE(std::filesystem::exists(logs));
    test_support::expect_error(
        [&] {
          entry.factory()->start_up(off.run.env, Dict{{"enabled", true}});
        },
        host::ErrorKind::ValueError);
  }
  const Value section = Dict{{"enabled", true}, {"persist_path", folder.path()}};
  for (const bool fails : {true, false}) {
    TwoInstrumentRun on;
    auto mod = entry.factory();
    mod->start_up(on.run.env, section);
    EXPECT_EQ(host::read_file(logs), "");
    LoggedFill stock;
    stock.fill = test_support::fill_of("000001.SZ", 10.5, 100);
    LoggedFill future;
    future.fill = test_support::fill_of("IF2401", 4000, 2, ztquant::SIDE::SELL);
    publish(on.run.env, stock);
    publish(on.run.env, future);
    mod->tear_down(fails ? std::optional<std::string>("the run failed") : std::nullopt);
  }
  EXPECT_EQ(host::read_file(logs),
            "{\"dt\": \"2024-01-02 09:31:00\", \"asset_code\": \"000001.SZ\", \"trade_amount\": 100.0, "
            "\"trade_value\": 1050.0}\n"
            "{\"dt\": \"2024-01-02 09:31:00\", \"asset_code\": \"IF2401\", \"trade_amount\": -2.0, "
            "\"trade_value\": -2400000.0}\n");
}

}  // namespace
