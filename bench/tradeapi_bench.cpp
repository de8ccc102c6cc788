// A positions reply of 5,000 rows (about 1.7 MB of GBK JSON) from the loopback fake of
// the local trading client, turned by TradeAPI into its ordered mapping of records: the
// transfer, the receiver's framing, the GBK decoding, the JSON reading and the records.
// Prints the rows per second.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "corvanta/mod/tradeapi/api/dealdesk.hpp"
#include "host/json.hpp"
#include "host/text_codec.hpp"
#include "support/fake_trading_client.hpp"

namespace {

using corvanta::mod::tradeapi::api::TradeAPI;
using corvanta::mod::tradeapi::api::TraderRPC;
using nlohmann::ordered_json;

constexpr int kRows = 5000;

ordered_json positions_rows() {
  const char* names[] = {"平安银行股份有限公司", "上海浦东发展银行", "贵州茅台酒股份", "宁德时代新能源科技"};
  const char* prefixes[] = {"000", "600", "600", "300"};
  ordered_json rows = ordered_json::array();
  for (int i = 0; i < kRows; ++i) {
    double cost = 5 + (i % 97) * 0.37;
    double last = cost * (1 + ((i % 13) - 6) / 100.0);
    int amount = 100 * (1 + i % 50);
    rows.push_back({{"SecurityID", fmt::format("{}{:03d}", prefixes[i % 4], i % 1000)},
                    {"SecurityName", names[i % 4]},
                    {"ActualAmt", amount},
                    {"FrozenQty", (i % 3) * 100},
                    {"AvailableStockBalance", amount - (i % 3) * 100},
                    {"MarketValue", last * amount},
                    {"CostPrice", cost},
                    {"MarketPrice", last},
                    {"NetMoney", (last - cost) * amount},
                    {"Market", "深圳A股"},
                    {"AccountNo", "0000800112"},
                    {"SecurityType", "股票"},
                    {"Currency", "人民币"},
                    {"ShareHolder", "A123456789"}});
  }
  return rows;
}

void BM_TradeApiPositions5000(benchmark::State& state) {
  test_support::FakeTradingClient fake;
  fake.answer(594177, [](const ordered_json& request) {
    ordered_json entry{{"AccountID", "8001"}, {"TradeType", "0"}, {"fund_token", "t"}};
    std::string body = test_support::vexdesk_response(request, {{"result", {{"Accounts", {entry}}}}});
    return test_support::FakeReply{test_support::vexdesk_frame(2, body), false};
  });
  // The reply's bytes after its id are made once, so that the fake's side of the exchange
  // costs only the copy onto the wire.
  const std::string tail =
      host::encode_text(ordered_json{{"result", {{"Array", positions_rows()}}}}.dump().substr(1), "gbk");
  fake.answer(1202, [&tail](const ordered_json& request) {
    std::string body = "{\"id\":" + request.at("id").dump() + ",";
    body.reserve(body.size() + tail.size());
    body += tail;
    return test_support::FakeReply{test_support::vexdesk_frame(2, body), false};
  });
  TraderRPC::reset(
      [port = fake.port()] { return corvanta::mod::tradeapi::api::make_vexdesk_channel("127.0.0.1", port); });
  {
    TradeAPI api("8001");
    for (auto _ : state) benchmark::DoNotOptimize(api.positions());
  }
  TraderRPC::reset();
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["reply_mb"] = static_cast<double>(tail.size()) / 1e6;
}
BENCHMARK(BM_TradeApiPositions5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reply's GBK bytes, as the link receives them.
const std::string& positions_reply() {
  static const std::string reply =
      host::encode_text(ordered_json{{"id", "7"}, {"result", {{"Array", positions_rows()}}}}.dump(), "gbk");
  return reply;
}

// Two stages of the exchange on their own: the GBK decoding and the JSON reading.
void BM_TradeApiReplyGbkDecode(benchmark::State& state) {
  const std::string& reply = positions_reply();
  for (auto _ : state) benchmark::DoNotOptimize(host::decode_text(reply, "gbk"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_TradeApiReplyGbkDecode)->Unit(benchmark::kMillisecond);

void BM_TradeApiReplyJsonLoads(benchmark::State& state) {
  const std::string text = host::decode_text(positions_reply(), "gbk");
  for (auto _ : state) benchmark::DoNotOptimize(host::json_loads(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TradeApiReplyJsonLoads)->Unit(benchmark::kMillisecond);

}  // namespace
