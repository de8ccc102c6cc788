// The real-time futures runs' fixtures: a one-contract store, a strategy that opens two
// lots at its first bar and closes them at its next, and the "insert_order" requests a
// loopback fake gateway received.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/dividend_store.hpp"
#include "corvanta/mod/stock/data/instrument_store.hpp"
#include "corvanta/mod/stock/data/trading_dates_store.hpp"
#include "host/value.hpp"
#include "support/backtest_store.hpp"
#include "support/fake_gateway.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/strategy_loader.hpp"

namespace test_support {

inline constexpr const char* kRoundTripFuture = "IF2001";

// IF2001 of multiplier 300, margin 12% and fees of 0.0023% of the value (0.069% closing
// today's), its gateway id "if2001"; trading days the 2nd, 3rd and 6th of January 2020,
// closing (and settling) at 4000, 4010 and 4020.
inline void write_one_future_store() {
  namespace data = corvanta::mod::stock::data;
  using host::Value;
  const std::string root = backtest_root();
  std::filesystem::create_directories(root);
  host::Dict future = instrument(kRoundTripFuture, "futures", {{"margin", Value(0.12)}});
  for (const auto& [name, value] : host::Dict{{"futures_variety_code", Value("IF")},
                                              {"contract_multiplier", Value(300)},
                                              {"exchange", Value("CCFX")},
                                              {"min_price_change", Value(0.2)},
                                              {"margin_rate", Value(0.12)},
                                              {"underlying_symbol", Value("IF")},
                                              {"symbol_hq", Value("if2001")},
                                              {"transaction_fee", Value(0.000023)},
                                              {"open_position_fee", Value(0.000023)},
                                              {"close_position_fee", Value(0.000023)},
                                              {"close_today_position_fee", Value(0.00069)}}) {
    future.set(name, value);
  }
  data::write_instruments(root + "/instruments.pk", {future});
  data::write_trading_dates(root + "/trading_dates.bcolz", {at(2), at(3), at(6)});
  data::write_dividends(root + "/dividends.pk", {}, {}, {});
  const int days[] = {2, 3, 6};
  std::vector<std::map<std::string, double>> rows;
  for (int i = 0; i < 3; ++i) {
    const double price = 4000 + 10 * i;
    rows.push_back({{"trade_date", ns_at(days[i])},
                    {"open", price},
                    {"high", price},
                    {"low", price},
                    {"close", price},
                    {"settle", price},
                    {"prev_settle", price - 10},
                    {"volume", 1e4},
                    {"high_limit", price * 1.1},
                    {"low_limit", price * 0.9}});
  }
  write_rows("daily_futures", kRoundTripFuture, rows);
}

// Its first bar buys two lots at 4000 (an open); its next bar sells them at 4010 (a close
// of the long bought the day before).
class FuturesRoundTrip final : public ztquant::StrategyProgram {
 public:
  void handle_bar(ztquant::UserContext& context, ztquant::BarMap& /*bar_dict*/) override {
    const ztquant::AccountMap& accounts = ztquant::Environment::get_instance().portfolio->accounts();
    if (context.persisted.find("opened") == nullptr) {
      context.persisted.set("opened", host::Value(true));
      accounts.at("FUTURE").order(kRoundTripFuture, 2, ztquant::PriceStyle{4000.0}, false);
    } else if (context.persisted.find("closed") == nullptr) {
      context.persisted.set("closed", host::Value(true));
      accounts.at("FUTURE").order(kRoundTripFuture, -2, ztquant::PriceStyle{4010.0}, false);
    }
  }
};

// The arguments of every "insert_order" that `gateway` received, as JSON text.
inline std::vector<std::string> inserted_orders(const FakeGateway& gateway) {
  std::vector<std::string> out;
  for (const GatewaySeen& seen : gateway.connections()) {
    for (const nlohmann::ordered_json& request : seen.requests) {
      if (request["meta"]["method_name"] == "insert_order") out.push_back(request["args"].dump());
    }
  }
  return out;
}

// A gateway reply of `code` and `text` around `body`.
inline nlohmann::ordered_json gateway_reply(int code, const std::string& text, const nlohmann::ordered_json& body) {
  return {{"meta", {{"error_code", code}, {"error_text", text}}}, {"body", body}};
}

}  // namespace test_support
