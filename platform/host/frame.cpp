#include "host/frame.hpp"

#include "host/error.hpp"
#include "host/value.hpp"

namespace host {

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Float64: return "float64";
    case ColumnType::Int64: return "int64";
    case ColumnType::Bool: return "bool";
    case ColumnType::Text: return "object";
    case ColumnType::DateTime: return "datetime64[ns]";
  }
  return "?";
}

size_t Column::size() const {
  return std::visit([](const auto& cells) { return cells.size(); }, data_);
}

void Column::wrong_type(ColumnType wanted) const {
  throw TypeError("column {} holds {}, not {}", py_repr_str(name_), column_type_name(type()), column_type_name(wanted));
}

Index::Index(Labels labels, std::optional<std::string> name) : labels_(std::move(labels)), name_(std::move(name)) {
  if (const auto* range = std::get_if<Range>(&labels_); range && range->step == 0) {
    throw ValueError("Step must not be zero");
  }
}

size_t Index::size() const {
  if (const auto* range = std::get_if<Range>(&labels_)) {
    // Both signs of step, with integer arithmetic that cannot overflow in between.
    __int128 span = static_cast<__int128>(range->stop) - range->start;
    __int128 step = range->step;
    if ((step > 0 && span <= 0) || (step < 0 && span >= 0)) return 0;
    __int128 magnitude = step > 0 ? span : -span;
    __int128 stride = step > 0 ? step : -step;
    return static_cast<size_t>((magnitude + stride - 1) / stride);
  }
  return std::visit(
      [](const auto& values) -> size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(values)>, Range>) {
          return 0;
        } else {
          return values.size();
        }
      },
      labels_);
}

Frame::Frame(Index index, std::vector<Column> columns) : index_(std::move(index)), columns_(std::move(columns)) {
  for (const Column& column : columns_) {
    if (column.size() != index_.size()) {
      throw ValueError("column {} has {} rows, the index {}", py_repr_str(column.name()), column.size(), index_.size());
    }
  }
}

std::vector<std::string> Frame::column_names() const {
  std::vector<std::string> names;
  names.reserve(columns_.size());
  for (const Column& column : columns_) names.push_back(column.name());
  return names;
}

const Column& Frame::column(std::string_view name) const {
  for (const Column& column : columns_) {
    if (column.name() == name) return column;
  }
  throw KeyError(py_repr_str(name));
}

}  // namespace host
