/*
 * Exercises a store of array tables on disk, arranged as one folder per dataset and one table per
 * symbol, with a lock file beside each table. The first tests check the fixed list of datasets and
 * their field lists and types. The others create, append to, open, list and delete tables in
 * folders the fixtures prepare, check that refused calls change nothing, and use a second process
 * for locking and an interrupted writer for recovery. Each writing test works in datasets of its
 * own, as the data folder is shared by the whole run.
 */
#include "corvanta/mod/zentro/utils/ztbcolz.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>

#include "host/file.hpp"
#include "support/expect_error.hpp"
#include "support/killed_writer.hpp"
#include "support/store_data_folder.hpp"

namespace {

using corvanta::mod::zentro::utils::ZtBcolz;
using host::ErrorKind;
using host::bcolz::DType;
namespace fs = std::filesystem;
namespace zt = corvanta::mod::zentro::utils;

// The store fixes its data folder at first use: make it the test's before anything.
const corvanta::mod::zentro::Setting& kSetting = test_support::store_setting();

// Makes rows * width values laid out row by row. Column 0 counts up from first_time and the other
// cells hold row * 10 + column, so row 2, column 3 is 23 and a misplaced cell shows.
host::bcolz::ArrayData bars(size_t rows, size_t width, double first_time) {
  std::vector<double> values(rows * width);
  for (size_t row = 0; row < rows; ++row) {
    for (size_t column = 0; column < width; ++column) {
      values[row * width + column] = column == 0 ? first_time + static_cast<double>(row) : static_cast<double>(row * 10 + column);
    }
  }
  // Passes on just the shape of one row; the number of rows follows from the length of the packed
  // values.
  return {DType::float64(), {width}, host::bcolz::pack_floats(values)};
}

// Lets listings be compared without relying on the order in which the store returns them.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ZtBcolzDatasets, TheTableHoldsTwentyFiveDatasetsWithTheirTimeColumns) {
  // An expected row of the dataset table. The flag single says whether the dataset has one element
  // type for a plain array or a list of typed, named columns.
  struct Case {
    const char* name;
    size_t fields;
    const char* index;
    bool single;
  };
  const Case cases[] = {
      {"daily", 17, "trade_date", true},          {"minute", 10, "trade_date", true},
      {"daily_fund", 16, "trade_date", true},     {"daily_futures", 31, "trade_date", true},
      {"minute_futures", 11, "trade_date", true}, {"daily_repo", 10, "trade_date", true},
      {"minute_repo", 10, "trade_date", true},    {"daily_option", 16, "date", true},
      {"minute_option", 12, "trade_date", true},  {"daily_metal", 10, "trade_date", true},
      {"minute_metal", 7, "trade_date", true},    {"daily_forex", 5, "trade_date", true},
      {"minute_forex", 5, "trade_date", true},    {"fund_net_value", 7, "date", true},
      {"fund_ota_fee", 11, "date", true},         {"fund_ota_quota", 13, "date", true},
      {"fund_ota_status", 5, "date", true},       {"index_stocks", 2, "date", false},
      {"symbol_industry", 16, "date", false},     {"concept_stocks", 2, "date", false},
      {"industry_stocks", 2, "date", false},      {"index_weight", 2, "date", false},
      {"mtss", 10, "date", true},                 {"money_flow", 18, "date", true},
      {"tick", 53, "trade_date", true},
  };
  // Stops the test on a different count, since the loop indexes both tables with the same i.
  ASSERT_EQ(zt::name_config().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zt::name_config()[i].name, c.name) << "table order";
    const ZtBcolz& store = ZtBcolz::of(c.name);
    EXPECT_EQ(store.name, c.name);
    EXPECT_EQ(store.fields.size(), c.fields);
    EXPECT_EQ(store.index, c.index);
    EXPECT_EQ(store.fields.front(), c.index);
    EXPECT_EQ(store.index_col, 0u);
    EXPECT_EQ(store.single, c.single);
    EXPECT_EQ(std::holds_alternative<DType>(store.dtype), c.single);
    // Compares addresses, not contents: the store refers to the list inside name_config(), so
    // those entries have to stay in place for as long as stores are used.
    EXPECT_EQ(&store.fields, &zt::name_config()[i].fields) << "the entry's list itself";
    EXPECT_EQ(store.path, kSetting.DATA_PATH + "/" + c.name);
  }
}

TEST(ZtBcolzDatasets, FieldListsFollowTheirStorageOrder) {
  const auto& daily = ZtBcolz::of("daily").fields;
  const auto& fund = ZtBcolz::of("daily_fund").fields;
  EXPECT_EQ(daily.back(), "is_st");
  // The fund list is the daily list without its last field, which fits the counts of 17 and 16
  // above.
  EXPECT_EQ(std::vector<std::string>(daily.begin(), daily.end() - 1), fund);
  EXPECT_EQ(ZtBcolz::of("daily_repo").fields, ZtBcolz::of("minute_repo").fields);
  EXPECT_EQ(ZtBcolz::of("daily_forex").fields, ZtBcolz::of("minute_forex").fields);
  const auto& tick = ZtBcolz::of("tick").fields;
  // The checks sit at the ends of runs of ten fields, five _p and _v pairs each: b1 to b5 start at
  // 9, the a fields at 19, b6 to b10 at 29 and a6 to a10 at 39. The run ending at 48 and the four
  // totals and averages make up the 53 fields.
  EXPECT_EQ(tick[8], "cjcs");
  EXPECT_EQ(tick[9], "b1_p");
  EXPECT_EQ(tick[10], "b1_v");
  EXPECT_EQ(tick[18], "b5_v");
  EXPECT_EQ(tick[19], "a1_p");
  EXPECT_EQ(tick[29], "b6_p");
  EXPECT_EQ(tick[38], "b10_v");
  EXPECT_EQ(tick[39], "a6_p");
  EXPECT_EQ(tick[48], "a10_v");
  EXPECT_EQ(std::vector<std::string>(tick.end() - 4, tick.end()),
            (std::vector<std::string>{"total_bid", "average_bid", "total_ask", "average_ask"}));
  EXPECT_EQ(ZtBcolz::of("daily_futures").fields.back(), "d3_sell_margin");
  EXPECT_EQ(ZtBcolz::of("money_flow").fields.back(), "l_net_value");
}

TEST(ZtBcolzDatasets, TypedDatasetsCarryTheirRecordTypes) {
  const ZtBcolz& weight = ZtBcolz::of("index_weight");
  // The field list says symbol_weight while the record type below names the same column
  // stock_symbols, so the two cannot be used in place of each other for this dataset.
  EXPECT_EQ(weight.fields, (std::vector<std::string>{"date", "symbol_weight"}));
  const auto& columns = std::get<std::vector<zt::ColumnType>>(weight.dtype);
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].name, "date");
  EXPECT_EQ(columns[0].type, DType::float64());
  EXPECT_EQ(columns[1].name, "stock_symbols");
  EXPECT_EQ(columns[1].type, DType::unicode(65000));
  const auto& industry = std::get<std::vector<zt::ColumnType>>(ZtBcolz::of("symbol_industry").dtype);
  ASSERT_EQ(industry.size(), 16u);
  EXPECT_EQ(industry[0].type, DType::float64());
  // Starts at 1 because column 0 is the date, stored as a float and checked above. Here, unlike in
  // index_weight, the column names equal the field names.
  for (size_t i = 1; i < industry.size(); ++i) {
    EXPECT_EQ(industry[i].type, DType::unicode(21));
    EXPECT_EQ(industry[i].name, ZtBcolz::of("symbol_industry").fields[i]);
  }
  struct Width {
    const char* name;
    size_t chars;
  };
  for (Width w : {Width{"index_stocks", 70000}, Width{"concept_stocks", 20000}, Width{"industry_stocks", 6000}}) {
    EXPECT_EQ(std::get<std::vector<zt::ColumnType>>(ZtBcolz::of(w.name).dtype)[1].type, DType::unicode(w.chars)) << w.name;
  }
}

TEST(ZtBcolz, OneObjectPerNameAndUnknownNamesRefusedEveryTime) {
  EXPECT_EQ(&ZtBcolz::of("daily"), &ZtBcolz::of("daily"));
  // Asks twice because a failed lookup must not leave behind an entry that the second call would
  // find.
  for (int attempt = 0; attempt < 2; ++attempt) {
    test_support::expect_error([] { ZtBcolz::of("stock_d"); }, ErrorKind::KeyError, "name (stock_d) is not support.");
  }
  EXPECT_EQ(ZtBcolz::cache_path(), kSetting.DATA_PATH);
}

TEST(ZtBcolz, PathsOfTablesAndLocks) {
  const ZtBcolz& store = ZtBcolz::of("daily");
  EXPECT_EQ(store.shm_path("000300.SH"), kSetting.DATA_PATH + "/daily/000300.SH");
  // The lock's path is the table's path with .lock added, which puts it in the dataset folder next
  // to the table.
  EXPECT_EQ(zt::lock(store.shm_path("000300.SH")).path(), kSetting.DATA_PATH + "/daily/000300.SH.lock");
  EXPECT_FALSE(zt::lock("x").shared());
  EXPECT_TRUE(zt::lock("x", true).shared());
}

TEST(ZtBcolz, SymbolsThatLeaveTheDatasetFolderAreRefusedBeforeAnyFileIsTouched) {
  std::string folder = test_support::dataset_folder("minute_forex");
  const ZtBcolz& store = ZtBcolz::of("minute_forex");
  // Covers an empty name, the two dot names, and slashes at the start, in the middle and at the
  // end. Each would name the folder itself, something outside it or something nested in it, not a
  // direct child.
  for (const char* symbol : {"", ".", "..", "../daily", "a/b", "/tmp/x", "x/"}) {
    SCOPED_TRACE(symbol);
    test_support::expect_error([&] { store.shm_path(symbol); }, ErrorKind::ValueError);
    test_support::expect_error([&] { store.attach(symbol); }, ErrorKind::ValueError);
    test_support::expect_error([&] { store.create(symbol, bars(1, 5, 0)); }, ErrorKind::ValueError);
    test_support::expect_error([&] { store.append(symbol, bars(1, 5, 0)); }, ErrorKind::ValueError);
    // The second argument makes delete_table accept a missing table, yet a bad symbol has to be
    // refused even then.
    test_support::expect_error([&] { store.delete_table(symbol, true); }, ErrorKind::ValueError);
    // The listing includes lock files, so an empty one also shows that no lock was made before the
    // refusal.
    EXPECT_TRUE(store.list().empty());
  }
  EXPECT_FALSE(fs::exists(kSetting.DATA_PATH + "/.lock"));
  // This is where the lock for "../daily" would land if the symbol were simply joined to the
  // dataset folder.
  EXPECT_FALSE(fs::exists(kSetting.DATA_PATH + "/daily.lock"));
}

TEST(ZtBcolz, CreateAttachAppendDeleteAndList) {
  std::string folder = test_support::dataset_folder("daily_forex");
  const ZtBcolz& store = ZtBcolz::of("daily_forex");
  store.create("EURUSD", bars(3, 5, 100));
  store.create("USDJPY", bars(2, 5, 100));
  // Creating a table also leaves its lock file, and list() reports both.
  EXPECT_EQ(sorted(store.list()), (std::vector<std::string>{"EURUSD", "EURUSD.lock", "USDJPY", "USDJPY.lock"}));

  // The refused create brings nine rows; the count of five after the next append, 3 + 2, shows
  // that the existing table was not touched.
  test_support::expect_error([&] { store.create("EURUSD", bars(9, 5, 0)); }, ErrorKind::OSError);
  auto appended = store.append("EURUSD", bars(2, 5, 103));
  EXPECT_EQ(std::get<host::bcolz::CArray>(appended).size(), 5u);
  auto table = store.attach("EURUSD");
  const auto& array = std::get<host::bcolz::CArray>(table);
  ASSERT_EQ(array.size(), 5u);
  EXPECT_EQ(array.ndim(), 2u);
  // The first rows carry times 100 to 102 and the appended ones 103 and 104, so an unbroken count
  // shows that the append went to the end.
  for (size_t row = 0; row < 5; ++row) EXPECT_EQ(array.float_at(row, 0), 100.0 + static_cast<double>(row));
  // Rows of four cells do not fit a table of five. The size read afterwards shows that the append
  // was refused before it added anything.
  test_support::expect_error([&] { store.append("EURUSD", bars(1, 4, 0)); }, ErrorKind::TypeError);
  EXPECT_EQ(std::get<host::bcolz::CArray>(store.attach("EURUSD")).size(), 5u);

  store.delete_table("USDJPY");
  EXPECT_FALSE(fs::exists(folder + "/USDJPY"));
  EXPECT_TRUE(fs::exists(folder + "/USDJPY.lock")) << "the lock file stays";
  test_support::expect_error([&] { store.delete_table("USDJPY"); }, ErrorKind::FileNotFoundError);
  // With true, deleting a table that is already gone is accepted; the line above shows the error
  // without it.
  store.delete_table("USDJPY", true);
  test_support::expect_error([&] { store.attach("USDJPY"); }, ErrorKind::FileNotFoundError);
  test_support::expect_error([&] { store.append("USDJPY", bars(1, 5, 0)); }, ErrorKind::FileNotFoundError);
  test_support::expect_error([&] { store.attach("EURUSD", "w"); }, ErrorKind::ValueError);
  // Relies on the minute_metal folder not being there yet. The locking test further down sets it
  // up, so this one has to run before it.
  test_support::expect_error([] { ZtBcolz::of("minute_metal").list(); }, ErrorKind::FileNotFoundError);
}

TEST(ZtBcolz, TypedDatasetsStoreNamedColumns) {
  test_support::dataset_folder("industry_stocks");
  const ZtBcolz& store = ZtBcolz::of("industry_stocks");
  // The width given to pack_texts has to match the one in the type, since each text takes up a
  // fixed number of characters.
  std::vector<host::bcolz::ColumnData> columns = {
      {"date", DType::float64(), host::bcolz::pack_floats({1.0, 2.0})},
      {"stock_symbols", DType::unicode(6000), host::bcolz::pack_texts({"000001.SZ,600000.SH", ""}, 6000)}};
  store.create("801010", columns);
  // A dataset with named columns refuses a plain array, whatever its width.
  test_support::expect_error([&] { store.create("801020", bars(1, 2, 0)); }, ErrorKind::TypeError);
  store.append("801010", std::vector<host::bcolz::ColumnData>{{"date", DType::float64(), host::bcolz::pack_floats({3.0})},
                                                             {"stock_symbols", DType::unicode(6000),
                                                              host::bcolz::pack_texts({"x"}, 6000)}});
  auto table = store.attach("801010");
  const auto& read = std::get<host::bcolz::CTable>(table);
  EXPECT_EQ(read.column("stock_symbols").texts(0, 3), (std::vector<std::string>{"000001.SZ,600000.SH", "", "x"}));
  // The same two columns in swapped order are refused, so columns are matched by position as well
  // as by name. The size stays at 3, the two created rows and the one appended.
  test_support::expect_error([&] { store.append("801010", std::vector<host::bcolz::ColumnData>{columns[1], columns[0]}); },
                             ErrorKind::TypeError);
  EXPECT_EQ(std::get<host::bcolz::CTable>(store.attach("801010")).size(), 3u);
}

// Uses the steady clock, so a change of the system time cannot disturb the limits below.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Another process holds the table's shared lock for a while: opening for appending
// goes ahead at once (it takes the shared lock), appending waits for the holder.
TEST(ZtBcolz, AttachTakesTheSharedLockAndAppendTheExclusiveOne) {
  test_support::dataset_folder("minute_metal");
  const ZtBcolz& store = ZtBcolz::of("minute_metal");
  // Comes before the fork because it makes the lock file, which the child opens without asking for
  // it to be created.
  store.create("AU9999", bars(2, 7, 0));
  std::string lock_path = store.shm_path("AU9999") + ".lock";
  // The child writes to this pipe once it has tried for the lock, so the parent starts its clock
  // with the lock already held and does not have to guess at a delay.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The child opens the file itself because flock belongs to the open file: a descriptor
    // inherited through fork would share its lock with the parent.
    int fd = ::open(lock_path.c_str(), O_RDWR);
    bool held = fd >= 0 && ::flock(fd, LOCK_SH) == 0;
    (void)!::write(ready[1], held ? "y" : "n", 1);
    ::usleep(600'000);
    // Leaves without running the test framework's exit handlers in the child. The kernel closes
    // the descriptor, and that releases the lock.
    _exit(0);
  }
  char answer = 0;
  // Blocks until the child has answered; an 'n' means it could not get the lock, and the timings
  // would then mean nothing.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  auto start = std::chrono::steady_clock::now();
  auto open = store.attach("AU9999", "a");
  // The child holds its lock for 0.6 seconds, so finishing within 0.4 means attach did not wait
  // for it.
  EXPECT_LT(seconds_since(start), 0.4) << "attach did not share the lock";
  EXPECT_EQ(std::get<host::bcolz::CArray>(open).mode(), host::bcolz::Mode::APPEND);
  store.append("AU9999", bars(1, 7, 2));
  // Measured from the same start as the attach. The child began its hold slightly before that
  // moment, so the limit is 0.5 and not the full 0.6.
  EXPECT_GT(seconds_since(start), 0.5) << "append did not wait for the shared holder";
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(std::get<host::bcolz::CArray>(store.attach("AU9999")).size(), 3u);
}

// A create killed part-way leaves no table: the listing shows none, and the next create
// makes it, removing what the killed one left.
TEST(ZtBcolz, ACreateKilledPartWayLeavesNoTableAndTheNextCreateMakesIt) {
  const std::string folder = test_support::dataset_folder("daily_metal");
  const ZtBcolz& store = ZtBcolz::of("daily_metal");
  // The create must really have been cut off; had it finished, the checks below would test an
  // ordinary table.
  ASSERT_TRUE(test_support::killed_at_write(200, [&] { store.create("AG9999", bars(40, 10, 0)); }));
  // The lock file is there because the lock is taken before the table is written; the unfinished
  // table itself is not reported.
  EXPECT_EQ(store.list(), (std::vector<std::string>{"AG9999.lock"}));
  test_support::expect_error([&] { store.attach("AG9999"); }, ErrorKind::FileNotFoundError);
  store.create("AG9999", bars(3, 10, 0));
  EXPECT_EQ(sorted(store.list()), (std::vector<std::string>{"AG9999", "AG9999.lock"}));
  // Looks at the folder as well as the listing, so that remains which list() leaves out would
  // still be noticed.
  EXPECT_EQ(test_support::entries(folder), (std::set<std::string>{"AG9999", "AG9999.lock"}));
  EXPECT_EQ(std::get<host::bcolz::CArray>(store.attach("AG9999")).size(), 3u);
}

// The earlier versions built a table in its place, file by file, a carray's sizes last:
// what a killed create of theirs left (here made by removing what it had not written yet)
// neither opened nor could be created again. A create replaces it; never a finished table,
// nor a folder holding anything such a create does not write.
TEST(ZtBcolz, ACreateReplacesWhatAKilledCreateOfAnEarlierVersionLeftInThePlaceOfTheTable) {
  // Describes a damaged table: typed picks the dataset, removed lists paths under the table's
  // folder to take away, added names a foreign file or is null, and replaced says whether a new
  // create should succeed.
  struct Case {
    const char* name;
    bool typed;
    std::vector<std::string> removed;
    const char* added;
    bool replaced;
  };
  // The rule shown by these cases is that a folder counts as unfinished when its state could arise
  // from stopping a create part-way. Sizes are written last and columns in order, so a last column
  // without sizes qualifies. A first column without sizes followed by a complete one does not,
  // because the writer would not have moved on, and such a folder is kept.
  const Case cases[] = {
      {"an empty folder", false, {"meta", "data", "__attrs__"}, nullptr, true},
      {"a carray without its sizes", false, {"meta/sizes"}, nullptr, true},
      {"a carray without its chunks and sizes", false, {"meta/sizes", "data/__0.blp"}, nullptr, true},
      {"a ctable whose last column has no sizes", true, {"stock_symbols/meta/sizes"}, nullptr, true},
      {"a ctable whose last column is missing", true, {"stock_symbols"}, nullptr, true},
      {"a ctable with no column yet", true, {"date", "stock_symbols"}, nullptr, true},
      {"a finished carray", false, {}, nullptr, false},
      {"a finished ctable", true, {}, nullptr, false},
      {"a carray without its sizes, holding another file", false, {"meta/sizes"}, "notes.txt", false},
      {"a ctable whose first column has no sizes and the last has", true, {"date/meta/sizes"}, nullptr, false},
  };
  const std::string array_folder = test_support::dataset_folder("fund_ota_status");
  const std::string typed_folder = test_support::dataset_folder("concept_stocks");
  auto typed_rows = [](size_t rows) {
    std::vector<double> dates;
    std::vector<std::string> symbols;
    for (size_t row = 0; row < rows; ++row) {
      dates.push_back(static_cast<double>(row));
      symbols.push_back("60000" + std::to_string(row) + ".SH");
    }
    return std::vector<host::bcolz::ColumnData>{
        {"date", DType::float64(), host::bcolz::pack_floats(dates)},
        {"stock_symbols", DType::unicode(20000), host::bcolz::pack_texts(symbols, 20000)}};
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const ZtBcolz& store = ZtBcolz::of(c.typed ? "concept_stocks" : "fund_ota_status");
    // Gives each case its own table, so that what one leaves behind does not affect the next.
    const std::string symbol = "T" + std::to_string(i);
    const std::string root = store.shm_path(symbol);
    // The return type is spelled out because the two branches return different types, which
    // TableData can both hold.
    auto rows = [&](size_t count) -> zt::TableData {
      if (c.typed) return typed_rows(count);
      return bars(count, 5, 0);
    };
    // Starts from a finished table of two rows, while the second create brings three, so the size
    // alone tells which of them is on disk afterwards.
    store.create(symbol, rows(2));
    for (const std::string& removed : c.removed) fs::remove_all(root + "/" + removed);
    if (c.added != nullptr) host::replace_file(root + "/" + c.added, "kept");
    if (c.replaced) {
      EXPECT_NO_THROW(store.create(symbol, rows(3)));
      host::bcolz::Container made = store.attach(symbol);
      EXPECT_EQ(c.typed ? std::get<host::bcolz::CTable>(made).size() : std::get<host::bcolz::CArray>(made).size(), 3u);
    } else {
      test_support::expect_error([&] { store.create(symbol, rows(3)); }, ErrorKind::OSError);
      if (c.added != nullptr) {
        EXPECT_TRUE(fs::exists(root + "/" + c.added));
      }
      // Among the refused cases, only those with nothing removed are complete tables, so only they
      // are opened again and must still have their first two rows.
      if (c.removed.empty()) {
        host::bcolz::Container kept = store.attach(symbol);
        EXPECT_EQ(c.typed ? std::get<host::bcolz::CTable>(kept).size() : std::get<host::bcolz::CArray>(kept).size(),
                  2u);
      }
    }
  }
}

// "Z.lock" is the path of table Z's lock: no table may be named so.
TEST(ZtBcolz, ASymbolEndingInDotLockIsRefusedNamingIt) {
  const std::string folder = test_support::dataset_folder("daily_repo");
  const ZtBcolz& store = ZtBcolz::of("daily_repo");
  // Creating table Z puts a real lock file at the path the symbol "Z.lock" would use, so a call
  // that got through would hit it.
  store.create("Z", bars(2, 10, 0));
  const std::function<void()> uses[] = {
      [&] { store.create("Z.lock", bars(1, 10, 0)); }, [&] { store.attach("Z.lock"); },
      [&] { store.append("Z.lock", bars(1, 10, 0)); }, [&] { store.delete_table("Z.lock", true); },
      [&] { store.shm_path("Z.lock"); }};
  for (const auto& use : uses) {
    const std::string message = test_support::expect_error(use, ErrorKind::ValueError);
    // The message has to quote the refused symbol, so that the caller can see which name was at
    // fault.
    EXPECT_NE(message.find("'Z.lock'"), std::string::npos) << message;
  }
  EXPECT_TRUE(fs::is_regular_file(folder + "/Z.lock")) << "table Z's lock file stays";
  EXPECT_EQ(std::get<host::bcolz::CArray>(store.attach("Z")).size(), 2u);
}

}  // namespace
