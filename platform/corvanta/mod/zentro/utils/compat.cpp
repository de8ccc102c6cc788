/*
 * Turns price tables held per code into one table per field, all on a common time axis. A first
 * pass over the mapping gathers the codes, the bar times and the field names; the times are then
 * sorted and made unique, and a second pass builds each field's frame column by column. Since
 * every table's times went into the axis, each row of each table has a place on it.
 */
#include "corvanta/mod/zentro/utils/compat.hpp"

#include <algorithm>
#include <limits>

#include "host/error.hpp"

namespace corvanta::mod::zentro::utils {
namespace {

// An empty table may carry an index of another kind, so it counts as having no times rather than
// failing. The reference points into `frame` or at the static, so it must not outlive the frame.
const std::vector<host::Timestamp>& times_of(const std::string& code, const host::Frame& frame) {
  const auto* times = std::get_if<std::vector<host::Timestamp>>(&frame.index().labels());
  if (times == nullptr && frame.rows() == 0) {
    static const std::vector<host::Timestamp> none;
    return none;
  }
  if (times == nullptr) throw host::TypeError("the table of {} is not indexed by date-times", code);
  return *times;
}

// One code's column of one field laid over the major axis.
host::ColumnData spread(const host::Column& column, const std::vector<host::Timestamp>& times,
                        const std::vector<host::Timestamp>& axis) {
  auto place = [&](auto missing, const auto& values) {
    std::vector<std::decay_t<decltype(missing)>> out(axis.size(), missing);
    for (size_t row = 0; row < times.size(); ++row) {
      // The axis is sorted and holds each of these times, so the bound is an exact match. With an
      // axis of 09:01, 09:02, 09:03 and rows at 09:01 and 09:03, the values land at 0 and 2, and 1
      // stays missing.
      size_t at = static_cast<size_t>(std::lower_bound(axis.begin(), axis.end(), times[row]) - axis.begin());
      out[at] = values[row];
    }
    return out;
  };
  if (column.type() == host::ColumnType::Float64) {
    return place(std::numeric_limits<double>::quiet_NaN(), column.floats());
  }
  if (column.type() == host::ColumnType::DateTime) {
    return place(host::Timestamp::from_ns(std::numeric_limits<int64_t>::min()), column.datetimes());
  }
  throw host::TypeError("a panel holds numbers and date-times, not the {} column {}",
                        host::column_type_name(column.type()), column.name());
}

}  // namespace

const host::Frame& Panel::item(std::string_view name) const {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == name) return frames[i];
  }
  throw host::KeyError("'{}'", name);
}

Panel pd_Panel::from_dict(const CodeTables& mapping, std::string_view orient) {
  if (orient != "minor") throw host::ValueError("only the minor orientation is kept, not {}", orient);
  Panel panel;
  for (const auto& [code, frame] : mapping) {
    panel.minor_axis.push_back(code);
    const std::vector<host::Timestamp>& times = times_of(code, frame);
    panel.major_axis.insert(panel.major_axis.end(), times.begin(), times.end());
    for (const std::string& name : frame.column_names()) {
      if (std::find(panel.items.begin(), panel.items.end(), name) == panel.items.end()) panel.items.push_back(name);
    }
  }
  // Sorting comes first because unique drops only equal neighbours, and spread bisects the result.
  std::sort(panel.major_axis.begin(), panel.major_axis.end());
  panel.major_axis.erase(std::unique(panel.major_axis.begin(), panel.major_axis.end()), panel.major_axis.end());
  for (const std::string& item : panel.items) {
    std::vector<host::Column> columns;
    for (const auto& [code, frame] : mapping) {
      const std::vector<std::string> names = frame.column_names();
      // A code whose table lacks the field still gets a column, so every frame has the same codes
      // in the same order.
      if (std::find(names.begin(), names.end(), item) == names.end()) {
        columns.emplace_back(code,
                             std::vector<double>(panel.major_axis.size(), std::numeric_limits<double>::quiet_NaN()));
        continue;
      }
      columns.emplace_back(code, spread(frame.column(item), times_of(code, frame), panel.major_axis));
    }
    panel.frames.emplace_back(host::Index(panel.major_axis), std::move(columns));
  }
  return panel;
}

}  // namespace corvanta::mod::zentro::utils
