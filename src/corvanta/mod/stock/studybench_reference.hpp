// The reference lookups of the research data API (contracts, varieties, dominant
// contracts, securities, dividends, option codes), and the helpers the module's two
// sources share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/timestamp.hpp"

namespace corvanta::mod::stock::studybench::detail {

// The host's text of a list of texts: "['x', 'y']".
std::string list_repr(const std::vector<std::string>& names);
// Refuses the first of `codes` that names no instrument, naming the parameter that gave it.
void check_known(std::string_view parameter, const std::vector<std::string>& codes);
std::optional<int64_t> ns_of(const std::optional<host::Timestamp>& time);
// The date a lookup with an optional date answers for: the date given, else the trading
// day before the run's trading date-time or, outside a run, before now; at midnight.
host::Timestamp reference_date(const std::optional<host::Timestamp>& date);
// Makes the research module's get_price answer from the context's data source (the
// unit's futures fields without "trade_date" when none are asked for), unless a source
// is installed already; builds the context when it is not built.
void use_context_for_prices();

// Puts `table` under `code`: a code met again keeps its first place and takes the table
// of its last read.
template <class Table>
void keep_last(std::vector<std::pair<std::string, Table>>& tables, const std::string& code, Table table) {
  for (auto& entry : tables) {
    if (entry.first == code) {
      entry.second = std::move(table);
      return;
    }
  }
  tables.emplace_back(code, std::move(table));
}

}  // namespace corvanta::mod::stock::studybench::detail
