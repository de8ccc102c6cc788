// The package's instrument store: the instrument records of a market, kept in the store
// root's "instruments.pk" as the host runtime's pickle of a list of plain-data maps.
#pragma once

#include <string>
#include <vector>

#include "corvanta/mod/stock/model.hpp"

namespace corvanta::mod::stock::data {

class InstrumentStore {
 public:
  // Reads the file at once. The restricted pickle reader's errors and the file system's
  // reach the caller; a file that holds no list of maps, or a record that the
  // instrument model refuses, is a ValueError naming the file and the market.
  InstrumentStore(const std::string& path, std::string market);

  const std::string& market() const { return market_; }
  const std::vector<model::InstrumentPtr>& get_all_instruments() const { return instruments_; }

 private:
  std::string market_;
  std::vector<model::InstrumentPtr> instruments_;
};

// Writes `records` as the store reads them, replacing the file whole.
void write_instruments(const std::string& path, const std::vector<host::Dict>& records);

}  // namespace corvanta::mod::stock::data
