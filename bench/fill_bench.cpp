// Orders of a strategy through the simulation broker to booked positions and the
// portfolio, placed on the portfolio and through the strategy API's order: 1,000
// stocks, one fill per order, a settlement after every 1,000 fills (one fill a stock a
// day) or every 10,000 (ten), a million fills in all. The strategy API's orders are
// placed twice: over a data source that names no instrument list, which is asked for
// an instrument at every lookup, and over one that names its list, as the program's
// store does, so that the round lots and instrument types read from it are kept while
// the list stands.
// Reports fills per second (items per second), heap allocations per fill and the heap
// bytes one open position takes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <unordered_map>

#include "corvanta/mod/stock/bar.hpp"
#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/portfolio.hpp"
#include "corvanta/mod/stock/strategy_api.hpp"
#include "support/system_trading_run.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/events.hpp"
#include "ztquant/record.hpp"

namespace {

std::atomic<int64_t> allocations{0};
std::atomic<int64_t> allocated_bytes{0};

}  // namespace

// Counts every heap allocation of the process, to measure the fill path and a position.
// GCC takes the malloc and free of these replacements, once inlined, for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  allocated_bytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using corvanta::mod::stock::Portfolio;
using corvanta::mod::stock::account_model::StockAccount;
using ztquant::EVENT;

constexpr int kInstruments = 1000;

// Instruments and one bar each, by hashed code: the data behind the fill path costs what a
// real data source's cache would, not the tests' ordered fakes. A listed source names its
// instrument list by a stamp, as the program's store does.
class BenchDataProxy final : public corvanta::mod::stock::data::DataProxy {
 public:
  explicit BenchDataProxy(bool listed) : list_(listed ? std::make_shared<int>(0) : nullptr) {}
  std::shared_ptr<const void> instruments_stamp() const override { return list_; }
  corvanta::mod::stock::model::InstrumentPtr instruments(const std::string& id_or_symbol) const override {
    auto found = instruments_.find(id_or_symbol);
    return found == instruments_.end() ? nullptr : found->second;
  }
  double public_fund_commission(const std::string&, bool) const override {
    throw host::NotImplementedError("no public funds in the fill benchmark");
  }
  ztquant::BarPtr get_bar(const std::string& order_book_id, const std::optional<ztquant::BarTime>&,
                          const std::string&) const override {
    auto found = bars_.find(order_book_id);
    return found == bars_.end() ? nullptr : found->second;
  }
  // No instrument pays a dividend or splits: a settlement books neither.
  bool may_book_dividends_on(host::Timestamp) const override { return false; }
  bool may_split_on(host::Timestamp) const override { return false; }

  void add(const std::string& code, const host::Dict& bar_fields) {
    auto instrument = std::make_shared<const corvanta::mod::stock::model::Instrument>(
        host::Dict{{"order_book_id", code}, {"type", "stock"}, {"symbol", code}});
    instruments_[code] = instrument;
    bars_[code] = std::make_shared<corvanta::mod::stock::BarObject>(
        instrument, std::make_shared<const ztquant::Record>(ztquant::Record::from_dict(bar_fields)));
  }

 private:
  std::unordered_map<std::string, corvanta::mod::stock::model::InstrumentPtr> instruments_;
  std::unordered_map<std::string, ztquant::BarPtr> bars_;
  std::shared_ptr<const void> list_;
};

struct FillRun {
  explicit FillRun(bool listed)
      : proxy(std::make_shared<BenchDataProxy>(listed)),
        env(ztquant::Environment::create(host::Dict{{"base", host::Dict{{"frequency", "1d"}}}})) {
    corvanta::mod::stock::data::install_data_proxy(env, proxy);
    for (int i = 0; i < kInstruments; ++i) {
      const std::string code = std::to_string(600000 + i) + ".SH";
      codes.push_back(code);
      proxy->add(code, {{"open", 10.0},
                        {"close", 10.0},
                        {"high", 10.0},
                        {"low", 10.0},
                        {"volume", 1e6},
                        {"high_limit", 11.0},
                        {"low_limit", 9.0}});
    }
    broker = test_support::install_trading_run();
    accounts = std::make_shared<ztquant::AccountMap>();
    (*accounts)["STOCK"] = env.get_account_model("STOCK")(1e15, env.get_position_model("STOCK")());
    portfolio = std::make_shared<Portfolio>(host::Timestamp::of(2024, 1, 2), 1.0, 1e15, accounts);
    env.portfolio = portfolio;
    move_to(EVENT::BAR);
  }
  ~FillRun() { ztquant::Environment::del_instance(); }

  void move_to(EVENT type) {
    env.bar_dict->update_dt(ztquant::BarTime(env.calendar_dt));
    ztquant::Event event(type, env.calendar_dt, env.trading_dt);
    env.event_bus.publish_event(event);
  }

  std::shared_ptr<BenchDataProxy> proxy;
  ztquant::Environment& env;
  std::vector<std::string> codes;
  std::shared_ptr<ztquant::SimulationBroker> broker;
  std::shared_ptr<ztquant::AccountMap> accounts;
  std::shared_ptr<Portfolio> portfolio;
};

// Places `fills_a_day` orders through `place(code, quantity)` between settlements, over a
// listed data source or not.
template <class Place>
void fill_orders(benchmark::State& state, bool listed, Place&& place) {
  FillRun run(listed);
  auto& stock = dynamic_cast<StockAccount&>(run.accounts->at("STOCK"));
  // Every position is open before the timing starts: the bytes of one.
  const int64_t bytes_before = allocated_bytes.load();
  for (const std::string& code : run.codes) stock.stock_positions().typed().get_or_create(code);
  const double bytes_per_position = static_cast<double>(allocated_bytes.load() - bytes_before) / kInstruments;

  const int64_t fills_a_day = state.range(0);
  int64_t fills = 0;
  // Buys and, after each settlement has made them sellable, sells of the same shares.
  double quantity = 100;
  const int64_t allocations_before = allocations.load();
  for (auto _ : state) {
    const std::string& code = run.codes[static_cast<size_t>(fills % kInstruments)];
    benchmark::DoNotOptimize(place(run, code, quantity));
    ++fills;
    if (fills % fills_a_day == 0) {
      state.PauseTiming();
      run.move_to(EVENT::SETTLEMENT);
      quantity = -quantity;
      state.ResumeTiming();
    }
  }
  const double allocations_per_fill = static_cast<double>(allocations.load() - allocations_before) / fills;
  state.SetItemsProcessed(fills);
  state.counters["fills/s"] = benchmark::Counter(static_cast<double>(fills), benchmark::Counter::kIsRate);
  state.counters["allocs/fill"] = allocations_per_fill;
  state.counters["bytes/position"] = bytes_per_position;
  if (stock.frozen_cash() != 0) state.SkipWithError("fills left cash frozen");
}

// Through the portfolio, which picks the account by the code.
void BM_FillThroughMatcher(benchmark::State& state) {
  fill_orders(state, false, [](FillRun& run, const std::string& code, double quantity) {
    return run.portfolio->order(code, quantity, {});
  });
}

BENCHMARK(BM_FillThroughMatcher)
    ->ArgName("fills_a_day")
    ->Arg(kInstruments)
    ->Arg(10 * kInstruments)
    ->Iterations(1000000)
    ->Unit(benchmark::kNanosecond);

// Through the strategy API's order, as the example strategy places its orders: a market
// order on the stock account, over a data source that names no instrument list
// (listed:0) and over one that names its list, as a run over the store has (listed:1).
void BM_FillThroughStrategyApi(benchmark::State& state) {
  fill_orders(state, state.range(1) != 0, [](FillRun& /*run*/, const std::string& code, double quantity) {
    return corvanta::mod::stock::order(code, quantity);
  });
}

BENCHMARK(BM_FillThroughStrategyApi)
    ->ArgNames({"fills_a_day", "listed"})
    ->ArgsProduct({{kInstruments, 10 * kInstruments}, {0, 1}})
    ->Iterations(1000000)
    ->Unit(benchmark::kNanosecond);

}  // namespace
