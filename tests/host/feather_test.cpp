#include "host/feather.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "host/file.hpp"
#include "host/json.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"
#include "support/temp_folder.hpp"

namespace {

using host::Column;
using host::Frame;
using host::Index;
using host::Timestamp;

Frame sample(Index index) {
  return Frame(std::move(index),
               {Column("f", std::vector<double>{1.5, std::nan(""), -0.0}),
                Column("i", std::vector<int64_t>{std::numeric_limits<int64_t>::min(), 0, 42}),
                Column("b", std::vector<bool>{true, false, true}),
                Column("s", std::vector<host::TextCell>{"上证", std::nullopt, ""}),
                Column("t", std::vector<Timestamp>{Timestamp::of(2023, 1, 5, 9, 30),
                                                   Timestamp::from_ns(std::numeric_limits<int64_t>::min()),
                                                   Timestamp::from_ns(1)})});
}

void expect_same(const Frame& a, const Frame& b) {
  ASSERT_EQ(a.column_names(), b.column_names());
  ASSERT_EQ(a.rows(), b.rows());
  EXPECT_TRUE(a.index().labels() == b.index().labels());
  EXPECT_EQ(a.index().name(), b.index().name());
  for (size_t c = 0; c < a.columns().size(); ++c) {
    const Column& x = a.columns()[c];
    const Column& y = b.columns()[c];
    ASSERT_EQ(x.type(), y.type()) << x.name();
    if (x.type() == host::ColumnType::Float64) {
      for (size_t r = 0; r < x.size(); ++r) {
        double p = x.floats()[r], q = y.floats()[r];
        EXPECT_TRUE((std::isnan(p) && std::isnan(q)) || std::memcmp(&p, &q, sizeof p) == 0) << x.name() << r;
      }
    } else {
      EXPECT_TRUE(x.data() == y.data()) << x.name();
    }
  }
}

TEST(Feather, RoundTripsEveryColumnTypeAndIndexKind) {
  const Index indexes[] = {
      Index::range(3),
      Index(Index::Range{10, 16, 2}, "n"),
      Index(std::vector<int64_t>{5, 6, 7}),
      Index(std::vector<std::string>{"a", "b", "c"}, "code"),
      Index(std::vector<Timestamp>{Timestamp::of(2020, 1, 1), Timestamp::of(2020, 1, 2), Timestamp::of(2020, 1, 3)}),
  };
  for (const Index& index : indexes) {
    Frame frame = sample(index);
    expect_same(host::feather::read(host::feather::write(frame), "mem"), frame);
  }
  Frame empty(Index::range(0), {Column("x", std::vector<double>{}), Column("y", std::vector<host::TextCell>{})});
  expect_same(host::feather::read(host::feather::write(empty), "mem"), empty);
  // A table of no columns keeps its rows.
  for (const Index& index : {Index::range(4), Index(Index::Range{10, 16, 2}, "n")}) {
    Frame no_columns(index, {});
    expect_same(host::feather::read(host::feather::write(no_columns), "mem"), no_columns);
  }
}

// An index that shares its name with a data column, or is unnamed beside a column of
// the unnamed index's field name, reads back as the index and the column as a column.
TEST(Feather, AnIndexNamedLikeAColumnStaysTheIndex) {
  const Frame frames[] = {
      Frame(Index(std::vector<int64_t>{10, 20, 30}, "a"), {Column("a", std::vector<int64_t>{1, 2, 3})}),
      Frame(Index(std::vector<std::string>{"x", "y"}),
            {Column("__index_level_0__", std::vector<int64_t>{1, 2}), Column("v", std::vector<double>{0.5, 1.5})}),
  };
  for (const Frame& frame : frames) expect_same(host::feather::read(host::feather::write(frame), "mem"), frame);
}

TEST(Feather, FileCarriesTheMagicAndTheDataFrameMetadata) {
  std::string file = host::feather::write(sample(Index::range(3)));
  EXPECT_EQ(file.substr(0, 8), std::string("ARROW1\0\0", 8));
  EXPECT_EQ(file.substr(file.size() - 6), "ARROW1");
  EXPECT_NE(
      file.find("\"index_columns\": [{\"kind\": \"range\", \"name\": null, \"start\": 0, \"stop\": 3, \"step\": 1}]"),
      std::string::npos);
  EXPECT_NE(
      file.find("{\"name\": \"s\", \"field_name\": \"s\", \"pandas_type\": \"unicode\", \"numpy_type\": \"object\""),
      std::string::npos);
}

// Every cut of a file and every flipped byte is refused or read, never a crash.
TEST(Feather, DamagedFilesAreRefusedNamingThePath) {
  std::string file = host::feather::write(sample(Index::range(3)));
  for (size_t length = 0; length < file.size(); ++length) {
    std::string message = test_support::expect_error([&] { host::feather::read(file.substr(0, length), "/x/f"); },
                                                     host::ErrorKind::ValueError);
    EXPECT_NE(message.find("'/x/f'"), std::string::npos) << message;
  }
  for (size_t at = 8; at + 10 < file.size(); ++at) {
    std::string damaged = file;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    try {
      host::feather::read(damaged, "/x/f");
    } catch (const host::Error&) {
    }
  }
  // An offset moved by 4 keeps the alignment the layout's verifier checks but not the 8
  // its structs need: such a file is refused (the sanitizer saw structs read misaligned),
  // as a compressed buffer that claims more than its column needs is, before anything is
  // allocated for it (a file of a few hundred bytes took 2 GiB).
  for (const char* name : {"plain.feather", "lz4.feather"}) {
    const std::string independent = test_support::read_fixture(std::string("feather/") + name);
    for (size_t at = 8; at + 10 < independent.size(); ++at) {
      std::string damaged = independent;
      damaged[at] = static_cast<char>(damaged[at] - 4);
      try {
        host::feather::read(damaged, "/x/f");
      } catch (const host::Error&) {
      }
    }
  }
  std::string claiming = test_support::read_fixture("feather/lz4.feather");
  const size_t frame = claiming.find("\x04\x22\x4d\x18");
  ASSERT_NE(frame, std::string::npos);
  const int64_t claim = (int64_t{1} << 31) - 1;
  std::memcpy(claiming.data() + frame - 8, &claim, sizeof claim);
  test_support::expect_error([&] { host::feather::read(claiming, "/x/f"); }, host::ErrorKind::ValueError,
                             "'/x/f' is not a readable Feather file: a compressed buffer has a bad size");
}

// Files of the independent writer changed where a reader must not trust them
// (scripts/fixtures/feather_files.mjs), or holding what a frame cannot: each is refused
// naming the file. The first crashed the reader; the second made it allocate 80 GiB.
TEST(Feather, FilesItCannotTrustAreRefusedNamingThem) {
  struct Case {
    const char* file;
    const char* reason;
  };
  const Case cases[] = {
      {"untyped_column.feather", "column 'i' has an unsupported type"},
      {"null_rows_claimed.feather", "it decodes to more than 1 GiB beyond its own size"},
      {"name_not_utf8.feather", "a column name is not valid UTF-8"},
      {"u64_above_int64.feather",
       "column 'u' holds an unsigned value 9223372036854775808 that does not fit 64 signed bits"},
  };
  for (const Case& c : cases) {
    const std::string path = test_support::fixture_path(std::string("feather/refused/") + c.file);
    test_support::expect_error([&] { host::feather::read_file(path); }, host::ErrorKind::ValueError,
                               "'" + path + "' is not a readable Feather file: " + c.reason);
  }
}

// ----- against an independent implementation (scripts/fixtures/feather_files.mjs)
//
// Cells as that script writes them: integers and times in nanoseconds as decimal texts,
// floats as numbers but for "NaN", "Infinity", "-Infinity" and "-0", none where missing.

host::Value float_cell(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0 && std::signbit(value)) return "-0";
  return value;
}

host::Value cell(const Column& column, size_t row) {
  switch (column.type()) {
    case host::ColumnType::Float64: return float_cell(column.floats()[row]);
    case host::ColumnType::Int64: return std::to_string(column.ints()[row]);
    case host::ColumnType::Bool: return static_cast<bool>(column.bools()[row]);
    case host::ColumnType::Text: {
      const host::TextCell& text = column.texts()[row];
      return text ? host::Value(*text) : host::Value();
    }
    case host::ColumnType::DateTime: {
      int64_t ns = column.datetimes()[row].ns();
      return ns == std::numeric_limits<int64_t>::min() ? host::Value() : host::Value(std::to_string(ns));
    }
  }
  return {};
}

host::List cells(const Column& column) {
  host::List out;
  for (size_t row = 0; row < column.size(); ++row) out.push_back(cell(column, row));
  return out;
}

bool any_missing(const host::List& values) {
  return std::any_of(values.begin(), values.end(), [](const host::Value& v) { return v.is_none(); });
}

// What our reader makes of an independently written column: an integer column with a
// missing cell becomes float, missing floats are NaN and a column of nulls is texts.
struct ReadAs {
  host::ColumnType type;
  host::List values;
};

ReadAs read_as(const host::Value& expected) {
  const std::string& kind = expected.at("kind").as_str();
  const host::List& values = expected.at("values").as_list();
  if (kind == "int" && any_missing(values)) {
    host::List floats;
    for (const host::Value& v : values) floats.push_back(v.is_none() ? "NaN" : float_cell(std::stod(v.as_str())));
    return {host::ColumnType::Float64, floats};
  }
  if (kind == "float") {
    host::List floats;
    for (const host::Value& v : values) {
      floats.push_back(v.is_none() ? host::Value("NaN") : v.is_str() ? v : float_cell(v.to_double()));
    }
    return {host::ColumnType::Float64, floats};
  }
  if (kind == "int") return {host::ColumnType::Int64, values};
  if (kind == "bool") return {host::ColumnType::Bool, values};
  if (kind == "timestamp") return {host::ColumnType::DateTime, values};
  return {host::ColumnType::Text, values};  // utf8 and null
}

// Uncompressed, LZ4-frame and ZSTD bodies (with buffers left raw where they would not
// shrink), several record batches including an empty one, every column type, and a
// table of no columns but rows.
TEST(FeatherIndependentFiles, ReadAsTheWriterMeantThem) {
  host::Value expected = host::json_loads(test_support::read_fixture("feather/expected.json"));
  ASSERT_GE(expected.size(), 7u);
  for (const auto& [name, file] : expected.as_dict()) {
    SCOPED_TRACE(name);
    Frame frame = host::feather::read_file(test_support::fixture_path("feather/" + name));
    int64_t rows = 0;
    for (const host::Value& batch : file.at("batches").as_list()) rows += batch.as_int();
    EXPECT_TRUE(frame.index().labels() == Index::range(rows).labels());
    const host::List& columns = file.at("columns").as_list();
    ASSERT_EQ(frame.columns().size(), columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
      const Column& column = frame.columns()[c];
      ASSERT_EQ(column.name(), columns[c].at("name").as_str());
      ReadAs want = read_as(columns[c]);
      ASSERT_EQ(column.type(), want.type) << column.name();
      EXPECT_EQ(host::Value(cells(column)).py_repr(), host::Value(want.values).py_repr()) << column.name();
    }
  }
}

// Our file as the independent reader sees it, or nothing when node or its package is
// missing (scripts/setup.sh installs both).
std::optional<host::Value> independent_read(const std::string& file) {
  std::string folder = std::string(CORVANTA_FIXTURE_DIR) + "/../../scripts/fixtures";
  if (!std::filesystem::exists(folder + "/node_modules/apache-arrow") ||
      std::system("node --version > /dev/null 2>&1") != 0) {
    return std::nullopt;
  }
  std::string command = "node " + folder + "/feather_files.mjs read " + file + " > " + file + ".json";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return host::json_loads(host::read_file(file + ".json"));
}

// The stored columns of a frame: its own, then its index unless that is a range.
std::vector<Column> stored_columns(const Frame& frame) {
  std::vector<Column> out = frame.columns();
  std::string name = frame.index().name().value_or("__index_level_0__");
  std::visit(
      [&](const auto& labels) {
        using Labels = std::decay_t<decltype(labels)>;
        if constexpr (std::is_same_v<Labels, std::vector<std::string>>) {
          out.emplace_back(name, std::vector<host::TextCell>(labels.begin(), labels.end()));
        } else if constexpr (!std::is_same_v<Labels, Index::Range>) {
          out.emplace_back(name, labels);
        }
      },
      frame.index().labels());
  return out;
}

std::string arrow_type(host::ColumnType type) {
  switch (type) {
    case host::ColumnType::Float64: return "Float64";
    case host::ColumnType::Int64: return "Int64";
    case host::ColumnType::Bool: return "Bool";
    case host::ColumnType::Text: return "Utf8";
    case host::ColumnType::DateTime: return "Timestamp<NANOSECOND>";
  }
  return "";
}

host::Value index_columns(const Frame& frame) {
  const auto* range = std::get_if<Index::Range>(&frame.index().labels());
  if (!range) return host::Value::list({frame.index().name().value_or("__index_level_0__")});
  host::Value name = frame.index().name() ? host::Value(*frame.index().name()) : host::Value();
  return host::Value::list({host::Value::dict(
      {{"kind", "range"}, {"name", name}, {"start", range->start}, {"stop", range->stop}, {"step", range->step}})});
}

TEST(FeatherIndependentReader, ReadsOurFilesColumnForColumn) {
  test_support::TempFolder temp;
  std::vector<Frame> frames = {
      sample(Index::range(3)),
      sample(Index(Index::Range{10, 16, 2}, "n")),
      sample(Index(std::vector<int64_t>{5, -6, 7})),
      sample(Index(std::vector<std::string>{"a", "平安", ""}, "code")),
      sample(
          Index(std::vector<Timestamp>{Timestamp::of(2020, 1, 1), Timestamp::from_ns(-1), Timestamp::of(2262, 1, 1)})),
      Frame(Index::range(0), {Column("x", std::vector<double>{}), Column("y", std::vector<host::TextCell>{})}),
      Frame(Index::range(4), {}),
  };
  for (size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE(f);
    const Frame& frame = frames[f];
    std::string file = temp / ("f" + std::to_string(f) + ".feather");
    host::feather::write_file(file, frame);
    std::optional<host::Value> read = independent_read(file);
    if (!read) GTEST_SKIP() << "node or its apache-arrow package is missing";
    EXPECT_EQ(read->at("batches"), host::Value::list({static_cast<int64_t>(frame.rows())}));
    std::vector<Column> columns = stored_columns(frame);
    const host::List& got = read->at("columns").as_list();
    ASSERT_EQ(got.size(), columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
      EXPECT_EQ(got[c].at("name"), host::Value(columns[c].name()));
      EXPECT_EQ(got[c].at("arrow"), host::Value(arrow_type(columns[c].type()))) << columns[c].name();
      EXPECT_EQ(got[c].at("values").py_repr(), host::Value(cells(columns[c])).py_repr()) << columns[c].name();
    }
    host::Value pandas = host::json_loads(read->at("metadata").at("pandas").as_str());
    EXPECT_EQ(pandas.at("index_columns"), index_columns(frame));
    EXPECT_EQ(pandas.at("columns").size(), columns.size());
  }
}

}  // namespace
