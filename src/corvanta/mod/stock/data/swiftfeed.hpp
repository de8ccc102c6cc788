// The backtest data source of a process: the one object through which the engine, the
// data proxy and the research API read instruments, calendars, bars, history windows,
// ticks and corporate actions from the package's stores under the store root.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "corvanta/mod/stock/data/dividend_store.hpp"
#include "corvanta/mod/stock/data/extra_store.hpp"
#include "corvanta/mod/stock/data/history_loader.hpp"
#include "corvanta/mod/stock/data/instrument_store.hpp"
#include "corvanta/mod/stock/data/stock_bar_store.hpp"
#include "corvanta/mod/stock/data/trading_dates_store.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "corvanta/mod/zentro/utils/cachecraft.hpp"
#include "host/frame.hpp"
#include "host/text_map.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/data_source.hpp"

namespace corvanta::mod::stock::data {

// `instrument_dict`: the records by code, and the records in the file's order.
struct InstrumentMap {
  std::vector<model::InstrumentPtr> ordered;
  host::TextMap<model::InstrumentPtr> by_code;
};

// The time normalisers of `_frequncy_dt_normal`: a date-time to ns of the naive wall
// clock; none to the not-a-time value.
using TimeNormaliser = int64_t (*)(std::optional<host::Timestamp>);
inline constexpr int64_t kNotATime = std::numeric_limits<int64_t>::min();

// A conversion of `_convert_percentage`: the fallback and the divisor.
using PercentageRule = std::pair<host::Value, double>;

class RecentHistory;

class SwiftFeed : public ztquant::BaseDataSource {
 public:
  // The construction: the first call makes the instance over INFO_PATH joined with
  // `path`; every later call returns it, its argument ignored. A failed first
  // construction leaves no instance behind.
  static std::shared_ptr<SwiftFeed> instance(const std::string& path = "stock");
  // Drops the instance (tests), so that the next construction starts over.
  static void reset_instance();

  // Store keys in wiring order with their stores (`_frequncy_bars`) and loaders
  // (`_frequncy_loader`).
  using StoreTable = std::vector<std::pair<std::string, std::shared_ptr<StockColVault>>>;
  using LoaderTable = std::vector<std::pair<std::string, std::shared_ptr<HistoryLoader>>>;
  using ExtraTable = std::vector<std::pair<std::string, std::shared_ptr<ExtraBcolzStore>>>;

  const std::string& path() const { return path_; }
  const TradingDatesStore& trading_dates_store() const { return *trading_dates_; }
  const StoreTable& bar_stores() const { return bar_stores_; }
  const LoaderTable& loaders() const { return loaders_; }
  const ExtraTable& extra_readers() const { return extra_readers_; }  // `_extra_reader`
  // `_dividends`, shared with every loader: read at its first use, by whichever thread
  // asks first, so that a run can read it while it reads its tables. A file that fails to
  // read fails every use.
  const std::shared_ptr<const DividendStore>& dividends() const;
  std::shared_ptr<const DividendStore> dividend_store() const override { return dividends(); }
  // The normaliser of a unit letter ("d", "m", "t"), null for any other.
  static TimeNormaliser time_normaliser(char unit);

  // Instrument tables.
  std::shared_ptr<const InstrumentStore> instrument_store() const;  // `_instruments`
  std::shared_ptr<const InstrumentMap> instrument_dict() const;
  // A lookup through the live view `_instruments_dict`: null for an unknown code.
  model::InstrumentPtr find_instrument(const std::string& order_book_id) const override;
  // The map find_instrument answers from.
  std::shared_ptr<const void> instruments_stamp() const override { return instrument_dict(); }
  // The same without a new hold on it: the map's own pointer, valid until the map is
  // read anew; null for an unknown code.
  const model::InstrumentPtr* held_instrument(const std::string& order_book_id) const;
  // The memo of instrument_dict(), renewed here when its lifetime has ended; valid until
  // its next renewal.
  const std::shared_ptr<const InstrumentMap>& current_instruments() const;
  // The map current_instruments() gave last, its lifetime not looked at; null before the
  // first.
  const InstrumentMap* held_instruments() const {
    const std::shared_ptr<const InstrumentMap>* held = instrument_dict_.peek();
    return held != nullptr ? held->get() : nullptr;
  }
  std::vector<model::InstrumentPtr> get_all_instruments() const override;
  const host::Frame& instruments_df() const;
  host::Frame date_instryments(host::Timestamp date) const;
  std::string normalize_instryment(const std::string& order_book_id,
                                   const std::optional<std::string>& ty = std::nullopt) const;
  static host::Dict& convert_int(host::Dict& target_dict,
                                 const std::vector<std::pair<std::string, host::Value>>& target_mapping);
  static host::Dict& convert_percentage(host::Dict& target_dict,
                                        const std::vector<std::pair<std::string, PercentageRule>>& target_mapping);

  // Bars and history.
  std::string get_symbol_type_rough(const std::string& order_book_id) const;
  // Null when no store or loader is wired for the code's kind and `unit`.
  StockColVault* bar_store(const std::string& order_book_id, char unit) const;       // `_convert_to_type_bar_obj`
  HistoryLoader* history_loader(const std::string& order_book_id, char unit) const;  // `_covert_to_type_loader_obj`
  // The same for an instrument in hand: the kind is that of the map's record of its code,
  // as for the code itself, whatever the record in hand says.
  StockColVault* bar_store(const model::Instrument& instrument, char unit) const;
  HistoryLoader* history_loader(const model::Instrument& instrument, char unit) const;
  // Reads the bar tables of `instruments` at `frequency` ahead of the run, several at once;
  // at a minute frequency, their daily tables are read together at the first daily read.
  void prefetch_bars(const std::vector<model::InstrumentPtr>& instruments, const std::string& frequency) const;
  // Drops every bar table read so far, once a run no longer needs them, and the period
  // set below: later reads read whole tables.
  void release_bars() const;
  // Narrows the bar stores of `frequency` to the rows of a run's period, read a slice at a
  // time by `slices` (StockColVault::set_period).
  void set_bar_period(const std::string& frequency, const BarPeriod& period, PeriodSlices slices = {}) const;
  // The loader, time normaliser and step of a history read at `frequency`; fails as the
  // reads do when there is no store or no normaliser for the unit.
  struct HistoryRoad {
    HistoryLoader* loader;
    TimeNormaliser normal;
    int64_t step;
  };
  HistoryRoad history_road(const model::Instrument& instrument, const std::string& frequency) const;
  std::optional<BarRow> get_bar(const model::Instrument& instrument, host::Timestamp dt,
                                const std::string& frequency) const;
  // The store get_bar reads; fails as get_bar does when none is wired.
  const StockColVault& bar_store_for(const model::Instrument& instrument, const std::string& frequency) const;
  host::Dict get_offset_bars(const std::string& order_book_id, int64_t index_dt, const std::string& frequency,
                             int64_t offset = 0) const override;
  std::optional<host::Dict> get_futures_info(const std::string& symbol, host::Timestamp symbol_date) const override;
  // An absent `end_dt` reads up to the last stored bar.
  std::variant<host::Frame, std::vector<std::vector<double>>> history_window(
      const std::string& symbol, std::optional<int64_t> end_dt, std::optional<int64_t> bar_count,
      const std::string& frequency, const std::vector<std::string>& fields, bool skip_paused,
      const std::optional<std::string>& fq, std::optional<int64_t> start_dt = std::nullopt,
      std::optional<int64_t> fq_date = std::nullopt, bool df = true) const;
  // The count windows of a strategy's every bar, read through the kept reads of
  // RecentHistory (swiftfeed_history.hpp).
  std::vector<std::vector<double>> recent_history(const std::string& order_book_id, int64_t intervals,
                                                  const std::string& frequency, const std::vector<std::string>& fields,
                                                  host::Timestamp end) const override;
  void recent_history_into(const std::string& order_book_id, int64_t intervals, const std::string& frequency,
                           const std::string& field, host::Timestamp end, std::vector<double>& values) const override;
  std::span<const double> recent_window(const std::string& order_book_id, int64_t intervals, std::string_view frequency,
                                        std::string_view field, host::Timestamp end, ztquant::Adjustment adjustment,
                                        host::Timestamp origin) const override;
  HistoryWindow history_bars(const model::Instrument& instrument, int64_t bar_count, const std::string& frequency,
                             const std::vector<std::string>& fields, host::Timestamp dt, bool skip_suspended = false,
                             bool include_now = false, const std::optional<std::string>& adjust_type = std::nullopt,
                             std::optional<host::Timestamp> adjust_orig = std::nullopt) const;
  HistoryWindow date_range_bars(const model::Instrument& instrument, host::Timestamp start_date,
                                host::Timestamp end_date, const std::string& frequency,
                                const std::vector<std::string>& fields, bool skip_suspended = false,
                                bool include_now = false, const std::optional<std::string>& adjust_type = std::nullopt,
                                std::optional<int64_t> adjust_orig = std::nullopt) const;

  // Extra tables: frames indexed by the rows' "date", the other columns as stored.
  std::optional<host::Dict> extra_bar(const std::string& table, const std::string& order_book_id,
                                      host::Timestamp dt) const;
  // Every column of the table when `fields` is none.
  host::Frame extra_bars(const std::string& table, const std::string& order_book_id,
                         const std::optional<std::vector<std::string>>& fields = std::nullopt) const;
  host::Frame extra_history_bars(const std::string& table, const std::string& order_book_id,
                                 const std::vector<std::string>& fields, int64_t length,
                                 host::Timestamp end_date) const;
  host::Frame extra_date_range_bars(const std::string& table, const std::string& order_book_id,
                                    const std::vector<std::string>& fields, host::Timestamp start_date,
                                    host::Timestamp end_date) const;

  // Trading calendar and trading minutes.
  const TradingCalendar& get_trading_calendar() const override;
  std::set<host::Timestamp> get_trading_minutes_for(const model::Instrument& instrument, host::Timestamp trading_dt,
                                                    bool fill_miss = false) const;
  // The same for a code, for the engine's minute event source.
  std::set<host::Timestamp> get_trading_minutes_of(const std::string& order_book_id,
                                                   host::Timestamp trading_date) const override;
  std::optional<host::Timestamp> get_pre_trade_date(host::Timestamp trading_dt) const override;
  std::optional<host::Timestamp> get_after_trade_date(host::Timestamp trading_dt) const;
  // The date (00:00) whose trading a moment belongs to: after 20:00, the next trading date.
  host::Timestamp get_trading_date(host::Timestamp trading_dt) const;
  const std::vector<int64_t>& trading_calendar_nano() const;
  std::pair<host::Timestamp, host::Timestamp> available_data_range(const std::string& frequency) const;
  // `_get_de_list_date`: a still-listed mark (a text) comes back unchanged; a date gives
  // the trading date before it, none when there is none.
  host::Value get_de_list_date(const host::Value& trading_date) const;

  // Dividends, splits, status and reference prices.
  std::optional<host::Dict> get_dividend(const std::string& order_book_id, host::Timestamp dt) const;
  std::optional<double> get_split(const std::string& order_book_id, host::Timestamp dt) const override;
  // The dividend store's "dividend_cash_before_tax" of the record whose book-closure date
  // is `date`.
  std::optional<double> get_dividend_by_book_date(const std::string& order_book_id,
                                                  host::Timestamp date) const override;
  bool may_book_dividends_on(host::Timestamp date) const override;
  bool may_split_on(host::Timestamp date) const override;
  std::vector<host::Value> is_suspended(const std::string& order_book_id,
                                        const std::vector<host::Timestamp>& trading_dates) const;
  host::Value is_st(const std::string& order_book_id, host::Timestamp trading_dates) const override;
  double get_settle_price(const model::Instrument& instrument, host::Timestamp date) const override;
  double get_close_price(const model::Instrument& instrument, host::Timestamp trade_date) const;
  double get_pre_close_price(const model::Instrument& instrument, host::Timestamp trade_date) const override;
  double get_pre_settle_price(const model::Instrument& instrument, host::Timestamp trade_date) const override;
  host::Dict get_margin_info(const model::Instrument& instrument) const;
  bool is_livequote(host::Timestamp end_dt) const;

  // Ticks.
  host::Frame get_ticks(const model::Instrument& instrument, std::optional<int64_t> start_dt, int64_t end_dt,
                        const std::optional<std::vector<std::string>>& fields) const;
  // get_ticks for a code: a KeyError for a code without an instrument.
  host::Frame get_ticks_of(const std::string& order_book_id, std::optional<int64_t> start_dt,
                           std::optional<int64_t> end_dt, const std::vector<std::string>& fields) const override;
  host::Frame get_merge_ticks(const std::vector<std::string>& order_book_id_list, host::Timestamp trading_date,
                              std::optional<host::Timestamp> last_dt = std::nullopt) const;
  host::Frame history_ticks(const model::Instrument& instrument, int64_t bar_count,
                            const std::optional<std::vector<std::string>>& fields, int64_t dt) const;

  ~SwiftFeed() override;

 private:
  explicit SwiftFeed(const std::string& path);

  const StockTickBcolzStore& tick_store(const std::string& order_book_id) const;
  // The storage kind's place among the kinds of the store table.
  size_t kind_of(const std::string& order_book_id) const;
  size_t kind_of(const model::Instrument& instrument) const;
  // The position in the store and loader tables of a storage kind and `unit`.
  static std::optional<size_t> wired_index(size_t kind, char unit);
  // The entry of the store or loader table wired for a storage kind and `unit`, null when
  // none is.
  template <class Table>
  static auto wired(const Table& table, size_t kind, char unit) -> decltype(table.front().second.get());
  const ExtraBcolzStore& extra_reader(const std::string& table) const;

  std::string path_;
  std::unique_ptr<TradingDatesStore> trading_dates_;
  StoreTable bar_stores_;
  // The dividend store as read once, shared with the loaders, which may outlive the feed.
  struct DividendFile {
    std::string path;
    // Set once the store is read. A read that fails leaves it unset; not a once-flag,
    // whose failed call some thread libraries (the race checker's among them) never end.
    std::atomic<bool> read{false};
    std::mutex reading;
    std::shared_ptr<const DividendStore> store;
    const std::shared_ptr<const DividendStore>& get();
  };
  std::shared_ptr<DividendFile> dividends_;
  LoaderTable loaders_;
  ExtraTable extra_readers_;

  static constexpr double kInstrumentTtl = 28'800;
  // The source is used from one thread at a time, and the instruments are read at every
  // bar: their memos take no lock.
  using UnlockedMemo = zentro::utils::NoMemoLock;
  mutable zentro::utils::TtlLazyVal<std::shared_ptr<const InstrumentStore>, UnlockedMemo> instruments_{kInstrumentTtl};
  mutable zentro::utils::TtlLazyVal<std::shared_ptr<const InstrumentMap>, UnlockedMemo> instrument_dict_{
      kInstrumentTtl};
  mutable zentro::utils::LazyProperty<host::Frame> instruments_df_;
  mutable zentro::utils::LazyProperty<std::vector<int64_t>> trading_calendar_nano_;
  std::unique_ptr<RecentHistory> recent_;
};

}  // namespace corvanta::mod::stock::data
