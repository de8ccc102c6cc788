/*
 * Turns a pickled list of maps into shared, immutable instrument records kept in file order, and
 * writes such a list from plain maps.
 */
#include "corvanta/mod/stock/data/instrument_store.hpp"

#include "host/error.hpp"
#include "host/file.hpp"
#include "host/pickle.hpp"

namespace corvanta::mod::stock::data {

InstrumentStore::InstrumentStore(const std::string& path, std::string market) : market_(std::move(market)) {
  host::Unpickled loaded = host::pickle_loads(host::read_regular_file(path));
  // Null when the pickle gives another alternative than a plain value, which then fails like a
  // non-list.
  const host::Value* list = std::get_if<host::Value>(&loaded);
  if (list == nullptr || !list->is_list()) {
    throw host::ValueError("instrument file {} of {} holds no list of records", path, market_);
  }
  instruments_.reserve(list->as_list().size());
  for (const host::Value& record : list->as_list()) {
    if (!record.is_dict())
      throw host::ValueError("instrument file {} of {} holds a record that is no map", path, market_);
    try {
      instruments_.push_back(std::make_shared<const model::Instrument>(record.as_dict()));
    } catch (const host::Error& error) {
      // One refused record ends the construction, so no store exists with part of its list.
      throw host::ValueError("instrument file {} of {}: {}", path, market_, error.what());
    }
  }
}

// Records are not tried against the instrument model here; one it refuses fails only when read
// back.
void write_instruments(const std::string& path, const std::vector<host::Dict>& records) {
  host::List list;
  list.reserve(records.size());
  for (const host::Dict& record : records) list.emplace_back(record);
  host::replace_file(path, host::pickle_dumps(host::Value(std::move(list))));
}

}  // namespace corvanta::mod::stock::data
