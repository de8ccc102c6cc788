// The objects the restricted pickle reader builds: nodes owned by the reader, so that a
// stream that links a list into itself leaves nothing behind, and the fixed table of
// globals a stream may name. Shared by the reader and the rebuilding of data frames.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/value.hpp"

namespace host::pickle_detail {

// The globals a stream may name. Only some of them may be called (REDUCE), and only the
// frame class may be instantiated (NEWOBJ); the others serve as arguments. Nothing is
// ever imported or called: each names a shape the reader rebuilds itself. The last two
// are how the runtime writes bytes in protocols 0 to 2 (`_codecs.encode(text, "latin1")`,
// and `bytes()` for the empty ones), which the reader reads as bytes.
enum class Global {
  Reconstruct,
  Ndarray,
  Dtype,
  Slice,
  UnpickleBlock,
  BlockManager,
  DataFrame,
  NewIndex,
  BaseIndex,
  RangeIndex,
  Int64Index,
  NewDatetimeIndex,
  DatetimeIndex,
  UnpickleBacked,
  DatetimeArray,
  CodecsEncode,
  Bytes,
};

struct GlobalEntry {
  std::string_view module;
  std::string_view name;
  Global global;
  bool callable;
};

// The entry of `module`.`name`, or null when a stream may not name it.
const GlobalEntry* find_global(std::string_view module, std::string_view name);
const GlobalEntry& entry_of(Global global);
std::string global_text(const GlobalEntry& entry);

struct Node {
  enum class Kind { Scalar, Tuple, List, Dict, Global, Object };
  Kind kind = Kind::Scalar;
  Value scalar;
  std::vector<Node*> items;                      // Tuple, List; an Object's arguments
  std::vector<std::pair<Node*, Node*>> entries;  // Dict
  Global global = Global::Ndarray;               // Global: the name; Object: what made it
  Node* state = nullptr;                         // Object: what BUILD gave it
};

// A ValueError for data the reader will not turn into a value or a frame.
[[noreturn]] void refuse(std::string_view what);

}  // namespace host::pickle_detail
