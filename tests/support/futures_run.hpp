// The real-time futures runs' fixtures: a strategy that opens two lots of the one-contract
// store's contract at its first bar and closes them at its next, a test base that serves it
// with the broker gateway's fakes, and the "insert_order" requests a loopback fake gateway
// received.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/zentro/research/studybench.hpp"
#include "corvanta/mod/zentro/utils/paths.hpp"
#include "host/value.hpp"
#include "run/system_mods.hpp"
#include "support/backtest_store.hpp"
#include "support/fake_gateway.hpp"
#include "support/futures_login.hpp"
#include "support/package_log_capture.hpp"
#include "support/round_trip_future.hpp"
#include "support/temp_folder.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/logger.hpp"
#include "ztquant/strategy_loader.hpp"

namespace test_support {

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

// The base of tests that serve the round trip in real-time runs: the store, the strategy
// and the system registered once; users' folders, the store's calendar, the package and
// engine logs captured, and the broker gateway's fakes (not started) for each test.
class FuturesRunTest : public PackageLogCapture {
 protected:
  static void SetUpTestSuite() {
    write_one_future_store();
    corvanta::mod::stock::data::SwiftFeed::reset_instance();
    corvanta::run::export_system_api();
    corvanta::run::register_system_mods();
    ztquant::StrategyRegistry::instance().add("futures_round_trip",
                                              [] { return std::make_unique<FuturesRoundTrip>(); });
  }
  void SetUp() override {
    PackageLogCapture::SetUp();
    ztquant::set_log_sink(log_);
  }
  void TearDown() override {
    ztquant::reset_loggers();
    PackageLogCapture::TearDown();
  }

  TempFolder users_;
  corvanta::mod::zentro::utils::UsersRootOverride root_{users_.path()};
  corvanta::mod::zentro::research::TradeDaysSourceOverride calendar_{
      [] { return corvanta::mod::zentro::research::TradeDays{at(2), at(3), at(6)}; }};
  std::shared_ptr<ztquant::CapturingSink> log_ = std::make_shared<ztquant::CapturingSink>();
  // Its settings home is the store's, which the runs read while the account logs in.
  FuturesLoginFakes fakes_{store_home().path()};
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
