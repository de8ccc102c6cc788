/*
 * Checks two things: the conversion of a time value to a date-time of whole microseconds, and the
 * reading of a record's fields by name or by field constant. A record is built either over a row
 * of doubles, given an owner, a pointer to the first number and a stride, or from a list of host
 * values. One small bar schema and one column table feed the tests of the numeric form, and a
 * shared helper puts each such record through the different reads. Other tests compare both ways
 * of building when a field is absent, and check which error kind and message comes out.
 */
#include "ztquant/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "support/expect_error.hpp"

namespace {

using ztquant::Field;
using ztquant::kNotATime;
using ztquant::Record;
using ztquant::RecordForm;
using ztquant::RecordSchema;
using ztquant::to_datetime;

// Integers, floats, date-times and texts must agree on the result. Rounding goes down, not toward
// zero: -1500 ns becomes -2000 ns, where cutting off the digits would give -1000. The not-a-time
// marker gives an empty optional in each of its forms, and so does NaN.
TEST(ToDatetimeTest, TimesAtMicrosecondPrecision) {
  struct Case {
    const char* name;
    host::Value time;
    std::optional<host::Timestamp> expected;
  };
  // Doubles just below 2^63 lie 1024 apart, so the last row's 9223372036854774784 is the largest
  // one that still fits a signed 64-bit count, and it floors to a value ending in 774000.
  const Case cases[] = {
      {"epoch", 0, host::Timestamp::of(1970, 1, 1)},
      {"digits below the microsecond dropped", 1500, host::Timestamp::from_ns(1000)},
      {"before 1970, floored", -1500, host::Timestamp::from_ns(-2000)},
      {"float count", 1578014100000000000.0, host::Timestamp::of(2020, 1, 3, 1, 15)},
      {"date-time", host::Timestamp::from_ns(1578014100000000999), host::Timestamp::of(2020, 1, 3, 1, 15)},
      {"text", "2020-01-03 09:30:00", host::Timestamp::of(2020, 1, 3, 9, 30)},
      {"compact text", "20200103", host::Timestamp::of(2020, 1, 3)},
      // Texts the host's converter reads as well, which failed here.
      {"a T between date and time", "2020-01-03T09:30:00", host::Timestamp::of(2020, 1, 3, 9, 30)},
      {"a T and a fraction", "2020-01-03T09:30:00.5",
       host::Timestamp::of(2020, 1, 3, 9, 30) + std::chrono::milliseconds(500)},
      {"no seconds", "2020-01-03 09:30", host::Timestamp::of(2020, 1, 3, 9, 30)},
      {"slashes", "2020/01/03 09:30:15", host::Timestamp::of(2020, 1, 3, 9, 30, 15)},
      {"a slashed date", "2020/01/03", host::Timestamp::of(2020, 1, 3)},
      {"first whole microsecond", kNotATime + 808, host::Timestamp::from_ns(kNotATime + 808)},
      {"the not-a-time marker", kNotATime, std::nullopt},
      {"the marker as a date-time", host::Timestamp::from_ns(kNotATime), std::nullopt},
      {"float NaN", std::nan(""), std::nullopt},
      // Floats near the ends of the range, which were refused: the marker and real times.
      {"the marker as a float", static_cast<double>(kNotATime), std::nullopt},
      {"a float in 2261", 9.21e18, host::Timestamp::of(2261, 11, 8, 5, 20)},
      {"the last float below 2^63", 9223372036854774784.0, host::Timestamp::from_ns(9223372036854774000)},
  };
  for (const Case& c : cases) {
    // The row's name is printed with a failure, since the line number is the same for the whole
    // table.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_datetime(c.time), c.expected);
  }
}

// The error kind depends on where the conversion fails. An integer count whose microsecond cannot
// be held overflows, a float outside the count's range is a bad value like unreadable text, and
// none is a wrong type.
TEST(ToDatetimeTest, ValuesThatAreNoTime) {
  struct Case {
    const char* name;
    host::Value time;
    host::ErrorKind kind;
  };
  // The first whole microsecond is the marker plus 808 ns, so flooring the marker plus 1 would
  // land 192 ns below the marker.
  const Case cases[] = {
      // Its microsecond would lie below the nanosecond range.
      {"just above the marker", kNotATime + 1, host::ErrorKind::OverflowError},
      {"float past the range", 1e19, host::ErrorKind::ValueError},
      {"float 2^63", 0x1p63, host::ErrorKind::ValueError},
      {"float below the marker", -0x1p64, host::ErrorKind::ValueError},
      {"unknown text", "soon", host::ErrorKind::ValueError},
      {"none", host::None, host::ErrorKind::TypeError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::expect_error([&] { to_datetime(c.time); }, c.kind);
  }
}

// The known fields' places are kept in 16 bits: a schema wider than that is refused
// rather than answering one field for another.
TEST(RecordSchemaTest, ASchemaTooWideForItsPlacesIsRefused) {
  // The repeated "x" shows that duplicate names are accepted. With 32767 names the last position
  // is 32766, which must still be answered exactly; one more name makes the schema too wide.
  std::vector<std::string> names(32767, "x");
  names.back() = "open";
  EXPECT_EQ(RecordSchema(names).position("open"), 32766u);
  names.push_back("close");
  // The braces matter: with parentheses the statement would declare a new variable called names
  // instead of building a schema from the list.
  test_support::expect_error([&] { RecordSchema{names}; }, host::ErrorKind::ValueError,
                             "a record of 32768 fields is too wide");
}

// Positions 0 to 2 must stay datetime, open and close, because expect_reads compares those fields
// with fixed positions. The schema must also go on lacking "high", which the tests use as the
// absent field.
std::shared_ptr<const RecordSchema> bar_schema() {
  return std::make_shared<const RecordSchema>(std::vector<std::string>{"datetime", "open", "close", "custom"});
}

// Three bars of four fields laid out by column, as a store's table keeps them.
std::shared_ptr<const std::vector<double>> bar_columns() {
  // Row r of column c sits at index c * 3 + r, so the second bar is found at 1, 4, 7 and 10: 200,
  // 11.0, NaN and -2. The NaN close makes sure that a number which is not a number is still read
  // as a present field.
  return std::make_shared<const std::vector<double>>(std::vector<double>{100, 200, 300,            // datetime
                                                                         10.5, 11.0, 12.25,        // open
                                                                         10.75, std::nan(""), 13,  // close
                                                                         -1, -2, -3});             // custom
}

// Reads every field of `record` through each way in and checks it against `expected`
// (NaN equals NaN).
void expect_reads(const Record& record, const std::vector<double>& expected) {
  // NaN compares unequal to itself, so a plain equality check would fail on the second bar's
  // close.
  auto same = [](double actual, double wanted) { return std::isnan(wanted) ? std::isnan(actual) : actual == wanted; };
  // The loop indexes the schema's names and the record by the expected positions, so a size
  // mismatch has to stop here. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(record.size(), expected.size());
  for (size_t position = 0; position < expected.size(); ++position) {
    const std::string& name = record.schema().names()[position];
    SCOPED_TRACE(name);
    host::Value value = record.value(position);
    // as_float needs a value that holds a float, so the type is settled before the number is
    // compared.
    ASSERT_TRUE(value.is_float());
    EXPECT_TRUE(same(value.as_float(), expected[position]));
    ASSERT_TRUE(record.find(name).has_value());
    EXPECT_TRUE(same(record.find(name)->as_float(), expected[position]));
    EXPECT_TRUE(same(record.at(name).as_float(), expected[position]));
    EXPECT_TRUE(same(record.get(name, host::None).as_float(), expected[position]));
  }
  EXPECT_TRUE(same(record.at(Field::open).as_float(), expected[1]));
  EXPECT_TRUE(same(record.find(Field::close)->as_float(), expected[2]));
  EXPECT_TRUE(same(record.get(Field::close, host::None).as_float(), expected[2]));
  EXPECT_TRUE(same(*record.number_at(Field::datetime), expected[0]));
  EXPECT_TRUE(same(*record.number_at(Field::close), expected[2]));
  // An absent field is not an error for find and get: find comes back empty and get hands back the
  // caller's fallback.
  EXPECT_EQ(record.find("high"), std::nullopt);
  EXPECT_EQ(record.find(Field::high), std::nullopt);
  EXPECT_EQ(record.get("high", 7), host::Value(7));
  EXPECT_EQ(record.get(Field::high, 7), host::Value(7));
}

TEST(NumericRecordTest, ReadsItsFieldsAtTheStride) {
  auto columns = bar_columns();
  for (size_t row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    // The pointer starts at the row's own entry in the first column, and the stride of 3, the
    // number of rows, steps from there to the same row of the next column.
    Record record(bar_schema(), columns, columns->data() + row, 3);
    std::vector<double> expected;
    for (size_t column = 0; column < 4; ++column) expected.push_back((*columns)[column * 3 + row]);
    expect_reads(record, expected);
    // No form was passed above, so this pins the default.
    EXPECT_EQ(record.form(), RecordForm::MAPPING);
  }
  // With a single row the columns lie next to each other, so the stride is 1.
  auto one_row = std::make_shared<const std::vector<double>>(std::vector<double>{5, 6.5, 7.25, 8});
  expect_reads(Record(bar_schema(), one_row, one_row->data(), 1), *one_row);
}

// The numbers stay readable through the record when every other holder is gone.
TEST(NumericRecordTest, TheOwnerKeepsTheNumbersAlive) {
  auto columns = bar_columns();
  // A weak pointer watches the numbers without keeping them alive, so it expires as soon as the
  // last real holder lets go.
  std::weak_ptr<const std::vector<double>> watch = columns;
  std::optional<Record> record(Record(bar_schema(), columns, columns->data() + 2, 3));
  columns.reset();
  ASSERT_FALSE(watch.expired());
  // The copy has to share ownership, not just the raw pointer: once the original is reset, the
  // copy alone keeps the row readable.
  Record copy = *record;
  record.reset();
  EXPECT_EQ(copy.at("close"), host::Value(13.0));
  EXPECT_EQ(copy.number_at(Field::open), 12.25);
  EXPECT_FALSE(watch.expired());
}

TEST(NumericRecordTest, NeedsItsNumbers) {
  test_support::expect_error([] { Record(bar_schema(), nullptr, nullptr, 1); }, host::ErrorKind::ValueError,
                             "a record over a row of numbers needs the row");
}

// Every read of a field the schema lacks fails with the form's error, whichever way the
// record holds its values.
TEST(RecordTest, MissingFieldsRaiseTheFormsError) {
  auto columns = bar_columns();
  auto make_record = [&](bool numeric, RecordForm form) {
    if (numeric) return Record(bar_schema(), columns, columns->data(), 3, form);
    // These are the numbers of the table's first row, so both ways of building describe the same
    // bar.
    return Record(bar_schema(), {host::Value(100.0), host::Value(10.5), host::Value(10.75), host::Value(-1.0)}, form);
  };
  struct Read {
    const char* name;
    std::function<void(const Record&)> read;
  };
  const Read reads[] = {
      {"at by field", [](const Record& record) { record.at(Field::high); }},
      {"at by name", [](const Record& record) { record.at(std::string_view("high")); }},
      {"number_at", [](const Record& record) { record.number_at(Field::high); }},
  };
  struct Form {
    RecordForm form;
    host::ErrorKind kind;
    const char* message;
  };
  // The mapping form reports the quoted name alone as a key error, while the array form gives a
  // sentence as a value error.
  const Form forms[] = {{RecordForm::MAPPING, host::ErrorKind::KeyError, "'high'"},
                        {RecordForm::ARRAY_RECORD, host::ErrorKind::ValueError, "no field of name high"}};
  // Two ways of holding values, two forms and three reads make twelve checks.
  for (bool numeric : {false, true}) {
    for (const Form& form : forms) {
      Record record = make_record(numeric, form.form);
      for (const Read& read : reads) {
        SCOPED_TRACE(std::string(numeric ? "numeric " : "values ") + read.name);
        test_support::expect_error([&] { read.read(record); }, form.kind, form.message);
      }
    }
  }
}

// number_at turns none into an empty optional and widens the integer 300 to 300.0. Text is not
// treated as absent: it raises an error.
TEST(RecordTest, NumberAtOfTheValueForm) {
  auto schema = std::make_shared<const RecordSchema>(std::vector<std::string>{"open", "close", "volume", "date"});
  Record record(schema, {host::None, host::Value(10.5), host::Value(int64_t{300}), host::Value("2020-01-03")});
  EXPECT_EQ(record.number_at(Field::open), std::nullopt);
  EXPECT_EQ(record.number_at(Field::close), 10.5);
  EXPECT_EQ(record.number_at(Field::volume), 300.0);
  // This is only a starting value, replaced by the kind that the conversion below throws. Taking
  // the kind from the host keeps the test in step with it instead of fixing one here.
  host::ErrorKind text_kind = host::ErrorKind::RuntimeError;
  try {
    host::Value("2020-01-03").to_double();
  } catch (const host::Error& error) {
    text_kind = error.kind();
  }
  test_support::expect_error([&] { record.number_at(Field::date); }, text_kind);
}

}  // namespace
