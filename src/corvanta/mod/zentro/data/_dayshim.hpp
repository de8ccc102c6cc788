// One entry per divider operation over bar times in either form: an in-memory 2-D bar
// array is searched on its column 0 by the typed in-memory members, anything else (a
// stored table above all) whole by the stored-table members.
#pragma once

#include <cstdint>
#include <variant>

#include "corvanta/mod/zentro/data/_daygrid.hpp"
#include "corvanta/mod/zentro/data/_dayseek.hpp"
#include "host/ndarray.hpp"

namespace corvanta::mod::zentro::data::dayshim {

// What a caller hands the dispatch, by reference; `nullptr` is the host's null value,
// which is no in-memory array and so goes to the stored-table side.
class Dividers {
 public:
  // Implicit, so that callers pass their bars as they hold them.
  Dividers(const host::NdArray& array) : form_(&array) {}
  Dividers(const StoredTable& table) : form_(&table) {}
  Dividers(std::nullptr_t) : form_(static_cast<const StoredTable*>(nullptr)) {}

  // Null unless the bars are an in-memory array.
  const host::NdArray* array() const {
    auto* array = std::get_if<const host::NdArray*>(&form_);
    return array ? *array : nullptr;
  }
  // The stored table, or null for the null value; meaningful when array() is null.
  const StoredTable* table() const {
    auto* table = std::get_if<const StoredTable*>(&form_);
    return table ? *table : nullptr;
  }

 private:
  std::variant<const host::NdArray*, const StoredTable*> form_;
};

// The in-memory side cuts a float time toward zero to 64 bits and takes the counts as
// 32-bit integers; the stored side compares the time as given. An in-memory array must
// have two dimensions (a 1-D one fails with an IndexError at the column selection) and,
// through an `_idx` name, int64 times; through an `_fdx` name float64 ones. Every other
// form goes to the stored-table member of the operation, whatever the suffix.
int64_t get_divider_idx(Dividers dividers, TimeValue minute_val);
int64_t get_divider_fdx(Dividers dividers, TimeValue minute_val);
int64_t next_divider_idx(Dividers dividers, TimeValue minute_val);
int64_t next_divider_fdx(Dividers dividers, TimeValue minute_val);
int64_t previous_divider_idx(Dividers dividers, TimeValue minute_val);
int64_t previous_divider_fdx(Dividers dividers, TimeValue minute_val);
int64_t ensure_divider_idx(Dividers dividers, TimeValue minute_val, int64_t offset, int64_t match_plus);
int64_t ensure_divider_fdx(Dividers dividers, TimeValue minute_val, int64_t offset, int64_t match_plus);

}  // namespace corvanta::mod::zentro::data::dayshim
