// The columnar store's hot paths: one symbol's ten years of minute bars read whole, and
// the bar in force found by the chunk-wise bisection over an open table.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corvanta/mod/zentro/data/_dayseek.hpp"
#include "host/bcolz.hpp"

namespace {

constexpr size_t kRows = 600'000;
constexpr size_t kFields = 10;
constexpr int64_t kMinute = 60'000'000'000;
constexpr int64_t kFirst = 1'262'304'000'000'000'000;

// A table made once per process in a temporary folder, removed at exit.
const std::string& table_path() {
  static std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "stores-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::vector<double> values(kRows * kFields);
    for (size_t row = 0; row < kRows; ++row) {
      values[row * kFields] = static_cast<double>(kFirst + static_cast<int64_t>(row) * kMinute);
      for (size_t field = 1; field < kFields; ++field) values[row * kFields + field] = 10.0 + static_cast<double>(row % 977) * 0.01;
    }
    host::bcolz::CArray::create(pattern + "/bars", host::bcolz::DType::float64(), {kFields},
                                host::bcolz::pack_floats(values));
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(table_path()).parent_path()); });
    return pattern + "/bars";
  }();
  return folder;
}

class View final : public corvanta::mod::zentro::data::StoredTable {
 public:
  explicit View(const host::bcolz::CArray& array) : array_(array) {}
  int64_t ndim() const override { return 2; }
  int64_t rows() const override { return static_cast<int64_t>(array_.size()); }
  double element(int64_t row, int64_t column) const override {
    return array_.float_at(static_cast<size_t>(row), static_cast<size_t>(column));
  }

 private:
  const host::bcolz::CArray& array_;
};

void BM_ReadWholeTable(benchmark::State& state) {
  host::bcolz::CArray array = host::bcolz::CArray::open(table_path());
  std::vector<double> out(kRows * kFields);
  for (auto _ : state) {
    array.read_raw(0, kRows, reinterpret_cast<char*>(out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * kFields * sizeof(double)));
}
BENCHMARK(BM_ReadWholeTable)->Unit(benchmark::kMillisecond);

// Lookups minute after minute through one trading day, as a backtest asks them.
void BM_BarInForceLookup(benchmark::State& state) {
  host::bcolz::CArray array = host::bcolz::CArray::open(table_path());
  View view(array);
  int64_t at = kFirst + 300'000 * kMinute;
  int64_t step = 0;
  for (auto _ : state) {
    int64_t index = corvanta::mod::zentro::data::get_divider_fdx(view, at + (step++ % 240) * kMinute + 1);
    benchmark::DoNotOptimize(array.floats(static_cast<size_t>(index), static_cast<size_t>(index) + 1));
  }
}
BENCHMARK(BM_BarInForceLookup);

}  // namespace
