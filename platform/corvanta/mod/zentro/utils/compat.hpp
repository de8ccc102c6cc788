// The package's panel shim: price tables of several codes turned into one table per field,
// which the host's data-frame library no longer has a type for.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/frame.hpp"
#include "host/timestamp.hpp"

namespace corvanta::mod::zentro::utils {

// Items are the fields, the major axis the union of the bar times (ascending), the minor
// axis the codes: each item is a frame indexed by the bar times with one column per code,
// NaN (NaT for date-times) where a code has no row at a time.
struct Panel {
  std::vector<std::string> items;
  std::vector<host::Timestamp> major_axis;
  std::vector<std::string> minor_axis;
  std::vector<host::Frame> frames;  // one per item

  // The frame of one item; a KeyError for a field that is no item.
  const host::Frame& item(std::string_view name) const;
};

using CodeTables = std::vector<std::pair<std::string, host::Frame>>;

struct pd_Panel {
  // The codes in the mapping's order; the fields in the order they first appear; tables
  // indexed by date-times. A column neither of floats nor of date-times is a TypeError,
  // and an `orient` other than "minor" a ValueError.
  static Panel from_dict(const CodeTables& mapping, std::string_view orient = "minor");
};

}  // namespace corvanta::mod::zentro::utils
