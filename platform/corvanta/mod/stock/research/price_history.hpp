// The research API's price-history requests as the measure calculators use them: the
// closes of an index between two dates. The research module will provide the real
// requests over the backtest data source; until then callers hand these functions in.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/timestamp.hpp"

namespace corvanta::mod::stock::research {

// The arguments that go by name: `start_date`, `end_date`, `fields`, `fq`.
struct PriceRequest {
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::vector<std::string> fields;
  std::optional<std::string> fq;
};

// One price table: a row per bar, keyed by the bar's date-time, a column per field.
struct PriceTable {
  std::vector<host::Timestamp> index;
  std::vector<std::string> columns;
  std::vector<std::vector<double>> data;  // one vector per column, as long as `index`

  // Empty as the host's data frames are: no rows or no columns.
  bool empty() const { return index.empty() || columns.empty(); }
  // The column of that name, or nullptr.
  const std::vector<double>* column(const std::string& name) const {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == name) return &data[i];
    }
    return nullptr;
  }
};

// get_price: one code in, one table out.
using GetPrice = std::function<PriceTable(const std::string& code, const PriceRequest& request)>;
// get_price_stock: a list of codes in, a table per code out.
using GetPriceStock = std::function<std::map<std::string, PriceTable>(const std::vector<std::string>& codes,
                                                                      const PriceRequest& request)>;

// The research requests of the process. The research module installs them when it is
// loaded; tests install fakes with a host::ScopedOverride on the slot.
struct PriceHistory {
  GetPrice get_price;
  GetPriceStock get_price_stock;
};

// The installed requests, or nullptr while none are.
inline PriceHistory*& installed_price_history() {
  static PriceHistory* slot = nullptr;
  return slot;
}

}  // namespace corvanta::mod::stock::research
