// fuzz-links: corvanta_mod_stock_data_livequote
// A quote service's reply as the live quote requests read it: the first byte picks the
// stock, option or futures reader, the rest is the reply. No input crashes; a reply is
// either read into rows or refused with an error.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "corvanta/mod/stock/data/livequote.hpp"

namespace {

namespace lq = corvanta::mod::stock::data::livequote;

lq::InstrumentPtr instrument() {
  return std::make_shared<const lq::Instrument>(
      host::Dict{{"order_book_id", "000001.SZ"}, {"type", "stock"}, {"market_hq", "UGFF"}, {"symbol_hq", "000001"}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
  lq::TessmarRequest relay = [&](const host::Dict&) -> host::Value {
    if (data[0] % 3 == 2) return reply;
    return host::Bytes{reply};
  };
  lq::QuoteRelayOverride use_relay(relay);
  auto keep_every_row = [](host::Dict row, const host::Dict*) { return row; };
  try {
    std::unique_ptr<lq::BaseDataRequest> request;
    if (data[0] % 3 == 0)
      request = std::make_unique<lq::StockBaseDataRequest>(instrument(), host::Dict{}, keep_every_row);
    if (data[0] % 3 == 1)
      request = std::make_unique<lq::OptionBaseDataRequest>(instrument(), host::Dict{}, keep_every_row);
    if (data[0] % 3 == 2)
      request = std::make_unique<lq::FutureBaseDataRequest>(instrument(), host::Dict{}, keep_every_row);
    request->set_start("20230105093000");
    request->set_end("20230105150000");
    lq::QuoteTable table = request->handle_minute();
    for (size_t i = 0; i < table.rows.size(); ++i) (void)table.cell(i, "trade_date");
  } catch (const std::exception&) {
    // A refused reply.
  }
  return 0;
}
