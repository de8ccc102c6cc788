// Decoding a service reply's large MessagePack map (beside the same map as JSON) and
// merging a large run configuration over the engine's defaults: both were once quadratic
// in the number of keys.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "host/json.hpp"
#include "host/msgpack.hpp"
#include "host/value.hpp"
#include "ztquant/config.hpp"

namespace {

constexpr int64_t kKeys = 100'000;

std::string key_of(int64_t i) { return "key" + std::to_string(i); }

void put_be(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// {"key0": 0, "key1": 1, ...}: a map32 of fixstr keys and uint32 values.
std::string msgpack_map(int64_t keys) {
  std::string out(1, '\xdf');
  put_be(out, static_cast<uint64_t>(keys), 4);
  for (int64_t i = 0; i < keys; ++i) {
    const std::string key = key_of(i);
    out += static_cast<char>(0xa0 | key.size());
    out += key;
    out += '\xce';
    put_be(out, static_cast<uint64_t>(i), 4);
  }
  return out;
}

host::Value flat_map(int64_t keys) {
  std::vector<host::Dict::Item> items;
  for (int64_t i = 0; i < keys; ++i) items.emplace_back(key_of(i), i);
  return host::Dict(std::move(items));
}

void BM_MsgpackLoadsLargeMap(benchmark::State& state) {
  const std::string payload = msgpack_map(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(host::msgpack_loads(payload));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_MsgpackLoadsLargeMap)->Arg(kKeys)->Unit(benchmark::kMillisecond);

void BM_JsonLoadsLargeMap(benchmark::State& state) {
  const std::string text = host::json_dumps(flat_map(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(host::json_loads(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonLoadsLargeMap)->Arg(kKeys)->Unit(benchmark::kMillisecond);

// A configuration whose "mod" section holds `keys` entries, over the defaults, as `-c`
// merges it.
void BM_ParseConfigLargeSection(benchmark::State& state) {
  const host::Value config = host::Value::dict({{"mod", flat_map(state.range(0))}});
  for (auto _ : state) benchmark::DoNotOptimize(ztquant::parse_config(config));
}
BENCHMARK(BM_ParseConfigLargeSection)->Arg(kKeys)->Unit(benchmark::kMillisecond);

// Half the keys already there, half new, each a map merged key by key.
void BM_DeepUpdateLargeMaps(benchmark::State& state) {
  const int64_t keys = state.range(0);
  std::vector<host::Dict::Item> old_items;
  std::vector<host::Dict::Item> new_items;
  for (int64_t i = 0; i < keys; ++i) old_items.emplace_back(key_of(i), host::Value::dict({{"a", i}}));
  for (int64_t i = keys / 2; i < keys + keys / 2; ++i) new_items.emplace_back(key_of(i), host::Value::dict({{"b", i}}));
  const host::Value target = host::Dict(std::move(old_items));
  const host::Value update = host::Dict(std::move(new_items));
  for (auto _ : state) {
    host::Value merged = target;
    ztquant::deep_update(update, merged);
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_DeepUpdateLargeMaps)->Arg(kKeys)->Unit(benchmark::kMillisecond);

}  // namespace
