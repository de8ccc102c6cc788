#include "host/bcolz.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/blosc_chunk.hpp"
#include "host/file.hpp"
#include "host/json.hpp"
#include "host/utf8.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"
#include "support/killed_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

using host::ErrorKind;
using host::bcolz::CArray;
using host::bcolz::CTable;
using host::bcolz::DType;
using host::bcolz::Mode;
namespace fs = std::filesystem;

host::bcolz::CreateOptions chunked(size_t rows) {
  host::bcolz::CreateOptions options;
  options.chunklen = rows;
  return options;
}

std::string fixture(const std::string& name) { return test_support::fixture_path("bcolz/" + name); }

const host::Value& expected(const std::string& name) {
  static const host::Value all = host::json_loads(test_support::read_fixture("bcolz/expected.json"));
  return all.at(name);
}

// Every item of `array`, row after row, as the reader's JSON would give it.
std::vector<host::Value> items(const CArray& array) {
  std::vector<host::Value> out;
  for (size_t row = 0; row < array.size(); ++row) {
    for (size_t column = 0; column < array.row_width(); ++column) {
      switch (array.dtype().base()) {
        case DType::Base::FLOAT64: out.emplace_back(array.float_at(row, column)); break;
        case DType::Base::INT64: out.emplace_back(array.int_at(row, column)); break;
        case DType::Base::UNICODE: out.emplace_back(array.text_at(row, column)); break;
      }
    }
  }
  return out;
}

std::vector<host::Value> flatten(const host::Value& values) {
  std::vector<host::Value> out;
  for (const host::Value& value : values.as_list()) {
    if (value.is_list()) {
      for (const host::Value& item : value.as_list()) out.push_back(item);
    } else {
      out.push_back(value);
    }
  }
  return out;
}

// NaN equals NaN here: the fixtures hold missing values.
void expect_same_items(const std::vector<host::Value>& actual, const std::vector<host::Value>& wanted) {
  ASSERT_EQ(actual.size(), wanted.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    if (wanted[i].is_float() && std::isnan(wanted[i].as_float())) {
      EXPECT_TRUE(std::isnan(actual[i].to_double())) << "item " << i;
    } else {
      EXPECT_EQ(actual[i], wanted[i]) << "item " << i;
    }
  }
}

void expect_matches(const CArray& array, const host::Value& wanted) {
  EXPECT_EQ(array.dtype().text(), wanted.at("dtype").as_str());
  EXPECT_EQ(static_cast<int64_t>(array.chunklen()), wanted.at("chunklen").as_int());
  std::vector<host::Value> shape{static_cast<int64_t>(array.size())};
  for (size_t extent : array.row_shape()) shape.emplace_back(static_cast<int64_t>(extent));
  EXPECT_EQ(host::Value(host::List(shape)), wanted.at("shape"));
  expect_same_items(items(array), flatten(wanted.at("values")));
}

TEST(BcolzFolders, OpenFoldersWrittenByTheIndependentWriter) {
  for (const char* name : {"bars_2d", "minute_2d", "ints_1d"}) {
    SCOPED_TRACE(name);
    expect_matches(CArray::open(fixture(name)), expected(name));
  }
  // The second's storage gives the shuffle as a flag, as the format's older versions wrote it.
  for (const char* name : {"texts_ctable", "old_cparams_ctable"}) {
    CTable table = CTable::open(fixture(name));
    EXPECT_EQ(host::Value(host::List(table.names().begin(), table.names().end())), expected(name).at("names"));
    for (const std::string& column : table.names()) {
      SCOPED_TRACE(std::string(name) + "/" + column);
      expect_matches(table.column(column), expected(name).at("columns").at(column));
    }
  }
}

// Our writer, given what the fixture's writer was given, lays out the same files.
TEST(BcolzFolders, WriterLaysOutTheSameFilesAsTheIndependentWriter) {
  test_support::TempFolder temp;
  CArray source = CArray::open(fixture("bars_2d"));
  CArray::create(temp / "bars_2d", DType::float64(), {3}, source.read_raw(0, source.size()), chunked(10));
  CArray ints = CArray::open(fixture("ints_1d"));
  CArray::create(temp / "ints_1d", DType::int64(), {}, ints.read_raw(0, ints.size()), chunked(4));
  for (std::string file :
       {"bars_2d/meta/sizes", "bars_2d/meta/storage", "bars_2d/__attrs__", "bars_2d/data/__0.blp",
        "bars_2d/data/__2.blp", "ints_1d/meta/sizes", "ints_1d/meta/storage", "ints_1d/data/__1.blp"}) {
    EXPECT_EQ(host::read_file(temp / file), host::read_file(fixture(file))) << file;
  }
}

// The folder as the independent reader reads it (a table with its first column's row
// count); an error when it cannot.
host::Value read_independently(const std::string& folder) {
  std::string script = std::string(CORVANTA_FIXTURE_DIR) + "/../../scripts/fixtures/bcolz_folders.py";
  std::string command = "/usr/bin/python3 " + script + " --read " + folder + " > " + folder + ".json";
  if (std::system(command.c_str()) != 0) throw host::ValueError("the independent reader fails on '{}'", folder);
  return host::json_loads(host::read_file(folder + ".json"));
}

TEST(BcolzFolders, IndependentReaderReadsOurFolders) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  test_support::TempFolder temp;
  std::vector<double> bars{1.0, 2.0, 3.5, 4.0, -0.0, 6.0, 7.0, 8.0, 9.25, 1e300, 11.0, 12.0, 13.0, 14.0};
  CArray::create(temp / "bars", DType::float64(), {2}, host::bcolz::pack_floats(bars), chunked(3));
  CTable::create(temp / "table",
                 {{"date", DType::float64(), host::bcolz::pack_floats({1.0, 2.0, 3.0})},
                  {"code", DType::unicode(6), host::bcolz::pack_texts({"000001", "平安", ""}, 6)}},
                 chunked(2));
  host::Value read_bars = read_independently(temp / "bars");
  expect_matches(CArray::open(temp / "bars"), read_bars);
  EXPECT_EQ(read_bars.at("shape"), host::Value::list({7, 2}));
  host::Value read_table = read_independently(temp / "table");
  EXPECT_EQ(read_table.at("columns").at("code").at("values"), host::Value::list({"000001", "平安", ""}));
  EXPECT_EQ(read_table.at("columns").at("code").at("dtype"), "<U6");
}

std::vector<double> ramp(size_t rows, size_t width, double start) {
  std::vector<double> values(rows * width);
  for (size_t i = 0; i < values.size(); ++i) values[i] = start + static_cast<double>(i);
  return values;
}

// Appends in pieces of the given row counts, with a reopen between pieces, and reads
// back everything through single items, row ranges and the whole array.
TEST(BcolzCArray, AppendsAcrossChunkBoundariesAndReopens) {
  struct Case {
    const char* name;
    size_t chunklen;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {
      {"within one chunk", 5, {2, 2}},
      {"exactly one chunk then more", 4, {4, 1, 3}},
      {"leftover completed by an append", 4, {3, 1, 4}},
      {"one piece spanning many chunks", 3, {1, 11, 0, 2}},
      {"one row per chunk", 1, {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder temp;
    std::string root = temp / "t";
    std::vector<double> all;
    CArray::create(root, DType::float64(), {2}, host::bcolz::pack_floats({}), chunked(c.chunklen));
    for (size_t rows : c.pieces) {
      std::vector<double> piece = ramp(rows, 2, static_cast<double>(all.size()));
      CArray open = CArray::open(root, Mode::APPEND);
      open.append(host::bcolz::pack_floats(piece));
      EXPECT_EQ(open.floats(0, open.size()).size(), all.size() + piece.size()) << "reads see unflushed rows";
      open.flush();
      all.insert(all.end(), piece.begin(), piece.end());
    }
    CArray read = CArray::open(root);
    ASSERT_EQ(read.size() * 2, all.size());
    EXPECT_EQ(read.floats(0, read.size()), all);
    for (size_t row = 0; row < read.size(); ++row) {
      EXPECT_EQ(read.float_at(row, 1), all[row * 2 + 1]);
      for (size_t end = row; end <= read.size(); ++end) {
        std::vector<double> want(all.begin() + static_cast<long>(row * 2), all.begin() + static_cast<long>(end * 2));
        ASSERT_EQ(read.floats(row, end), want) << row << ".." << end;
      }
    }
    size_t files = std::distance(fs::directory_iterator(root + "/data"), fs::directory_iterator());
    EXPECT_EQ(files, (read.size() + c.chunklen - 1) / c.chunklen);
  }
}

TEST(BcolzCArray, TypedColumnsRoundTrip) {
  test_support::TempFolder temp;
  std::vector<int64_t> ints{INT64_MIN, -1, 0, 1, INT64_MAX};
  CArray::create(temp / "ints", DType::int64(), {}, host::bcolz::pack_ints(ints), chunked(2));
  EXPECT_EQ(CArray::open(temp / "ints").ints(0, 5), ints);
  std::vector<std::string> texts{"", "a", "上证综指", "\U0001F600\U0001F600", "abcd"};
  CArray::create(temp / "texts", DType::unicode(4), {}, host::bcolz::pack_texts(texts, 4), chunked(3));
  CArray read = CArray::open(temp / "texts");
  EXPECT_EQ(read.texts(0, 5), texts);
  EXPECT_EQ(read.dtype().text(), "<U4");
  EXPECT_EQ(read.row_bytes(), 16u);
}

// Zero code points pad a text at its end only: one before another character is part of
// the value, as the independent writer's arrays keep it.
TEST(BcolzCArray, AZeroCodePointInsideATextIsPartOfIt) {
  test_support::TempFolder temp;
  std::vector<std::string> texts{std::string("a\0b", 3), std::string("\0z", 2), "x"};
  CArray::create(temp / "texts", DType::unicode(5), {}, host::bcolz::pack_texts(texts, 5), chunked(2));
  EXPECT_EQ(CArray::open(temp / "texts").texts(0, 3), texts);
  std::string padded = host::bcolz::pack_texts({"q"}, 3);
  EXPECT_EQ(padded.size(), 12u);
  CArray::create(temp / "padded", DType::unicode(3), {}, padded, chunked(2));
  EXPECT_EQ(CArray::open(temp / "padded").text_at(0), "q");
}

TEST(BcolzCArray, RefusesBadInput) {
  test_support::TempFolder temp;
  using host::bcolz::pack_texts;
  test_support::expect_error([] { pack_texts({"abcde"}, 4); }, ErrorKind::ValueError,
                             "text 0 is longer than 4 characters");
  test_support::expect_error([] { pack_texts({"\xff"}, 4); }, ErrorKind::ValueError, "text 0 is not valid UTF-8");
  test_support::expect_error([] { DType::parse("float32"); }, ErrorKind::ValueError,
                             "unsupported element type 'float32'");
  test_support::expect_error([] { host::bcolz::parse_mode("w"); }, ErrorKind::ValueError);
  test_support::expect_error([&] { CArray::create(temp / "odd", DType::float64(), {2}, std::string(24, '\0')); },
                             ErrorKind::ValueError);
  EXPECT_FALSE(fs::exists(temp / "odd"));

  CArray made = CArray::create(temp / "a", DType::float64(), {}, host::bcolz::pack_floats({1, 2, 3}));
  test_support::expect_error([&] { CArray::create(temp / "a", DType::float64(), {}, host::bcolz::pack_floats({9})); },
                             ErrorKind::OSError);
  CArray read = CArray::open(temp / "a");
  EXPECT_EQ(read.floats(0, 3), (std::vector<double>{1, 2, 3})) << "a refused create leaves the table";
  test_support::expect_error([&] { read.append(host::bcolz::pack_floats({4})); }, ErrorKind::ValueError);
  test_support::expect_error([&] { read.float_at(3); }, ErrorKind::IndexError,
                             "index 3 is out of bounds for axis 0 with size 3");
  test_support::expect_error([&] { read.int_at(0); }, ErrorKind::TypeError);
  test_support::expect_error([&] { read.floats(2, 4); }, ErrorKind::IndexError);
  test_support::expect_error([&] { CArray::open(temp / "missing"); }, ErrorKind::FileNotFoundError);
}

// A flush that stops after the leftover chunk but before the sizes leaves a chunk with
// more rows than the sizes count: the rows counted stay readable, the rest unseen.
TEST(BcolzCArray, ReadsTheRowsCountedWhenAFlushStoppedHalfway) {
  test_support::TempFolder temp;
  std::string root = temp / "t";
  CArray::create(root, DType::float64(), {}, host::bcolz::pack_floats({1, 2}), chunked(4));
  std::string sizes = host::read_file(root + "/meta/sizes");
  CArray open = CArray::open(root, Mode::APPEND);
  open.append(host::bcolz::pack_floats({3}));
  open.flush();
  host::replace_file(root + "/meta/sizes", sizes);
  CArray read = CArray::open(root);
  EXPECT_EQ(read.floats(0, read.size()), (std::vector<double>{1, 2}));
  CArray again = CArray::open(root, Mode::APPEND);
  again.append(host::bcolz::pack_floats({5, 6, 7}));
  again.flush();
  EXPECT_EQ(CArray::open(root).floats(0, 5), (std::vector<double>{1, 2, 5, 6, 7}));
}

void copy_fixture(const std::string& name, const std::string& to) {
  fs::copy(fixture(name), to, fs::copy_options::recursive);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " in " << text;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Sizes that the chunk files do not hold, from two numbers changed in the meta files, are
// refused when the table opens, naming it: a reader sized its room by them first (a
// chunk length of ten million rows read four gigabytes of zeros).
TEST(BcolzCArray, SizesThatTheChunkFilesDoNotHoldAreRefusedWhenTheTableOpens) {
  struct Case {
    const char* name;
    const char* chunklen;
    const char* shape;
  };
  // The fixture: 25 rows of 3 numbers in chunks of 10, the last holding 5.
  const Case cases[] = {
      {"chunks of ten million rows", "10000000", "[20000005, 3]"},
      {"chunks of a hundred rows", "100", "[205, 3]"},
      {"chunks of five rows", "5", "[15, 3]"},
      {"more rows than the last chunk holds", "10", "[28, 3]"},
      {"wider rows", "10", "[25, 30]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder temp;
    const std::string root = temp / "t";
    copy_fixture("bars_2d", root);
    host::replace_file(root + "/meta/storage",
                       replaced(host::read_file(root + "/meta/storage"), "\"chunklen\": 10",
                                std::string("\"chunklen\": ") + c.chunklen));
    host::replace_file(root + "/meta/sizes",
                       replaced(host::read_file(root + "/meta/sizes"), "[25, 3]", c.shape));
    for (Mode mode : {Mode::READ, Mode::APPEND}) {
      const std::string message = test_support::expect_error([&] { CArray::open(root, mode); }, ErrorKind::ValueError);
      EXPECT_NE(message.find("table '" + root + "'"), std::string::npos) << message;
    }
  }
}

// Every store file fault is an error that names the file, never a crash or a wrong read.
TEST(BcolzCArray, EveryTruncationOfAChunkFileIsRefused) {
  std::string chunk = host::read_file(fixture("bars_2d/data/__2.blp"));
  test_support::TempFolder temp;
  copy_fixture("bars_2d", temp / "t");
  std::string path = temp / "t/data/__2.blp";
  for (size_t length = 0; length < chunk.size(); ++length) {
    host::replace_file(path, chunk.substr(0, length));
    CArray array = CArray::open(temp / "t");
    std::string message = test_support::expect_error([&] { array.float_at(24, 0); }, ErrorKind::ValueError);
    EXPECT_NE(message.find(path), std::string::npos) << length << ": " << message;
    EXPECT_EQ(array.float_at(0, 1), 10.0) << "other chunks stay readable";
  }
}

std::string with_bytes(std::string data, size_t at, std::string_view bytes) {
  data.replace(at, bytes.size(), bytes);
  return data;
}

std::string le32(uint32_t value) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &value, 4);
  return out;
}

TEST(BcolzCArray, CorruptStoreFilesAreErrorsNamingTheFile) {
  std::string chunk = host::read_file(fixture("bars_2d/data/__0.blp"));
  struct Case {
    const char* name;
    const char* file;
    std::string content;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"sizes not JSON", "meta/sizes", "{\"shape\": [25, 3", ErrorKind::ValueError},
      {"sizes without shape", "meta/sizes", "{\"nbytes\": 600}", ErrorKind::ValueError},
      {"negative row count", "meta/sizes", "{\"shape\": [-1, 3]}", ErrorKind::ValueError},
      {"zero row width", "meta/sizes", "{\"shape\": [25, 0]}", ErrorKind::ValueError},
      // Rows times the row's 24 bytes would wrap around to a small room.
      {"row count past any room", "meta/sizes", "{\"shape\": [4611686018427387905, 3]}", ErrorKind::ValueError},
      {"row count past the chunks", "meta/sizes", "{\"shape\": [100000000000, 3]}", ErrorKind::ValueError},
      {"unknown dtype", "meta/storage", "{\"dtype\": \"complex128\", \"chunklen\": 10}", ErrorKind::ValueError},
      {"zero chunklen", "meta/storage", "{\"dtype\": \"float64\", \"chunklen\": 0}", ErrorKind::ValueError},
      {"foreign magic", "data/__0.blp", with_bytes(chunk, 0, "blpX"), ErrorKind::ValueError},
      {"two chunks claimed", "data/__0.blp", with_bytes(chunk, 8, "\x02"), ErrorKind::ValueError},
      {"raw size lies", "data/__0.blp", with_bytes(chunk, 16 + 4, le32(160)), ErrorKind::ValueError},
      {"compressed size lies", "data/__0.blp", with_bytes(chunk, 16 + 12, le32(static_cast<uint32_t>(chunk.size()))),
       ErrorKind::ValueError},
      {"padded file", "data/__0.blp", chunk + "x", ErrorKind::ValueError},
      {"chunk holds more rows than a chunk", "data/__0.blp",
       host::blosc_chunk::encode(std::string(11 * 24, '\0'), 8, {}), ErrorKind::ValueError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder temp;
    copy_fixture("bars_2d", temp / "t");
    std::string path = temp / ("t/" + std::string(c.file));
    host::replace_file(path, c.content);
    std::string message = test_support::expect_error(
        [&] {
          CArray array = CArray::open(temp / "t");
          array.floats(0, array.size());
        },
        c.kind);
    EXPECT_NE(message.find(path), std::string::npos) << message;
  }
}

// A store's file must be a regular one: a chunk that is a link to an endless device was
// read until memory ran out, and a FIFO in a metadata file's place blocked the open.
TEST(BcolzCArray, AStoreFileThatIsNoRegularFileIsRefusedNamingIt) {
  const char* files[] = {"data/__0.blp", "meta/sizes"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    test_support::TempFolder temp;
    copy_fixture("bars_2d", temp / "t");
    const std::string path = temp / ("t/" + std::string(file));
    fs::remove(path);
    if (std::string(file) == "meta/sizes") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", path);
    }
    test_support::expect_error(
        [&] {
          CArray array = CArray::open(temp / "t");
          array.floats(0, array.size());
        },
        ErrorKind::ValueError, "'" + path + "' is not a regular file");
  }
}

// The reads of whole rows into a caller's buffer: what they give, and that they write
// nothing outside the rows asked for.
constexpr double kGuard = -12345.5;

std::vector<double> read_guarded(const CArray& array, size_t begin, size_t end) {
  size_t count = (end - begin) * array.row_width();
  std::vector<double> buffer(count + 6, kGuard);
  array.read_floats(begin, end, buffer.data() + 3);
  for (size_t i : {size_t{0}, size_t{1}, size_t{2}, count + 3, count + 4, count + 5}) {
    EXPECT_EQ(buffer[i], kGuard) << "written outside rows " << begin << ".." << end << " at " << i;
  }
  return {buffer.begin() + 3, buffer.begin() + 3 + static_cast<long>(count)};
}

std::vector<double> rows_between(const std::vector<double>& all, size_t width, size_t begin, size_t end) {
  return {all.begin() + static_cast<long>(begin * width), all.begin() + static_cast<long>(end * width)};
}

// Every way of reading the whole array gives `all`: a fresh reader, one holding a
// cached chunk, and one open for appending.
void expect_whole_reads(const std::string& root, const std::vector<double>& all) {
  CArray fresh = CArray::open(root);
  size_t width = fresh.row_width();
  ASSERT_EQ(fresh.size() * width, all.size());
  EXPECT_EQ(fresh.floats(0, fresh.size()), all);
  EXPECT_EQ(read_guarded(CArray::open(root), 0, fresh.size()), all);
  CArray cached = CArray::open(root);
  for (size_t row = 0; row < cached.size(); row += 2 * cached.chunklen())
    EXPECT_EQ(cached.float_at(row), all[row * width]);
  EXPECT_EQ(read_guarded(cached, 0, cached.size()), all);
  CArray appending = CArray::open(root, Mode::APPEND);
  EXPECT_EQ(read_guarded(appending, 0, appending.size()), all);
}

TEST(BcolzCArray, WholeReadsGiveTheRowsWritten) {
  struct Case {
    const char* name;
    size_t rows;
  };
  const Case cases[] = {{"no rows", 0},
                        {"a leftover only", 3},
                        {"one full chunk", 4},
                        {"exactly three full chunks", 12},
                        {"full chunks and a leftover", 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder temp;
    std::vector<double> all = ramp(c.rows, 3, 0.5);
    CArray::create(temp / "t", DType::float64(), {3}, host::bcolz::pack_floats(all), chunked(4));
    expect_whole_reads(temp / "t", all);
  }
}

TEST(BcolzCArray, SlicesReadIntoTheCallersBuffer) {
  test_support::TempFolder temp;
  std::vector<double> all = ramp(14, 3, 100);
  CArray::create(temp / "t", DType::float64(), {3}, host::bcolz::pack_floats(all), chunked(4));
  const std::pair<size_t, size_t> slices[] = {{4, 8}, {5, 11}, {3, 13}, {8, 12}, {12, 14}, {13, 14}, {6, 6}, {14, 14}};
  for (auto [begin, end] : slices) {
    EXPECT_EQ(read_guarded(CArray::open(temp / "t"), begin, end), rows_between(all, 3, begin, end))
        << begin << ".." << end;
  }
  CArray read = CArray::open(temp / "t");
  for (auto [begin, end] : slices) {
    EXPECT_EQ(read_guarded(read, begin, end), rows_between(all, 3, begin, end))
        << "reused reader " << begin << ".." << end;
  }
  std::vector<double> room(100);
  test_support::expect_error([&] { read.read_floats(13, 15, room.data()); }, ErrorKind::IndexError,
                             "rows 13 to 15 are out of bounds for size 14");
  test_support::expect_error([&] { read.read_floats(5, 4, room.data()); }, ErrorKind::IndexError);
  CArray::create(temp / "ints", DType::int64(), {}, host::bcolz::pack_ints({1, 2}));
  test_support::expect_error([&] { CArray::open(temp / "ints").read_floats(0, 1, room.data()); }, ErrorKind::TypeError);
}

// A flush cut short after its chunk files leaves the last chunk holding rows that the
// sizes do not count, up to a whole chunk of them: whole reads leave those rows out.
TEST(BcolzCArray, WholeReadsLeaveOutTheRowsOfAnUnfinishedFlush) {
  struct Case {
    const char* name;
    size_t rows;
    size_t appended;
  };
  const Case cases[] = {{"a leftover only, one row more", 2, 1},
                        {"full chunks and a leftover, one row more", 10, 1},
                        {"the leftover made a full chunk", 10, 2},
                        {"past the chunk into the next", 10, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder temp;
    std::string root = temp / "t";
    std::vector<double> all = ramp(c.rows, 3, 1);
    CArray::create(root, DType::float64(), {3}, host::bcolz::pack_floats(all), chunked(4));
    std::string sizes = host::read_file(root + "/meta/sizes");
    CArray open = CArray::open(root, Mode::APPEND);
    open.append(host::bcolz::pack_floats(ramp(c.appended, 3, 1000)));
    open.flush();
    host::replace_file(root + "/meta/sizes", sizes);
    expect_whole_reads(root, all);
    CArray read = CArray::open(root);
    size_t last = c.rows - c.rows % 4;
    EXPECT_EQ(read_guarded(read, last, c.rows), rows_between(all, 3, last, c.rows));
  }
}

// Rows appended and not flushed yet are part of the array for its own reads, and not for
// a reader of the folder, though a chunk they filled is on disk already.
TEST(BcolzCArray, AnAppendingArrayReadsItsUnflushedRows) {
  test_support::TempFolder temp;
  std::string root = temp / "t";
  std::vector<double> all = ramp(6, 2, 0);
  CArray::create(root, DType::float64(), {2}, host::bcolz::pack_floats(all), chunked(4));
  CArray open = CArray::open(root, Mode::APPEND);
  EXPECT_EQ(read_guarded(open, 0, open.size()), all);
  for (size_t rows : {1, 4, 3}) {
    SCOPED_TRACE(rows);
    std::vector<double> piece = ramp(rows, 2, static_cast<double>(all.size()));
    open.append(host::bcolz::pack_floats(piece));
    all.insert(all.end(), piece.begin(), piece.end());
    ASSERT_EQ(open.size() * 2, all.size());
    EXPECT_EQ(read_guarded(open, 0, open.size()), all);
    EXPECT_EQ(open.floats(0, open.size()), all);
    EXPECT_EQ(read_guarded(open, 4, open.size()), rows_between(all, 2, 4, open.size()));
  }
  EXPECT_EQ(CArray::open(root).floats(0, 6), rows_between(all, 2, 0, 6));
  EXPECT_EQ(CArray::open(root).size(), 6u);
  open.flush();
  expect_whole_reads(root, all);
}

TEST(BloscChunk, DecodedSizeIsTheRawSizeOfACheckedFile) {
  for (size_t bytes : {size_t{8}, size_t{24 * 5}, size_t{80'000}}) {
    std::string raw(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) raw[i] = static_cast<char>(i % 13);
    EXPECT_EQ(host::blosc_chunk::decoded_size(host::blosc_chunk::encode(raw, 8, {}), "x.blp"), bytes);
  }
  std::string chunk = host::read_file(fixture("bars_2d/data/__0.blp"));
  EXPECT_EQ(host::blosc_chunk::decoded_size(chunk, "c.blp"), 10u * 24);
  for (const std::string& bad : {chunk.substr(0, chunk.size() - 1), with_bytes(chunk, 0, "blpX"), chunk + "x",
                                 with_bytes(chunk, 16 + 12, le32(static_cast<uint32_t>(chunk.size())))}) {
    std::string message =
        test_support::expect_error([&] { host::blosc_chunk::decoded_size(bad, "/d/c.blp"); }, ErrorKind::ValueError);
    EXPECT_NE(message.find("'/d/c.blp'"), std::string::npos) << message;
  }
}

// The first item is read from the streams' first bytes only where the chunk is laid out
// as the store's own (LZ4, byte shuffle, one stream per byte); anywhere else the reader
// says it cannot, and a whole decode reads it. Checked against the whole decode.
TEST(BloscChunk, TheFirstItemFromTheStreamsIsTheDecodedOne) {
  struct Layout {
    const char* name;
    host::blosc_chunk::Params params;
    bool read;
  };
  const Layout layouts[] = {
      {"the store's", {5, 1, "lz4"}, true},   {"lz4 at level 1", {1, 1, "lz4"}, true},
      {"lz4 at level 9", {9, 1, "lz4"}, true}, {"stored as it is", {0, 1, "lz4"}, false},
      {"no shuffle", {5, 0, "lz4"}, false},   {"bit shuffle", {5, 2, "lz4"}, false},
      {"zstd", {5, 1, "zstd"}, false},         {"blosclz", {5, 1, "blosclz"}, false},
  };
  // A store chunk's rows of ten values, its leftover chunk's, a few rows, and rows over
  // several blocks.
  const size_t item_counts[] = {1, 15, 3276 * 10, 2208 * 10, 400'000};
  auto rows = [](size_t items, int kind) {
    std::vector<double> values(items);
    uint64_t state = 88172645463325252ULL;
    for (size_t i = 0; i < items; ++i) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      switch (kind) {
        case 0: values[i] = i % 10 == 0 ? 1.4e18 + 6e10 * static_cast<double>(i) : 10.0 + static_cast<double>(i % 7); break;
        case 1: values[i] = 3.25; break;
        default: std::memcpy(&values[i], &state, sizeof state);
      }
    }
    return host::bcolz::pack_floats(values);
  };
  for (const Layout& layout : layouts) {
    for (size_t items : item_counts) {
      for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(items) + " items, data " + std::to_string(kind));
        const std::string raw = rows(items, kind);
        const std::string file = host::blosc_chunk::encode(raw, 8, layout.params);
        char item[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        const char untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        const bool read = host::blosc_chunk::first_item(file, 8, item, "c.blp");
        if (read) {
          EXPECT_EQ(std::string(item, 8), raw.substr(0, 8));
        } else {
          EXPECT_EQ(std::string(item, 8), std::string(untouched, 8));
        }
        // A block too small to split is one stream, and bytes that do not compress are
        // stored whole: only a whole decode reads either.
        if (items >= 128 && kind != 2) {
          EXPECT_EQ(read, layout.read);
        }
      }
    }
  }
}

// A block of too few items is one stream whatever its flags say: one whose flags claim
// the split layout, with streams made up after it to fill the buffer, still decodes as
// one stream, and its first item is declined.
TEST(BloscChunk, AFewItemsBlockIsOneStreamWhateverItsFlags) {
  std::vector<double> times;
  for (int i = 0; i < 100; ++i) times.push_back(1.6e18 + 6e10 * i);
  const std::string raw = host::bcolz::pack_floats(times);
  std::string file = host::blosc_chunk::encode(raw, 8, {});
  const size_t header = 16;
  file[header + 2] = static_cast<char>(file[header + 2] & ~0x10);
  for (int stream = 0; stream < 7; ++stream) file += le32(100) + std::string(100, '\xAB');
  file.replace(header + 12, 4, le32(static_cast<uint32_t>(file.size() - header)));
  ASSERT_EQ(host::blosc_chunk::decode(file, 0, raw.size(), 8, "c.blp"), raw);
  char item[8];
  EXPECT_FALSE(host::blosc_chunk::first_item(file, 8, item, "c.blp"));
}

// A chunk's first value, as a search over the chunks asks for it, is the first row's,
// whether read from the chunk's streams, the chunks decoded already or a whole decode.
TEST(BcolzCArray, TheFirstValueOfEachChunkIsItsFirstRows) {
  test_support::TempFolder temp;
  std::vector<double> values;
  for (int row = 0; row < 40'000; ++row) {
    values.push_back(1.4e18 + 6e10 * row);
    values.push_back(row % 11);
  }
  const std::string root = temp / "bars";
  CArray::create(root, DType::float64(), {2}, host::bcolz::pack_floats(values));
  const CArray array = CArray::open(root);
  ASSERT_GT(array.size(), 2 * array.chunklen());
  const size_t chunks = (array.size() + array.chunklen() - 1) / array.chunklen();
  for (size_t chunk = 0; chunk < chunks; ++chunk) {
    const double first = values[chunk * array.chunklen() * 2];
    EXPECT_EQ(array.chunk_first_float(chunk), std::optional<double>(first)) << "chunk " << chunk;
    EXPECT_EQ(array.float_at(chunk * array.chunklen()), first);
    EXPECT_EQ(array.chunk_first_float(chunk), std::optional<double>(first)) << "decoded chunk " << chunk;
  }
  // The independent writer's chunks: its store-like ones from their streams, and one
  // too small to split from its whole decode.
  const CArray written = CArray::open(fixture("minute_2d"));
  for (size_t chunk = 0; chunk < 3; ++chunk) {
    const double first = expected("minute_2d").at("values").as_list().at(chunk * 1000).as_list().at(0).to_double();
    EXPECT_EQ(written.chunk_first_float(chunk), std::optional<double>(first)) << "written chunk " << chunk;
  }
  const CArray small = CArray::open(fixture("bars_2d"));
  EXPECT_EQ(small.chunk_first_float(0).value_or(small.float_at(0)), small.float_at(0));
  test_support::expect_error([&] { (void)array.chunk_first_float(chunks); }, ErrorKind::IndexError);
}

// A typed table "t" of a float column "date" (1, 2, 3) and a text column
// "stock_symbols" ("a", "b", "c") in chunks of two rows; its path.
std::string three_row_table(const test_support::TempFolder& temp) {
  std::string root = temp / "t";
  CTable::create(root,
                 {{"date", DType::float64(), host::bcolz::pack_floats({1, 2, 3})},
                  {"stock_symbols", DType::unicode(21), host::bcolz::pack_texts({"a", "b", "c"}, 21)}},
                 chunked(2));
  return root;
}

TEST(BcolzCTable, CreatesAppendsAndRefusesMismatchedColumns) {
  test_support::TempFolder temp;
  const std::string root = three_row_table(temp);
  using host::bcolz::pack_floats;
  using host::bcolz::pack_texts;
  EXPECT_EQ(host::read_file(root + "/__rootdirs__"), "{\"names\": [\"date\", \"stock_symbols\"]}\n");
  CTable open = CTable::open(root, Mode::APPEND);
  test_support::expect_error(
      [&] {
        open.append({pack_floats({4}), pack_texts({"d", "e"}, 21)});
      },
      ErrorKind::ValueError);
  test_support::expect_error([&] { open.append({pack_floats({4})}); }, ErrorKind::ValueError);
  open.append({pack_floats({4}), pack_texts({"d"}, 21)});
  open.flush();
  CTable read = CTable::open(root);
  EXPECT_EQ(read.size(), 4u);
  EXPECT_EQ(read.column("stock_symbols").texts(0, 4), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(read.column("date").floats(0, 4), (std::vector<double>{1, 2, 3, 4}));
  test_support::expect_error([&] { read.column("nope"); }, ErrorKind::KeyError, "'nope'");

  const std::vector<std::vector<host::bcolz::ColumnData>> refused = {
      {},
      {{"a", DType::float64(), pack_floats({1})}, {"a", DType::float64(), pack_floats({1})}},
      {{"a", DType::float64(), pack_floats({1})}, {"b", DType::float64(), pack_floats({1, 2})}},
      {{"../x", DType::float64(), pack_floats({1})}},
  };
  for (const auto& columns : refused) {
    test_support::expect_error([&] { CTable::create(temp / "bad", columns); }, ErrorKind::ValueError);
    EXPECT_FALSE(fs::exists(temp / "bad"));
  }
  // The format's reference library names a row's fields after the columns: a name that
  // no field can have left a table it could not iterate.
  for (const char* name : {"", "a-b", "1x", "two words", "class", "价格", "x.y"}) {
    SCOPED_TRACE(name);
    const std::string message = test_support::expect_error(
        [&] { CTable::create(temp / "bad", {{name, DType::float64(), pack_floats({1})}}); }, ErrorKind::ValueError);
    EXPECT_NE(message.find("'" + std::string(name) + "' cannot name a column"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(temp / "bad"));
  }
  EXPECT_TRUE(std::holds_alternative<CTable>(host::bcolz::open_container(root)));
  EXPECT_TRUE(std::holds_alternative<CArray>(host::bcolz::open_container(root + "/date")));
}

// An append whose flush stopped after some columns' sizes (a writer killed between two
// columns) leaves the table readable with the rows every column counts, and the next
// append continues from there in every column.
TEST(BcolzCTable, AFlushThatStoppedBetweenColumnsKeepsTheRowsEveryColumnHolds) {
  test_support::TempFolder temp;
  const std::string root = three_row_table(temp);
  using host::bcolz::pack_floats;
  using host::bcolz::pack_texts;
  std::string sizes = host::read_file(root + "/stock_symbols/meta/sizes");
  CTable open = CTable::open(root, Mode::APPEND);
  open.append({pack_floats({4, 5, 6}), pack_texts({"d", "e", "f"}, 21)});
  open.flush();
  host::replace_file(root + "/stock_symbols/meta/sizes", sizes);

  CTable read = CTable::open(root);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read.column("date").floats(0, 3), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(read.column("stock_symbols").texts(0, 3), (std::vector<std::string>{"a", "b", "c"}));

  CTable again = CTable::open(root, Mode::APPEND);
  again.append({pack_floats({9}), pack_texts({"z"}, 21)});
  again.flush();
  CTable after = CTable::open(root);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after.column("date").floats(0, 4), (std::vector<double>{1, 2, 3, 9}));
  EXPECT_EQ(after.column("stock_symbols").texts(0, 4), (std::vector<std::string>{"a", "b", "c", "z"}));
  EXPECT_EQ(CArray::open(root + "/date").size(), 4u) << "the longer column counts the shared rows again";
}

// A table's list of columns, as the writer never leaves it: a name given twice read one
// column in the other's place, and a table of no columns failed where it was read.
TEST(BcolzCTable, ANamesListTheWriterNeverWritesIsRefusedNamingTheFile) {
  test_support::TempFolder temp;
  std::string root = temp / "t";
  CTable::create(root, {{"date", DType::float64(), host::bcolz::pack_floats({1, 2})}}, chunked(2));
  for (const char* names : {R"({"names": ["date", "date"]})", R"({"names": []})"}) {
    host::replace_file(root + "/__rootdirs__", names);
    const std::string error = test_support::expect_error([&] { CTable::open(root); }, ErrorKind::ValueError);
    EXPECT_NE(error.find(root + "/__rootdirs__"), std::string::npos) << error;
  }
}

// Texts of `chars` characters each, of code points spread wide enough that their chunks
// hardly compress: a column's chunk files grow with its width.
std::vector<std::string> spread_texts(size_t count, size_t chars, uint32_t seed) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) {
    std::string text;
    for (size_t k = 0; k < chars; ++k) host::append_utf8(0x4E00 + (seed + i * 7919 + k * 104729) % 20000, text);
    texts.push_back(text);
  }
  return texts;
}

// A typed table's append killed at a chosen chunk file: the table reads, as the
// independent reader reads it too, taking the first column's row count for the table's
// as the format's reference library does; no column is shorter than the first, and the
// next append continues from the rows every column holds.
TEST(BcolzCTable, AnAppendKilledAtAnyColumnLeavesNoColumnShorterThanTheFirst) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  struct Case {
    const char* name;
    std::vector<size_t> widths;  // of the columns "a", "b", "c"
    const char* killed_at;       // the widest column's chunk: the first file past the others'
  };
  const Case cases[] = {
      {"at the last column", {8, 4, 32}, "c"},
      {"at the first column", {32, 4, 8}, "a"},
  };
  const char* const names[] = {"a", "b", "c"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> texts;
    for (size_t i = 0; i < 3; ++i) texts.push_back(spread_texts(5, c.widths[i], static_cast<uint32_t>(i)));
    // One row, then two more: the append writes each column's chunk and then its sizes.
    auto make = [&](const std::string& root) {
      std::vector<host::bcolz::ColumnData> columns;
      for (size_t i = 0; i < 3; ++i) {
        columns.push_back({names[i], DType::unicode(c.widths[i]),
                           host::bcolz::pack_texts({texts[i][0]}, c.widths[i])});
      }
      CTable::create(root, columns, chunked(4));
    };
    auto append = [&](const std::string& root, size_t from, size_t to) {
      CTable open = CTable::open(root, Mode::APPEND);
      std::vector<std::string> raw;
      for (size_t i = 0; i < 3; ++i) {
        raw.push_back(host::bcolz::pack_texts({texts[i].begin() + from, texts[i].begin() + to}, c.widths[i]));
      }
      open.append(raw);
      open.flush();
    };
    test_support::TempFolder scratch;
    make(scratch / "t");
    append(scratch / "t", 1, 3);
    const uint64_t killed_size = fs::file_size(scratch / ("t/" + std::string(c.killed_at) + "/data/__0.blp"));
    for (const char* name : names) {
      for (const char* file : {"/data/__0.blp", "/meta/sizes"}) {
        if (name != std::string(c.killed_at)) {
          ASSERT_LT(fs::file_size(scratch / ("t/" + std::string(name) + file)), killed_size);
        }
      }
    }

    test_support::TempFolder temp;
    const std::string root = temp / "t";
    make(root);
    ASSERT_TRUE(test_support::killed_at_write(killed_size - 1, [&] { append(root, 1, 3); }));
    host::Value independent = read_independently(root);
    CTable read = CTable::open(root);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      const host::Value& values = independent.at("columns").at(names[i]).at("values");
      ASSERT_TRUE(values.as_list().size() == 1 || values.as_list().size() == 3) << values.py_repr();
      for (size_t row = 0; row < values.as_list().size(); ++row) EXPECT_EQ(values.as_list()[row], texts[i][row]);
      EXPECT_EQ(read.column(names[i]).texts(0, read.size()),
                std::vector<std::string>(texts[i].begin(), texts[i].begin() + static_cast<long>(read.size())));
    }
    const size_t rows = read.size();
    append(root, rows, rows + 2);
    CTable after = CTable::open(root);
    ASSERT_EQ(after.size(), rows + 2);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(after.column(names[i]).texts(0, rows + 2),
                std::vector<std::string>(texts[i].begin(), texts[i].begin() + static_cast<long>(rows + 2)));
    }
  }
}

// A create killed at any of its files leaves nothing in the table's place: the next
// create makes the table and removes what the killed one left.
TEST(BcolzFolders, ACreateKilledAtAnyFileLeavesNothingInTheWayOfTheNext) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> create;
  };
  const std::vector<double> bars = ramp(14, 3, 0.5);
  const Case cases[] = {
      {"a carray",
       [&](const std::string& root) {
         CArray::create(root, DType::float64(), {3}, host::bcolz::pack_floats(bars), chunked(4));
       }},
      {"a ctable",
       [&](const std::string& root) {
         CTable::create(root,
                        {{"date", DType::float64(), host::bcolz::pack_floats(ramp(5, 1, 1))},
                         {"code", DType::unicode(32), host::bcolz::pack_texts(spread_texts(5, 32, 1), 32)}},
                        chunked(2));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder scratch;
    c.create(scratch / "t");
    for (uint64_t size : test_support::file_sizes(scratch / "t")) {
      if (size == 0) continue;
      SCOPED_TRACE("killed at a file of " + std::to_string(size) + " bytes");
      test_support::TempFolder temp;
      ASSERT_TRUE(test_support::killed_at_write(size - 1, [&] { c.create(temp / "t"); }));
      EXPECT_FALSE(fs::exists(temp / "t"));
      EXPECT_NO_THROW(c.create(temp / "t"));
      EXPECT_EQ(test_support::entries(temp.path()), std::set<std::string>{"t"});
      host::bcolz::Container made = host::bcolz::open_container(temp / "t");
      if (const auto* array = std::get_if<CArray>(&made)) {
        EXPECT_EQ(array->floats(0, array->size()), bars);
      } else {
        EXPECT_EQ(std::get<CTable>(made).size(), 5u);
      }
    }
  }
}

}  // namespace
