/*
 * Builds typed columns over shared row labels and derives new frames from them. A column's cells
 * and an index's labels are variants, so the operations visit whichever vector is held and branch
 * on its type at compile time. The reshaping methods leave their source alone: they copy the
 * columns they need, change the copies and pass them to the Frame constructor, whose row-count
 * check covers the result. Range labels stay compact until rows are picked, joined or turned into
 * a column; plain_labels then writes them out as integers.
 */
#include "host/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "host/error.hpp"
#include "host/number.hpp"
#include "host/value.hpp"

namespace host {

std::string_view column_type_name(ColumnType type) {
  // Column::type casts the variant's position to this enum, so the enumerators must stay in the
  // order of the alternatives of ColumnData.
  switch (type) {
    case ColumnType::Float64: return "float64";
    case ColumnType::Int64: return "int64";
    case ColumnType::Bool: return "bool";
    case ColumnType::Text: return "object";
    case ColumnType::DateTime: return "datetime64[ns]";
  }
  // Reached only for a value outside the enumerators, as every enumerator returns above.
  return "?";
}

size_t Column::size() const {
  return std::visit([](const auto& cells) { return cells.size(); }, data_);
}

void Column::wrong_type(ColumnType wanted) const {
  throw TypeError("column {} holds {}, not {}", py_repr_str(name_), column_type_name(type()), column_type_name(wanted));
}

Index::Index(Labels labels, std::optional<std::string> name) : labels_(std::move(labels)), name_(std::move(name)) {
  // Checks the member, as the parameter has been moved from. Index::size divides by the step and
  // relies on this refusal of zero.
  if (const auto* range = std::get_if<Range>(&labels_); range && range->step == 0) {
    throw ValueError("Step must not be zero");
  }
}

size_t Index::size() const {
  if (const auto* range = std::get_if<Range>(&labels_)) {
    // Both signs of step, with integer arithmetic that cannot overflow in between.
    __int128 span = static_cast<__int128>(range->stop) - range->start;
    __int128 step = range->step;
    // A step that leads away from stop, or a start equal to stop, gives no labels.
    if ((step > 0 && span <= 0) || (step < 0 && span >= 0)) return 0;
    __int128 magnitude = step > 0 ? span : -span;
    __int128 stride = step > 0 ? step : -step;
    // Division rounded up, since stop itself is excluded: start 0, stop 10, step 3 gives (10 + 2)
    // / 3 = 4 labels (0, 3, 6, 9); start 5, stop 0, step -2 gives (5 + 1) / 2 = 3 (5, 3, 1).
    return static_cast<size_t>((magnitude + stride - 1) / stride);
  }
  return std::visit(
      [](const auto& values) -> size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(values)>, Range>) {
          // Never taken, as a range returned above; the branch is there because the visitor must
          // compile for every alternative and Range has no size().
          return 0;
        } else {
          return values.size();
        }
      },
      labels_);
}

Frame::Frame(Index index, std::vector<Column> columns) : index_(std::move(index)), columns_(std::move(columns)) {
  // Runs on the moved-in members. with_column and with_index make no length check of their own and
  // rely on this one for their ValueError.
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

Column record_column(const std::string& name, const std::vector<const Dict*>& records) {
  // The type is settled over all records before a cell is made, because one value that is neither
  // missing nor a number turns the whole column into texts. Missing values do not count against
  // numbers, so a field absent from every record gives a float column of NaN.
  bool numbers = true;
  for (const Dict* record : records) {
    const Value* value = record->find(name);
    if (value != nullptr && !value->is_none() && !(value->is_int() || value->is_float())) numbers = false;
  }
  if (numbers) {
    std::vector<double> values;
    for (const Dict* record : records) {
      const Value* value = record->find(name);
      // An absent key and a None are treated alike: 1, None, 2.5 becomes 1.0, NaN, 2.5.
      values.push_back(value == nullptr || value->is_none() ? std::numeric_limits<double>::quiet_NaN()
                                                            : py_float(*value));
    }
    return Column(name, std::move(values));
  }
  std::vector<TextCell> texts;
  for (const Dict* record : records) {
    const Value* value = record->find(name);
    if (value == nullptr || value->is_none()) {
      texts.emplace_back(std::nullopt);
    } else {
      texts.emplace_back(value->is_str() ? value->as_str() : value->py_str());
    }
  }
  return Column(name, std::move(texts));
}

double nan_sum(std::span<const double> values) {
  double sum = 0;
  for (double value : values) {
    if (!std::isnan(value)) sum += value;
  }
  return sum;
}

double nan_max(std::span<const double> values) {
  // NaN stands for "no number seen yet". The isnan test on it lets the first number in, since a
  // comparison with NaN is false and would never replace it.
  double most = std::numeric_limits<double>::quiet_NaN();
  for (double value : values) {
    if (!std::isnan(value) && (std::isnan(most) || value > most)) most = value;
  }
  return most;
}

double nan_min(std::span<const double> values) {
  double least = std::numeric_limits<double>::quiet_NaN();
  for (double value : values) {
    if (!std::isnan(value) && (std::isnan(least) || value < least)) least = value;
  }
  return least;
}

bool Frame::has_column(std::string_view name) const {
  for (const Column& column : columns_) {
    if (column.name() == name) return true;
  }
  return false;
}

Frame Frame::select(const std::vector<std::string>& names) const {
  // Gathered before any column is copied, so that the error can name every missing column at once.
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    if (!has_column(name)) missing.push_back(py_repr_str(name));
  }
  if (!missing.empty()) throw KeyError("[{}] not in index", fmt::join(missing, ", "));
  std::vector<Column> columns;
  columns.reserve(names.size());
  // A name given twice yields the column twice.
  for (const std::string& name : names) columns.push_back(column(name));
  return Frame(index_, std::move(columns));
}

Frame Frame::drop(std::string_view name) const {
  std::vector<Column> columns = columns_;
  for (auto it = columns.begin(); it != columns.end(); ++it) {
    if (it->name() == name) {
      columns.erase(it);
      // Returns straight after the erase, which invalidates the loop's iterator; later columns of
      // the same name stay.
      return Frame(index_, std::move(columns));
    }
  }
  throw KeyError("[{}] not found in axis", py_repr_str(name));
}

Frame Frame::with_column(Column column, bool front) const {
  std::vector<Column> columns;
  columns.reserve(columns_.size() + 1);
  if (front) columns.push_back(std::move(column));
  columns.insert(columns.end(), columns_.begin(), columns_.end());
  if (!front) columns.push_back(std::move(column));
  return Frame(index_, std::move(columns));
}

Frame Frame::with_index(Index index) const { return Frame(std::move(index), columns_); }

namespace {

// Range labels as the integers they stand for.
Index::Labels plain_labels(const Index& index) {
  if (const auto* range = std::get_if<Index::Range>(&index.labels())) {
    std::vector<int64_t> labels;
    // Counts by position rather than comparing with stop, so one loop serves both signs of step.
    for (int64_t i = 0; i < static_cast<int64_t>(index.size()); ++i) labels.push_back(range->start + i * range->step);
    return labels;
  }
  return index.labels();
}

template <class Cells>
void append_cells(Cells& to, const Cells& from) {
  // Range has no insert, yet the visitor in concat is compiled for it too. At run time concat
  // passes only labels that plain_labels has written out.
  if constexpr (!std::is_same_v<Cells, Index::Range>) to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

Frame Frame::rename(const std::vector<std::pair<std::string, std::string>>& renames) const {
  std::vector<Column> columns = columns_;
  // Applied one after another on the same copy, so a later pair sees the names made by earlier
  // ones: a to b, then b to c, turns column a into c.
  for (const auto& rename : renames) {
    auto found =
        std::find_if(columns.begin(), columns.end(), [&rename](const Column& c) { return c.name() == rename.first; });
    if (found == columns.end()) throw KeyError(py_repr_str(rename.first));
    *found = Column(rename.second, found->data());
  }
  return Frame(index_, std::move(columns));
}

Frame Frame::set_index(std::string_view name) const {
  const Column& labels = column(name);
  Index::Labels as_labels = std::visit(
      [&](const auto& cells) -> Index::Labels {
        using Cells = std::decay_t<decltype(cells)>;
        if constexpr (std::is_same_v<Cells, std::vector<int64_t>> || std::is_same_v<Cells, std::vector<Timestamp>>) {
          return cells;
        } else if constexpr (std::is_same_v<Cells, std::vector<TextCell>>) {
          std::vector<std::string> texts;
          // Index labels are plain strings and cannot be missing, so a missing cell becomes the
          // text "None". reset_index brings it back as that text, not as a missing cell.
          for (const TextCell& cell : cells) texts.push_back(cell.value_or("None"));
          return texts;
        } else {
          throw TypeError("the {} column {} cannot be an index", column_type_name(labels.type()), py_repr_str(name));
        }
      },
      labels.data());
  // drop removes the first column of the name, the same one that column() found above.
  return Frame(Index(std::move(as_labels), std::string(name)), drop(name).columns_);
}

Frame Frame::reset_index() const {
  const std::string name = index_.name().value_or("index");
  ColumnData labels = std::visit(
      [&](const auto& values) -> ColumnData {
        using Labels = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<Labels, Index::Range>) {
          return std::get<std::vector<int64_t>>(plain_labels(index_));
        } else if constexpr (std::is_same_v<Labels, std::vector<std::string>>) {
          return std::vector<TextCell>(values.begin(), values.end());
        } else {
          return values;
        }
      },
      index_.labels());
  // The new index goes in first, numbering the rows from 0; the old labels then become the front
  // column, of the same length.
  return with_index(Index::range(static_cast<int64_t>(rows()))).with_column(Column(name, std::move(labels)), true);
}

Frame Frame::rows_between(Timestamp first, Timestamp last) const {
  const auto* times = std::get_if<std::vector<Timestamp>>(&index_.labels());
  if (times == nullptr) throw TypeError("rows by time need an index of date-times");
  // Half-open positions: lower_bound finds the first label not before `first`, upper_bound the one
  // past the last label not after `last`. For labels 1, 3, 3, 5 and both bounds 3 that is 1 and 3,
  // so rows 1 and 2 are kept. With `first` after `last` no row is marked.
  const size_t begin = static_cast<size_t>(std::lower_bound(times->begin(), times->end(), first) - times->begin());
  const size_t end = static_cast<size_t>(std::upper_bound(times->begin(), times->end(), last) - times->begin());
  std::vector<bool> keep(rows(), false);
  for (size_t row = begin; row < std::max(begin, end); ++row) keep[row] = true;
  return mask(keep);
}

Frame Frame::mask(const std::vector<bool>& keep) const {
  if (keep.size() != rows()) throw ValueError("a mask of {} rows for a frame of {}", keep.size(), rows());
  // Generic over the vector type, so labels and cells are filtered by the same loop and stay
  // aligned.
  auto kept = [&](const auto& cells) {
    std::decay_t<decltype(cells)> out;
    for (size_t row = 0; row < keep.size(); ++row) {
      if (keep[row]) out.push_back(cells[row]);
    }
    return out;
  };
  // A range is written out first, since the kept rows need not be evenly spaced: labels 0 to 3
  // with the first and third kept become the integers 0 and 2. The result has an integer index
  // even when every row is kept.
  Index::Labels labels = std::visit(
      [&](const auto& values) -> Index::Labels {
        if constexpr (std::is_same_v<std::decay_t<decltype(values)>, Index::Range>) {
          return values;
        } else {
          return kept(values);
        }
      },
      plain_labels(index_));
  std::vector<Column> columns;
  for (const Column& column : columns_) {
    columns.emplace_back(column.name(),
                         std::visit([&](const auto& cells) -> ColumnData { return kept(cells); }, column.data()));
  }
  return Frame(Index(std::move(labels), index_.name()), std::move(columns));
}

Frame Frame::concat(const std::vector<Frame>& frames) {
  if (frames.empty()) return Frame();
  const Frame& first = frames.front();
  // Labels and cells are copied from the first frame and grow in place. Only its index name is
  // used; the names of the other indexes are not compared.
  Index::Labels labels = plain_labels(first.index());
  std::vector<ColumnData> data;
  for (const Column& column : first.columns()) data.push_back(column.data());
  for (size_t f = 1; f < frames.size(); ++f) {
    const Frame& frame = frames[f];
    Index::Labels more = plain_labels(frame.index());
    // Compares the kinds of label, not their values. Equal name lists also mean equal column
    // counts, which the access by position below depends on.
    if (more.index() != labels.index() || frame.column_names() != first.column_names()) {
      throw ValueError("frame {} has other columns or another kind of index than the first", f);
    }
    std::visit([&](auto& to) { append_cells(to, std::get<std::decay_t<decltype(to)>>(more)); }, labels);
    for (size_t c = 0; c < data.size(); ++c) {
      // Must come before the append: std::get there asks for the type already held in data[c] and
      // would throw std::bad_variant_access on another.
      if (frame.columns()[c].data().index() != data[c].index()) {
        throw ValueError("column {} of frame {} is of another type", py_repr_str(first.columns()[c].name()), f);
      }
      std::visit([&](auto& to) { append_cells(to, std::get<std::decay_t<decltype(to)>>(frame.columns()[c].data())); },
                 data[c]);
    }
  }
  std::vector<Column> columns;
  for (size_t c = 0; c < data.size(); ++c) columns.emplace_back(first.columns()[c].name(), std::move(data[c]));
  return Frame(Index(std::move(labels), first.index().name()), std::move(columns));
}

}  // namespace host
