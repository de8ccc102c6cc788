/*
 * Holds the one table that links a module and name in a stream to a Global, with lookups in both
 * directions, and the error exit shared by the pickle code. A name without a row yields null from
 * find_global.
 */
#include "host/pickle_node.hpp"

#include <fmt/format.h>

#include "host/error.hpp"

namespace host::pickle_detail {
namespace {

// The last field tells whether a stream may call the global. Every enumerator needs a row here, or
// entry_of throws for it.
constexpr GlobalEntry kGlobals[] = {
    {"numpy.core.multiarray", "_reconstruct", Global::Reconstruct, true},
    {"numpy", "ndarray", Global::Ndarray, false},
    {"numpy", "dtype", Global::Dtype, true},
    {"builtins", "slice", Global::Slice, true},
    {"pandas._libs.internals", "_unpickle_block", Global::UnpickleBlock, true},
    {"pandas.core.internals.managers", "BlockManager", Global::BlockManager, true},
    {"pandas.core.frame", "DataFrame", Global::DataFrame, false},
    {"pandas.core.indexes.base", "_new_Index", Global::NewIndex, true},
    {"pandas.core.indexes.base", "Index", Global::BaseIndex, false},
    {"pandas.core.indexes.range", "RangeIndex", Global::RangeIndex, false},
    {"pandas.core.indexes.numeric", "Int64Index", Global::Int64Index, false},
    {"pandas.core.indexes.datetimes", "_new_DatetimeIndex", Global::NewDatetimeIndex, true},
    {"pandas.core.indexes.datetimes", "DatetimeIndex", Global::DatetimeIndex, false},
    {"pandas._libs.arrays", "__pyx_unpickle_NDArrayBacked", Global::UnpickleBacked, true},
    {"pandas.core.arrays.datetimes", "DatetimeArray", Global::DatetimeArray, false},
    {"_codecs", "encode", Global::CodecsEncode, true},
    {"__builtin__", "bytes", Global::Bytes, true},
};

}  // namespace

const GlobalEntry* find_global(std::string_view module, std::string_view name) {
  for (const GlobalEntry& entry : kGlobals) {
    // Both parts must match exactly. The result points into the static table, so it stays valid.
    if (entry.module == module && entry.name == name) return &entry;
  }
  return nullptr;
}

const GlobalEntry& entry_of(Global global) {
  for (const GlobalEntry& entry : kGlobals) {
    if (entry.global == global) return entry;
  }
  throw RuntimeError("unknown pickle global");
}

std::string global_text(const GlobalEntry& entry) { return fmt::format("{}.{}", entry.module, entry.name); }

// The text goes in as an argument, not as the format, so braces quoted from a stream stay literal.
// Callers rely on this not returning: element_of, for one, ends with it instead of a return.
[[noreturn]] void refuse(std::string_view what) { throw ValueError("pickle data: {}", what); }

}  // namespace host::pickle_detail
