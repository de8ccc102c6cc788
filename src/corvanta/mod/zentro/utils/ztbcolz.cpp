/*
 * Maps a dataset name and a symbol to one table folder, and opens, creates, extends, deletes or
 * lists such folders. The dataset table is built once; ZtBcolz::of looks a name up in it and keeps
 * one object per name, whose form, one array or named columns, decides what create accepts. Each
 * operation on a symbol first passes it through shm_path, so a refused symbol fails before a lock
 * is made. Create, append and delete then hold the table's exclusive lock until they finish,
 * opening holds the shared one, and listing takes none.
 */
#include "corvanta/mod/zentro/utils/ztbcolz.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "corvanta/mod/zentro/setting.hpp"
#include "host/path_name.hpp"
#include "host/error.hpp"
#include "host/file.hpp"

namespace corvanta::mod::zentro::utils {
namespace {

using Fields = std::vector<std::string>;
using Columns = std::vector<std::pair<std::string, std::string>>;

// Used as it stands for daily_fund and, with one more name, for daily. The order matters, since a
// field's position is what index_col records; a name added here also moves is_st in daily.
const Fields kDailyFund = {"trade_date", "open", "high", "low", "close", "volume", "is_paused", "high_limit",
                           "low_limit", "quote_rate", "turnover_rate", "amp_rate", "factor", "avg_price",
                           "prev_close", "turnover"};
// Serves both the daily and the minute repo dataset, so a change here reaches both; kForex is
// shared in the same way.
const Fields kRepo = {"trade_date", "open", "high", "low", "close", "volume", "quote_rate", "factor", "prev_close",
                      "turnover"};
const Fields kForex = {"trade_date", "open", "high", "low", "close"};

// The copy keeps the 16 fund fields at positions 0 to 15, which puts is_st at position 16.
Fields daily_fields() {
  Fields fields = kDailyFund;
  fields.push_back("is_st");
  return fields;
}

// The order-book levels of the tick dataset: `side` levels `from` to `to`, price then volume.
void add_levels(Fields& fields, char side, int from, int to) {
  // Both bounds are included: side 'b' from 1 to 5 gives b1_p, b1_v and so on to b5_v, ten names.
  for (int level = from; level <= to; ++level) {
    fields.push_back(std::string(1, side) + std::to_string(level) + "_p");
    fields.push_back(std::string(1, side) + std::to_string(level) + "_v");
  }
}

Fields tick_fields() {
  Fields fields = {"trade_date", "prev_close", "open", "high", "low", "current", "volume", "amount", "cjcs"};
  // The order is not side by side: levels 6 to 10 follow the first five of both sides. After the
  // nine leading names, b1_p is at position 9, a1_p at 19, b6_p at 29, a6_p at 39 and total_bid at
  // 49, which makes 53 fields.
  add_levels(fields, 'b', 1, 5);
  add_levels(fields, 'a', 1, 5);
  add_levels(fields, 'b', 6, 10);
  add_levels(fields, 'a', 6, 10);
  for (const char* total : {"total_bid", "average_bid", "total_ask", "average_ask"}) fields.push_back(total);
  return fields;
}

const char* const kIndustryColumns[] = {"industryid1",    "industryid2",    "industryid3",    "s_industryid1",
                                        "s_industryid2",  "s_industryid3",  "c_industryid",   "c_industryid2",
                                        "ci_industryid1", "ci_industryid2", "ci_industryid3", "gi_industryid1",
                                        "gi_industryid2", "gi_industryid3", "gi_industryid4"};

// The field list and the record type both start with "date" and grow in the same loop, so they
// stay equal in length and order. The type list must already exist when the loop runs, because it
// is reached through the optional.
DatasetEntry industry_entry() {
  DatasetEntry entry{"symbol_industry", {"date"}, "date", Columns{{"date", "float"}}};
  for (const char* column : kIndustryColumns) {
    entry.fields.push_back(column);
    entry.dtype->emplace_back(column, "<U21");
  }
  return entry;
}

// `width` is the whole type code, such as "<U6000", not a bare number.
DatasetEntry symbols_entry(const char* name, const char* width) {
  return {name, {"date", "stock_symbols"}, "date", Columns{{"date", "float"}, {"stock_symbols", width}}};
}

// An entry whose last member is `{}` has no record type and is stored as one array of 64-bit
// floats; an entry with Columns is stored as named columns. That last member alone settles the
// form.
std::vector<DatasetEntry> build_name_config() {
  return {
      {"daily", daily_fields(), "trade_date", {}},
      {"minute",
       {"trade_date", "open", "high", "low", "close", "volume", "turnover", "turnover_rate", "factor", "is_paused"},
       "trade_date",
       {}},
      {"daily_fund", kDailyFund, "trade_date", {}},
      {"daily_futures",
       {"trade_date", "open", "high", "low", "close", "high_limit", "low_limit", "volume", "turnover", "change",
        "change1", "quote_rate", "open_interest", "avg_price", "settle", "prev_settle", "pos_change", "amp_rate",
        "prev_close", "main_contract", "buy_margin", "sell_margin", "flat_fee", "float_fee", "float_today",
        "d1_buy_margin", "d1_sell_margin", "d2_buy_margin", "d2_sell_margin", "d3_buy_margin", "d3_sell_margin"},
       "trade_date",
       {}},
      {"minute_futures",
       {"trade_date", "open", "high", "low", "close", "volume", "turnover", "out_size", "in_size", "deal_cnt",
        "open_interest"},
       "trade_date",
       {}},
      {"daily_repo", kRepo, "trade_date", {}},
      {"minute_repo", kRepo, "trade_date", {}},
      {"daily_option",
       {"date", "prev_settle", "open", "high", "low", "close", "settle", "prev_close", "change", "change1",
        "quote_rate", "volume", "turnover", "delta", "implied_volatility", "exercise_amount"},
       "date",
       {}},
      {"minute_option",
       {"trade_date", "prev_close", "open", "high", "low", "close", "avg_price", "quote_rate", "quote", "volume",
        "volume_num", "turnover"},
       "trade_date",
       {}},
      {"daily_metal",
       {"trade_date", "open", "high", "low", "close", "weighted_avg_price", "volume", "turnover", "change",
        "change_rate"},
       "trade_date",
       {}},
      {"minute_metal", {"trade_date", "open", "high", "low", "close", "volume", "turnover"}, "trade_date", {}},
      {"daily_forex", kForex, "trade_date", {}},
      {"minute_forex", kForex, "trade_date", {}},
      {"fund_net_value",
       {"date", "unit_net_value", "acc_net_value", "pre_net_value", "fund_unit_income",
        "seven_day_annual_rate_return", "size"},
       "date",
       {}},
      {"fund_ota_fee",
       {"date", "fee_type_code", "fee_mode_code", "exchange_code", "fee_order", "value_downlimit", "value_uplimit",
        "holding_down_limit", "holding_up_limit", "fee_rate", "fee_per"},
       "date",
       {}},
      {"fund_ota_quota",
       {"date", "quota_obj", "quota_type", "sale_organ", "first_low_amount", "append_low_amount", "include_fee",
        "first_low_share", "is_latest", "append_low_share", "high_amount", "high_share", "exchange"},
       "date",
       {}},
      {"fund_ota_status", {"date", "trade_type", "status_type", "charge_mode", "money"}, "date", {}},
      symbols_entry("index_stocks", "<U70000"),
      industry_entry(),
      symbols_entry("concept_stocks", "<U20000"),
      symbols_entry("industry_stocks", "<U6000"),
      // The field list names the second column "symbol_weight", the record type
      // "stock_symbols": both are kept as they are.
      {"index_weight", {"date", "symbol_weight"}, "date", Columns{{"date", "float"}, {"stock_symbols", "<U65000"}}},
      {"mtss",
       {"date", "fin_value", "fin_buy_value", "fin_refund_value", "sec_value", "sec_sell_value", "sec_refund_value",
        "fin_sec_value", "fin_margin", "cost"},
       "date",
       {}},
      {"money_flow",
       {"date", "act_buy_xl", "pas_buy_xl", "act_buy_l", "pas_buy_l", "act_buy_m", "pas_buy_m", "act_sell_xl",
        "pas_sell_xl", "act_sell_l", "pas_sell_l", "act_sell_m", "pas_sell_m", "buy_l", "sell_l", "dde_l",
        "net_flow_rate", "l_net_value"},
       "date",
       {}},
      {"tick", tick_fields(), "trade_date", {}},
  };
}

// Names are compared exactly. The reference points into the table that name_config keeps for the
// whole run, which lets a ZtBcolz refer to the entry's fields instead of copying them.
const DatasetEntry& entry_of(const std::string& name) {
  for (const DatasetEntry& entry : name_config()) {
    if (entry.name == name) return entry;
  }
  throw host::KeyError("name ({}) is not support.", name);
}

// "float" is a 64-bit float; "<Un" text of n characters.
host::bcolz::DType type_of_code(const std::string& code) {
  return code == "float" ? host::bcolz::DType::float64() : host::bcolz::DType::parse(code);
}

// Reads only the record type, never the field list, so for index_weight the second column is
// "stock_symbols" here although its field is "symbol_weight".
std::variant<host::bcolz::DType, std::vector<ColumnType>> store_type(const DatasetEntry& entry) {
  if (!entry.dtype) return host::bcolz::DType::float64();
  std::vector<ColumnType> columns;
  for (const auto& [column, code] : *entry.dtype) columns.push_back({column, type_of_code(code)});
  return columns;
}

// Zero-based position of the first match. A dataset whose index is not among its fields therefore
// fails while its object is being built.
size_t position_of(const Fields& fields, const std::string& name) {
  auto found = std::find(fields.begin(), fields.end(), name);
  if (found == fields.end()) throw host::ValueError("'{}' is not in list", name);
  return static_cast<size_t>(found - fields.begin());
}

// Runs `work` holding the exclusive lock of `rootdir`.
template <class Work>
auto exclusively(const std::string& rootdir, Work work) {
  // Making the lock object locks nothing; the guard does. The guard is declared second and so goes
  // first, which unlocks while the lock object still exists, and only after the result of `work`
  // is ready, also when `work` throws.
  host::FileLock held = lock(rootdir, false);
  std::lock_guard guard(held);
  return work();
}

// lstat does not follow links, so a link whose target is gone still counts as present. Any failure
// of the call, not just a missing entry, gives false.
bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

const std::vector<DatasetEntry>& name_config() {
  static const std::vector<DatasetEntry> table = build_name_config();
  return table;
}

// The lock file lies beside the folder, not in it: ".../Z" is guarded by ".../Z.lock". It can thus
// be locked before the folder exists and while the folder is being removed.
host::FileLock lock(const std::string& rootdir, bool share) { return host::FileLock(rootdir + ".lock", share); }

host::bcolz::Container attach(const std::string& rootdir, std::string_view mode) {
  // The mode is parsed first, so one that is refused fails without waiting for the lock.
  host::bcolz::Mode open_mode = host::bcolz::parse_mode(mode);
  // Openers can hold this together while a writer is kept out. It covers the opening only, even in
  // mode "a"; ZtBcolz::append is the way to add rows with the exclusive lock held throughout.
  host::FileLock held = lock(rootdir, true);
  std::lock_guard guard(held);
  return host::bcolz::open_container(rootdir, open_mode);
}

// Members are set in the order the class declares them, so `index` must stay declared before
// `index_col`, which reads it; `index_name` has been moved from by then. `fields` refers into
// `entry`, which must outlive the object.
ZtBcolz::ZtBcolz(const DatasetEntry& entry, std::string index_name)
    : name(entry.name),
      path(join_path(cache_path(), entry.name)),
      dtype(store_type(entry)),
      index(std::move(index_name)),
      fields(entry.fields),
      index_col(position_of(entry.fields, index)),
      single(!entry.dtype.has_value()) {}

ZtBcolz& ZtBcolz::of(const std::string& name) {
  // Two threads building the same new name would otherwise race on the map.
  static std::mutex guard;
  // No entry is ever removed, so a reference handed out stays valid. A name that fails its lookup
  // is not stored, and the next call looks it up again.
  static std::map<std::string, std::unique_ptr<ZtBcolz>> instances;  // _instance
  std::lock_guard held(guard);
  auto found = instances.find(name);
  if (found == instances.end()) {
    const DatasetEntry& entry = entry_of(name);
    // The constructor is private, so std::make_unique could not call it. Every entry of the
    // present table names its index; the fallback is for one that does not.
    std::unique_ptr<ZtBcolz> made(new ZtBcolz(entry, entry.index.value_or("trade_date")));
    found = instances.emplace(name, std::move(made)).first;
  }
  return *found->second;
}

const std::string& ZtBcolz::cache_path() {
  static const std::string path = setting().DATA_PATH;
  return path;
}

std::string ZtBcolz::shm_path(std::string_view symbol) const {
  if (!host::is_plain_name(symbol)) {
    throw host::ValueError("invalid symbol '{}': it must be one plain folder name", symbol);
  }
  // "Z.lock" is the lock file of table "Z", and a temporary's name that of a table being
  // built: neither may name a table of its own.
  constexpr std::string_view kLockSuffix = ".lock";
  // The sizes are compared first because the subtraction would wrap for a symbol shorter than five
  // characters. For "Z.lock" it gives 1, the tail ".lock" matches, and the message names table
  // "Z".
  if (symbol.size() >= kLockSuffix.size() && symbol.substr(symbol.size() - kLockSuffix.size()) == kLockSuffix) {
    throw host::ValueError("invalid symbol '{}': a symbol ending in \".lock\" names the lock file of table '{}'",
                           symbol, symbol.substr(0, symbol.size() - kLockSuffix.size()));
  }
  if (host::is_temporary_name(symbol)) {
    throw host::ValueError("invalid symbol '{}': it is of the form of a table's temporary folder", symbol);
  }
  return path + "/" + std::string(symbol);
}

host::bcolz::Container ZtBcolz::attach(std::string_view symbol, std::string_view mode) const {
  // The qualifier is needed: a plain `attach` here would find the member function, not the free
  // one.
  return utils::attach(shm_path(symbol), mode);
}

host::bcolz::Container ZtBcolz::create(std::string_view symbol, const TableData& data) const {
  std::string rootdir = shm_path(symbol);
  return exclusively(rootdir, [&]() -> host::bcolz::Container {
    // Refuses a mismatch both ways, before anything on disk is removed: columns for an array
    // dataset (false against true) and an array for a typed one (true against false). Past this
    // check the std::get below cannot fail.
    if (std::holds_alternative<host::bcolz::ArrayData>(data) != single) {
      if (single) throw host::TypeError("dataset '{}' stores one array", name);
      throw host::TypeError("dataset '{}' stores named columns", name);
    }
    // The earlier versions built a table in its place: what a killed create of theirs
    // left is no table, and no other create can be under way while the lock is held.
    if (host::bcolz::is_unfinished_create(rootdir)) {
      std::error_code error;
      std::filesystem::remove_all(rootdir, error);
      if (error) throw host::OSError("[Errno {}] {}: '{}' (create)", error.value(), error.message(), rootdir);
    }
    if (const auto* array = std::get_if<host::bcolz::ArrayData>(&data)) {
      return host::bcolz::CArray::create(rootdir, array->dtype, array->row_shape, array->raw);
    }
    return host::bcolz::CTable::create(rootdir, std::get<std::vector<host::bcolz::ColumnData>>(data));
  });
}

host::bcolz::Container ZtBcolz::append(std::string_view symbol, const TableData& data) const {
  std::string rootdir = shm_path(symbol);
  return exclusively(rootdir, [&]() -> host::bcolz::Container {
    // Opened inside the lock, so the layout checked below is still the table's layout when the
    // rows are written.
    host::bcolz::Container open = host::bcolz::open_container(rootdir, host::bcolz::Mode::APPEND);
    if (auto* array = std::get_if<host::bcolz::CArray>(&open)) {
      const auto* rows = std::get_if<host::bcolz::ArrayData>(&data);
      // The rows are compared with the stored table, not with the dataset table. The null test
      // must come first, since the other two read through the pointer.
      if (rows == nullptr || rows->dtype != array->dtype() || rows->row_shape != array->row_shape()) {
        throw host::TypeError("rows for '{}' do not have the table's layout", rootdir);
      }
      array->append(rows->raw);
      // Flushed before the lock is released, so the next holder does not open the table ahead of
      // these rows.
      array->flush();
      return open;
    }
    auto& table = std::get<host::bcolz::CTable>(open);
    const auto* columns = std::get_if<std::vector<host::bcolz::ColumnData>>(&data);
    // Equal counts are needed before the loop, which uses one index for both lists.
    if (columns == nullptr || columns->size() != table.names().size()) {
      throw host::TypeError("rows for '{}' do not have the table's layout", rootdir);
    }
    std::vector<std::string> raw;
    for (size_t i = 0; i < columns->size(); ++i) {
      const host::bcolz::ColumnData& column = (*columns)[i];
      // Names are compared by position, so the right columns in another order are refused too.
      // Nothing is written until the whole list has passed: a mismatch in the last column leaves
      // the table as it was.
      if (column.name != table.names()[i] || column.dtype != table.column(column.name).dtype()) {
        throw host::TypeError("rows for '{}' do not have the table's layout", rootdir);
      }
      raw.push_back(column.raw);
    }
    table.append(raw);
    table.flush();
    return open;
  });
}

void ZtBcolz::delete_table(std::string_view symbol, bool force) const {
  std::string rootdir = shm_path(symbol);
  exclusively(rootdir, [&] {
    // Comes before the existence check, so leftovers go even when there is no table to delete.
    host::remove_stale_temporaries(rootdir);
    if (!exists(rootdir)) {
      if (force) return;
      // Set by hand because exists() gives only a yes or no, and the error must be the not-found
      // one whatever errno held before.
      errno = ENOENT;
      throw host::os_error("delete", rootdir);
    }
    std::error_code error;
    // Takes the folder only. The lock file stays, so processes waiting on it and those that come
    // later lock the same file.
    std::filesystem::remove_all(rootdir, error);
    if (error) throw host::OSError("[Errno {}] {}: '{}' (delete)", error.value(), error.message(), rootdir);
  });
}

// Works without a lock, so tables created or deleted meanwhile may or may not appear. A dataset
// folder that cannot be opened, a missing one included, is an error and not an empty list.
std::vector<std::string> ZtBcolz::list() const {
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) throw host::os_error("list", path);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    // Copied at once, since the next readdir may overwrite the entry.
    std::string entry_name = entry->d_name;
    // A table being built, or a killed create's leftover, is no table.
    if (entry_name != "." && entry_name != ".." && !host::is_temporary_name(entry_name)) names.push_back(entry_name);
  }
  ::closedir(folder);
  return names;
}

}  // namespace corvanta::mod::zentro::utils
