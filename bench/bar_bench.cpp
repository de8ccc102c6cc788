// The bar reads a strategy makes on every bar of every instrument: a bar_dict lookup
// served from the bar map's cache (shared, and lent for reading as the price board
// takes it), and a plain price read.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvanta/mod/stock/bar.hpp"
#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/model.hpp"

namespace {

namespace stock = corvanta::mod::stock;

// The proxy numbers its codes from this count, 600000.SH to 600999.SH, and the two bar map
// benchmarks cycle through all of them.
constexpr int kInstruments = 1000;

// One daily record with plausible prices. Its trade_date is 2020-01-03 at midnight UTC in
// nanoseconds, the day the bar map benchmarks move their map to.
std::shared_ptr<const ztquant::Record> stock_day() {
  return std::make_shared<const ztquant::Record>(ztquant::Record::from_dict({{"trade_date", 1578009600000000000},
                                                                             {"open", 10.0},
                                                                             {"high", 10.8},
                                                                             {"low", 9.9},
                                                                             {"close", 10.5},
                                                                             {"volume", 1000.0},
                                                                             {"high_limit", 11.0},
                                                                             {"low_limit", 9.0},
                                                                             {"prev_close", 10.0},
                                                                             {"turnover", 10400.0}}));
}

// Instruments and one bar each, found by hash as a real data proxy finds them.
class TableDataProxy : public stock::data::DataProxy {
 public:
  // The bars all share one record, while each has an instrument of its own; the lookups therefore
  // differ by code and not by price.
  TableDataProxy() {
    auto record = stock_day();
    for (int i = 0; i < kInstruments; ++i) {
      std::string id = std::to_string(600000 + i) + ".SH";
      auto instrument = std::make_shared<const stock::model::Instrument>(
          host::Dict{{"order_book_id", id}, {"type", "CS"}, {"symbol", "S" + id}});
      instruments_[id] = instrument;
      bars_[id] = std::make_shared<const stock::BarObject>(instrument, record);
      ids.push_back(id);
    }
  }

  // Matches by order_book_id alone: 600000.SH is found, while its symbol S600000.SH gives a null
  // pointer.
  stock::model::InstrumentPtr instruments(const std::string& id_or_symbol) const override {
    auto found = instruments_.find(id_or_symbol);
    return found == instruments_.end() ? nullptr : found->second;
  }
  double public_fund_commission(const std::string&, bool) const override { return 0; }
  // Ignores the requested time and frequency and returns the one bar of the code. An unknown code
  // throws std::out_of_range here, unlike the null of the instrument lookup.
  ztquant::BarPtr get_bar(const std::string& order_book_id, const std::optional<ztquant::BarTime>&,
                          const std::string&) const override {
    return bars_.at(order_book_id);
  }

  // Keeps the codes in the order they were made, so the benchmarks can step through them by index
  // without walking a hash table.
  std::vector<std::string> ids;

 private:
  std::unordered_map<std::string, stock::model::InstrumentPtr> instruments_;
  std::unordered_map<std::string, ztquant::BarPtr> bars_;
};

// Times the lookup that returns a bar through the concrete map type, one code per iteration.
void BM_BarMapCachedLookup(benchmark::State& state) {
  TableDataProxy proxy;
  stock::BarMap bar_dict(proxy, "1d");
  bar_dict.update_dt(host::Timestamp::of(2020, 1, 3));
  // An untimed pass over all codes after the date is set, so that the timed loop finds its bars
  // already cached. Without it the first thousand iterations would include filling the cache.
  for (const std::string& id : proxy.ids) bar_dict[id];
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bar_dict[proxy.ids[next]]);
    // Wraps by comparison, from index 999 back to 0, which keeps a division out of the timed loop.
    next = next + 1 == proxy.ids.size() ? 0 : next + 1;
  }
}
BENCHMARK(BM_BarMapCachedLookup);

// As the price board reads it: through the engine's interface, lent without a share.
void BM_BarMapCachedBorrow(benchmark::State& state) {
  TableDataProxy proxy;
  stock::BarMap bar_dict(proxy, "1d");
  bar_dict.update_dt(host::Timestamp::of(2020, 1, 3));
  for (const std::string& id : proxy.ids) bar_dict[id];
  // Binding the map to the engine's base type makes the loop call borrow as engine code does, not
  // through the concrete class.
  const ztquant::BarMap& engine_view = bar_dict;
  size_t next = 0;
  for (auto _ : state) {
    ztquant::BarRef bar = engine_view.borrow(proxy.ids[next]);
    // Passes on the address of the lent bar, so the borrow counts as used without the bar being
    // copied.
    benchmark::DoNotOptimize(&*bar);
    next = next + 1 == proxy.ids.size() ? 0 : next + 1;
  }
}
BENCHMARK(BM_BarMapCachedBorrow);

// Times the close read on the concrete bar type; the result is optional, and value_or turns it
// into a plain double, 10.5 with this record.
void BM_BarClose(benchmark::State& state) {
  auto instrument = std::make_shared<const stock::model::Instrument>(
      host::Dict{{"order_book_id", "000001.SZ"}, {"type", "CS"}, {"symbol", "PAYH"}});
  auto bar = std::make_shared<const stock::BarObject>(instrument, stock_day());
  for (auto _ : state) benchmark::DoNotOptimize(bar->close().value_or(0.0));
}
BENCHMARK(BM_BarClose);

// As strategies read it, through the engine's bar interface.
void BM_BarCloseThroughInterface(benchmark::State& state) {
  auto instrument = std::make_shared<const stock::model::Instrument>(
      host::Dict{{"order_book_id", "000001.SZ"}, {"type", "CS"}, {"symbol", "PAYH"}});
  ztquant::BarPtr bar = std::make_shared<const stock::BarObject>(instrument, stock_day());
  // The raw pointer is taken once, outside the loop, so no shared count is touched while timing;
  // bar owns the object and outlives the loop.
  const ztquant::AbstractBar* read = bar.get();
  for (auto _ : state) {
    // Passing the pointer itself through the barrier on each iteration hinders the compiler from
    // using what it knows of the concrete bar behind it, so that the read stays one through the
    // interface.
    benchmark::DoNotOptimize(read);
    benchmark::DoNotOptimize(read->close().value_or(0.0));
  }
}
BENCHMARK(BM_BarCloseThroughInterface);

}  // namespace
