/*
 * Turns rows of doubles into one block stored column after column, then answers time searches and
 * suspension questions over it. Both constructors that take a span of rows end in the one that
 * takes a `RowSource`, which fills the columns, checks the times, builds the suspension index and
 * seeds the hint, in that order, since each step reads what the one before wrote. Searches and
 * `paused_run_end` then share the single atomic word `hint_`. `BarRow` reads through the table it
 * holds and stores no values itself.
 */
#include "corvanta/mod/stock/data/bar_table.hpp"

#include <algorithm>
#include <limits>

#include "host/error.hpp"
#include "host/number.hpp"
#include "host/pyformat.hpp"

namespace corvanta::mod::stock::data {

static_assert(sizeof(BarTable) == 64, "a table's own fields fill one cache line");

BarTable::BarTable(FieldList fields, std::span<const double> rows, TableCut cut)
    : BarTable(std::move(fields), rows, std::shared_ptr<double[]>(new double[rows.size()]), cut) {}

// `fields` is copied into the delegated call, not moved, because the other arguments read it too
// and their order of evaluation is not fixed.
BarTable::BarTable(FieldList fields, std::span<const double> rows, std::shared_ptr<double[]> storage, TableCut cut)
    : BarTable(
          fields, whole_rows(fields, rows.size()),
          [rows, width = fields->size()](size_t first, size_t most, double* out) {
            // The reading constructor asks only for a `first` below the row count, so the
            // subtraction cannot wrap.
            const size_t count = std::min(most, rows.size() / width - first);
            std::copy_n(rows.data() + first * width, count * width, out);
            return count;
          },
          std::move(storage), cut) {}

// The empty check must come before the modulo, which would otherwise divide by zero. With 3
// fields, 12 values make 4 rows and 13 are refused.
size_t BarTable::whole_rows(const FieldList& fields, size_t values) {
  if (fields->empty()) throw host::ValueError("a bar table needs at least its time field");
  if (values % fields->size() != 0) {
    throw host::ValueError("{} values do not make whole rows of {} fields", values, fields->size());
  }
  return values / fields->size();
}

BarTable::BarTable(FieldList fields, size_t row_count, const RowSource& read, std::shared_ptr<double[]> storage,
                   TableCut cut)
    : fields_(std::move(fields)),
      values_(std::move(storage)),
      rows_(0),
      cut_before_(cut.before),
      cut_after_(cut.after) {
  // Tested again because a caller with its own `RowSource` gets here without passing through
  // `whole_rows`.
  if (fields_->empty()) throw host::ValueError("a bar table needs at least its time field");
  const size_t width = fields_->size();
  // Rows are counted in 32 bits by the suspension index and the search's hint.
  if (row_count >= std::numeric_limits<uint32_t>::max())
    throw host::ValueError("a bar table of {} rows is too long", row_count);
  // The limit above also keeps `rows_ + 1`, the length of the suspension index, from wrapping to 0
  // in 32 bits.
  rows_ = static_cast<uint32_t>(row_count);
  if (std::optional<size_t> paused = column_of("is_paused")) paused_column_ = static_cast<uint32_t>(*paused);
  // The rows come a block at a time into a buffer that stays in the cache, and go from it
  // into the columns a few rows at a time, so that the columns written stay there too;
  // the table is never held twice.
  constexpr size_t kBlockRows = 4096;
  constexpr size_t kRun = 64;
  // One buffer serves all the tables built on a thread, so a `read` must not build another table
  // while it fills this one.
  thread_local std::vector<double> block;
  block.resize(std::min<size_t>(rows_, kBlockRows) * width);
  // A source may give fewer rows than asked, so `first` moves on by what came. When it fills each
  // request, 10000 rows arrive as 4096, 4096 and 1808. A count of 0 would loop for ever, hence the
  // error.
  for (size_t first = 0, count = 0; first < rows_; first += count) {
    count = read(first, std::min<size_t>(rows_ - first, kBlockRows), block.data());
    if (count == 0) throw host::ValueError("a bar table's rows ended at row {} of {}", first, rows_);
    for (size_t run = 0; run < count; run += kRun) {
      const size_t run_end = std::min(count, run + kRun);
      for (size_t column = 0; column < width; ++column) {
        double* out = values_.get() + column * rows_ + first;
        for (size_t row = run; row < run_end; ++row) out[row] = block[row * width + column];
      }
    }
  }
  // Every search casts the times to 64-bit counts: a time that is none of them is refused.
  const double* times = values_.get();
  for (size_t row = 0; row < rows_; ++row) {
    if (!host::fits_int64(times[row])) {
      throw host::ValueError("row {} of a bar table has the time {}, which is no time", row, host::py_repr(times[row]));
    }
  }
  // Entry 0 starts at 0, and each later entry takes its own row's number plus one or repeats the
  // entry before. Flags 0, 1, 0, 0 give 0, 0, 2, 2, 2.
  if (paused_column_ != kNoColumn) {
    last_paused_ = std::make_unique<uint32_t[]>(rows_ + 1);
    const double* flags = values_.get() + size_t{paused_column_} * rows_;
    for (size_t row = 0; row < rows_; ++row) {
      last_paused_[row + 1] = flags[row] > 0 ? static_cast<uint32_t>(row + 1) : last_paused_[row];
    }
  }
  // The zero word already fits row 0 when that row is not suspended. If it is, the low half has to
  // be 1, or `paused_run_end(1)` would answer 0.
  if (last_paused_ && rows_ > 0) hint_.store(hint_of(0, last_paused_[1]), std::memory_order_relaxed);
}

// A hint for row r answers for `end` r + 1; any other `end`, up to and including `rows()`, is read
// from the index.
size_t BarTable::paused_run_end(size_t end) const {
  if (!last_paused_) return 0;
  const uint64_t hint = hint_.load(std::memory_order_relaxed);
  if (end > 0 && end - 1 == hint >> 32) return hint & 0xffff'ffff;
  return last_paused_[end];
}

// `previous` must be the hint of row - 1, whose low half carries over when `row` is not suspended.
// After row 1 with run end 2, row 2 gets 2, or 3 if it is suspended itself.
uint64_t BarTable::next_hint(size_t row, uint64_t previous) const {
  if (!last_paused_) return hint_of(row, 0);
  return hint_of(row, paused_at(row) ? row + 1 : previous & 0xffff'ffff);
}

std::optional<size_t> BarTable::column_of(std::string_view name) const {
  // Asked at every history read: the lengths are compared before any text.
  const std::vector<std::string>& fields = *fields_;
  for (size_t column = 0; column < fields.size(); ++column) {
    if (fields[column].size() == name.size() && std::string_view(fields[column]) == name) return column;
  }
  return std::nullopt;
}

// Relies on ascending times. The hint is tested against the times before use, and each stored word
// is complete in itself, so threads that overwrite one another's hint cost a longer search, not a
// wrong answer.
int64_t BarTable::last_at_or_before(int64_t time) const {
  // The answer is row `r` when time_at(r) <= time < time_at(r + 1).
  auto answers = [&](size_t row) {
    return row < rows_ && time_at(row) <= time && (row + 1 == rows_ || time < time_at(row + 1));
  };
  const uint64_t packed = hint_.load(std::memory_order_relaxed);
  const size_t hint = packed >> 32;
  if (answers(hint)) return static_cast<int64_t>(hint);
  if (answers(hint + 1)) {
    hint_.store(next_hint(hint + 1, packed), std::memory_order_relaxed);
    return static_cast<int64_t>(hint + 1);
  }
  // `lo` ends as the number of rows at or before `time`. For times 10, 20, 20, 30 and a search for
  // 20 it ends at 3, so the answer is row 2, the later of the equal rows. At 0 there is no row to
  // remember, and the old hint stays.
  size_t lo = 0;
  size_t hi = rows_;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (time_at(mid) <= time) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo > 0) hint_.store(hint_of(lo - 1, last_paused_ ? last_paused_[lo] : 0), std::memory_order_relaxed);
  return static_cast<int64_t>(lo) - 1;
}

// The row after the last one at or before `time - 1`. The smallest 64-bit time is answered apart,
// as subtracting 1 from it would overflow.
size_t BarTable::first_at_or_after(int64_t time) const {
  return static_cast<size_t>(time == std::numeric_limits<int64_t>::min() ? 0 : last_at_or_before(time - 1) + 1);
}

std::optional<double> BarRow::get(std::string_view name) const {
  std::optional<size_t> column = table_->column_of(name);
  if (!column) return std::nullopt;
  return table_->at(row_, *column);
}

// A stored NaN and a missing field look the same here; `get` tells them apart.
double BarRow::value_or_nan(std::string_view name) const {
  return get(name).value_or(std::numeric_limits<double>::quiet_NaN());
}

host::Dict BarRow::to_dict() const {
  host::Dict dict;
  for (size_t column = 0; column < table_->columns(); ++column) dict.set(fields()[column], host::Value(value(column)));
  return dict;
}

}  // namespace corvanta::mod::stock::data
