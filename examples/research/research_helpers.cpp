// The research helpers as a researcher calls them: a fundamentals query written over the
// service's tables and printed as the text its query service reads, then a small factor
// table cleaned of extreme values and standardised, printed row by row.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "corvanta/mod/zentro/research/normal_query/schemaforge.hpp"
#include "corvanta/mod/zentro/utils/tidywash.hpp"
#include "host/frame.hpp"

namespace {

namespace nq = corvanta::mod::zentro::research::normal_query;
namespace tw = corvanta::mod::zentro::utils;

std::string query_text() {
  using nq::income;
  using nq::valuation;
  return nq::StrQuery(valuation["code"], valuation["pe_ratio"].label("pe"), income["total_revenue"])
      .filter(valuation["pe_ratio"] > 0, valuation["pe_ratio"] < 30)
      .filter(valuation["code"].in_({"000001.SZ", "600000.SH", "600519.SH"}))
      .order_by(valuation["pe_ratio"].asc())
      .limit(10)
      .to_string();
}

// Six stocks' factors by code: a text column that is carried, and two factors with an
// extreme value each and a missing one.
host::Frame factor_table() {
  const std::vector<std::string> codes = {"000001.SZ", "000002.SZ", "600000.SH", "600036.SH", "600519.SH", "601318.SH"};
  return host::Frame(
      host::Index(codes),
      {host::Column("industry", std::vector<host::TextCell>{"bank", "property", "bank", "bank", "liquor", "insurance"}),
       host::Column("pe", std::vector<double>{5.1, 7.9, 4.6, 6.2, 310.0, 8.8}),
       host::Column("roe", std::vector<double>{0.11, -0.35, 0.09, 0.16, 0.31, std::nan("")})});
}

void print_table(const host::Frame& table) {
  const auto& codes = std::get<std::vector<std::string>>(table.index().labels());
  fmt::print("code");
  for (const std::string& name : table.column_names()) fmt::print(" {}", name);
  fmt::print("\n");
  for (size_t row = 0; row < table.rows(); ++row) {
    fmt::print("{}", codes[row]);
    for (const host::Column& column : table.columns()) {
      if (column.type() == host::ColumnType::Float64) {
        fmt::print(" {:.6f}", column.floats()[row]);
      } else {
        fmt::print(" {}", column.texts()[row].value_or("None"));
      }
    }
    fmt::print("\n");
  }
}

}  // namespace

int main() {
  fmt::print("{}\n", query_text());
  print_table(tw::factor_clean(factor_table(), "median_extremum-standardize"));
  return 0;
}
