// A small column-typed data frame: named columns of one element type each over a shared
// index, the one table type that service replies and the data layers hand around.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/timestamp.hpp"
#include "host/value.hpp"

namespace host {

// A text cell may be missing (the host runtime's None in an object column).
using TextCell = std::optional<std::string>;

enum class ColumnType { Float64, Int64, Bool, Text, DateTime };

// "float64", "int64", "bool", "object", "datetime64[ns]": the data-frame library's names.
std::string_view column_type_name(ColumnType type);

using ColumnData = std::variant<std::vector<double>, std::vector<int64_t>, std::vector<bool>, std::vector<TextCell>,
                                std::vector<Timestamp>>;

class Column {
 public:
  Column(std::string name, ColumnData data) : name_(std::move(name)), data_(std::move(data)) {}

  const std::string& name() const { return name_; }
  ColumnType type() const { return static_cast<ColumnType>(data_.index()); }
  size_t size() const;
  const ColumnData& data() const { return data_; }

  // Typed access; another type fails with a TypeError naming both.
  const std::vector<double>& floats() const { return get<std::vector<double>>(ColumnType::Float64); }
  const std::vector<int64_t>& ints() const { return get<std::vector<int64_t>>(ColumnType::Int64); }
  const std::vector<bool>& bools() const { return get<std::vector<bool>>(ColumnType::Bool); }
  const std::vector<TextCell>& texts() const { return get<std::vector<TextCell>>(ColumnType::Text); }
  const std::vector<Timestamp>& datetimes() const { return get<std::vector<Timestamp>>(ColumnType::DateTime); }

 private:
  template <class T>
  const T& get(ColumnType wanted) const {
    if (type() != wanted) wrong_type(wanted);
    return std::get<T>(data_);
  }
  [[noreturn]] void wrong_type(ColumnType wanted) const;

  std::string name_;
  ColumnData data_;
};

// The row labels: a range (the default), integers, texts or date-times.
class Index {
 public:
  struct Range {
    int64_t start = 0;
    int64_t stop = 0;
    int64_t step = 1;
    bool operator==(const Range&) const = default;
  };
  enum class Kind { Range, Int64, Text, DateTime };
  using Labels = std::variant<Range, std::vector<int64_t>, std::vector<std::string>, std::vector<Timestamp>>;

  Index() = default;
  // A zero step fails with a ValueError, as the data-frame library's range does.
  explicit Index(Labels labels, std::optional<std::string> name = std::nullopt);
  static Index range(int64_t size) { return Index(Range{0, size, 1}); }

  Kind kind() const { return static_cast<Kind>(labels_.index()); }
  size_t size() const;
  const std::optional<std::string>& name() const { return name_; }
  const Labels& labels() const { return labels_; }

 private:
  Labels labels_ = Range{};
  std::optional<std::string> name_;
};

// One field of records laid out as a column, as the data-frame library types a column of
// mixed values: floats when every present value is a number (a missing one NaN), else
// texts (a number in its text form, a missing value none).
Column record_column(const std::string& name, const std::vector<const Dict*>& records);

// Sum, largest and smallest of the numbers that are not NaN, as the data-frame library
// reduces a column: 0 for a sum of none, NaN for the largest or smallest of none.
double nan_sum(std::span<const double> values);
double nan_max(std::span<const double> values);
double nan_min(std::span<const double> values);

class Frame {
 public:
  Frame() = default;
  // Every column must have as many rows as the index, else a ValueError.
  Frame(Index index, std::vector<Column> columns);

  size_t rows() const { return index_.size(); }
  const Index& index() const { return index_; }
  const std::vector<Column>& columns() const { return columns_; }
  std::vector<std::string> column_names() const;
  // The first column of that name; a KeyError when there is none.
  const Column& column(std::string_view name) const;
  bool has_column(std::string_view name) const;

  // New frames; this one stays as it was.
  // The columns named, in that order; a KeyError naming every missing one in the host's
  // words ("['x', 'y'] not in index").
  Frame select(const std::vector<std::string>& names) const;
  // Without the first column of that name; a KeyError when there is none.
  Frame drop(std::string_view name) const;
  // With `column` added at the end, or at the front; a ValueError for a column of
  // another length.
  Frame with_column(Column column, bool front = false) const;
  // The same columns over another index of as many labels; a ValueError otherwise.
  Frame with_index(Index index) const;
  // With the columns of `renames` (old name, new name) renamed; a KeyError for an old
  // name no column has.
  Frame rename(const std::vector<std::pair<std::string, std::string>>& renames) const;
  // The column `name` made the index (its name the index's), the others kept; a
  // KeyError when there is none, a TypeError for a column of floats or booleans.
  Frame set_index(std::string_view name) const;
  // The index made the first column (named as the index, or "index"), rows numbered
  // from 0.
  Frame reset_index() const;
  // The rows whose date-time labels lie from `first` to `last`, both included, found by
  // binary search: the index must be sorted date-times, else a TypeError.
  Frame rows_between(Timestamp first, Timestamp last) const;
  // The rows where `keep` is true; a ValueError for a mask of another length.
  Frame mask(const std::vector<bool>& keep) const;
  // The frames one below the other, labels kept (repeats allowed): every frame must have
  // the columns of the first, in its order and of its types, and an index of the same
  // kind (range indexes count on as integers), else a ValueError. No frames give an empty
  // frame.
  static Frame concat(const std::vector<Frame>& frames);

 private:
  Index index_;
  std::vector<Column> columns_;
};

}  // namespace host
