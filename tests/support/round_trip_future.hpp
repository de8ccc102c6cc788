// A one-contract futures store: IF2001 and its daily bars of three January days of 2020.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/dividend_store.hpp"
#include "corvanta/mod/stock/data/instrument_store.hpp"
#include "corvanta/mod/stock/data/trading_dates_store.hpp"
#include "host/value.hpp"
#include "support/backtest_store.hpp"

namespace test_support {

inline constexpr const char* kRoundTripFuture = "IF2001";

// IF2001 of multiplier 300, margin 12% and fees of 0.0023% of the value (0.069% closing
// today's), its gateway id "if2001".
inline host::Dict round_trip_future() {
  using host::Value;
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
  return future;
}

// Its daily bars of the 2nd, 3rd and 6th of January 2020, flat at 4000, 4010 and 4020
// (and settling there), limits 10% around them.
inline void write_round_trip_future_rows() {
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

// A store of that contract alone, trading on those three days.
inline void write_one_future_store() {
  namespace data = corvanta::mod::stock::data;
  const std::string root = backtest_root();
  std::filesystem::create_directories(root);
  data::write_instruments(root + "/instruments.pk", {round_trip_future()});
  data::write_trading_dates(root + "/trading_dates.bcolz", {at(2), at(3), at(6)});
  data::write_dividends(root + "/dividends.pk", {}, {}, {});
  write_round_trip_future_rows();
}

}  // namespace test_support
