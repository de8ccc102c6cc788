// Bars as strategies see them: one bar of one instrument with its prices, limits,
// previous close and settlement, status, flags and moving averages, and the bar map
// handed to strategy callbacks as bar_dict.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "host/text_map.hpp"
#include "host/value.hpp"
#include "ztquant/bar.hpp"
#include "ztquant/record.hpp"

namespace corvanta::mod::stock {

// The bar field names, in the order of a NaN bar's data.
inline constexpr std::array<std::string_view, 16> NAMES{
    "open",          "close",        "low",         "high",          "settle",        "high_limit",
    "low_limit",     "volume",       "turnover",    "discount_rate", "acc_net_value", "unit_net_value",
    "open_interest", "basis_spread", "prev_settle", "datetime"};

// The data of every NaN bar: each of NAMES to NaN. Shared, never written.
extern const std::shared_ptr<const ztquant::Record> NANDict;

class BarObject final : public ztquant::AbstractBar, public std::enable_shared_from_this<BarObject> {
 public:
  // A stored field of the bar, read by its name.
  using Item = std::variant<host::Value, std::optional<ztquant::BarTime>, model::InstrumentPtr,
                            std::shared_ptr<const ztquant::Record>>;

  // The index of each stock-index future's underlying symbol.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> INDEX_MAP{
      {{"IF", "000300.XSHG"}, {"IH", "000016.XSHG"}, {"IC", "000905.XSHG"}}};

  // `instrument` is never null. Null data stands for NANDict. `dt`, when given, is what
  // datetime returns.
  BarObject(model::InstrumentPtr instrument, std::shared_ptr<const ztquant::Record> data,
            std::optional<ztquant::BarTime> dt = std::nullopt);
  // A bar holding its record in place: one allocation for the bar and its data. As above,
  // `instrument` is never null.
  BarObject(model::InstrumentPtr instrument, ztquant::Record data, std::optional<ztquant::BarTime> dt = std::nullopt);

  const ztquant::Record& data() const override { return shared_data_ ? *shared_data_ : *own_data_; }
  // Makes this bar the one of another row of the table its record reads (see
  // Record::move_to_row) at time `dt`, as a new bar of that row would be: what it has
  // asked and kept for its old day is dropped. Only for a bar that nothing else holds
  // and that was never handed out.
  void move_to_row(const double* first, ztquant::BarTime dt);
  // Whether a hold on the bar has been handed out (by the bar map's lookup, its "_data"
  // or its daily_bar): a holder may keep a weak pointer, which no count of holders shows,
  // so such a bar keeps its row for good.
  bool handed_out() const { return handed_out_; }
  void hand_out() const { handed_out_ = true; }
  // The bar itself in a daily run (lent without ownership when no shared pointer holds
  // it); else the data proxy's daily bar, asked at each read.
  ztquant::BarPtr daily_bar() const override;
  std::optional<double> open() const override { return stored_number(ztquant::Field::open); }
  std::optional<double> close() const override { return stored_number(ztquant::Field::close); }
  std::optional<double> low() const override { return stored_number(ztquant::Field::low); }
  std::optional<double> high() const override { return stored_number(ztquant::Field::high); }
  // NaN when zero; a bar without the field takes the daily bar's.
  std::optional<double> high_limit() const override { return limit_price(ztquant::Field::high_limit); }
  std::optional<double> low_limit() const override { return limit_price(ztquant::Field::low_limit); }
  // The stored value, else the data proxy's, asked once while it answers.
  std::optional<double> prev_close() const override { return number_or_none(prev_close_value()); }
  ztquant::BAR_STATUS bar_status() const override;
  std::optional<double> last() const override;
  std::optional<double> volume() const override { return stored_number(ztquant::Field::volume); }
  std::optional<double> turnover() const override { return stored_number(ztquant::Field::turnover); }
  std::optional<double> discount_rate() const override { return stored_number(ztquant::Field::discount_rate); }
  std::optional<double> acc_net_value() const override { return stored_number(ztquant::Field::acc_net_value); }
  std::optional<double> unit_net_value() const override { return stored_number(ztquant::Field::unit_net_value); }
  // The stored value; for a future in paper trading, else its close less its index's
  // one-minute close (NaN for other varieties), computed once.
  std::optional<double> basis_spread() const override;
  std::optional<double> settle() const override { return stored_number(ztquant::Field::settle); }
  std::optional<double> prev_settle() const override { return number_or_none(prev_settle_value()); }
  std::optional<double> open_interest() const override { return stored_number(ztquant::Field::open_interest); }
  std::optional<ztquant::BarTime> datetime() const override;
  const model::InstrumentPtr& instrument() const { return instrument_; }
  std::string symbol() const override { return instrument_->order_book_id(); }
  std::string symbol_alias() const override { return instrument_->attribute("symbol").as_str(); }
  bool is_trading() const override;
  host::Value avg_price() const override;
  bool is_st() const override;
  bool is_paused() const override;
  // "day" and "minute" stand for "1d" and "1m".
  double mavg(int64_t intervals, const std::string& frequency = "1d") const override;
  host::Value vwap(int64_t intervals, const std::string& frequency = "1d") const override;
  std::string repr() const override;
  // Item lookup (`__getitem__`): the stored field named `key` ("_data", "_instrument",
  // "_dt", ...); fails with a KeyError for any other name, property names included.
  Item stored_field(std::string_view key) const;

 private:
  // None stays none; a number reads as a float.
  static std::optional<double> number_or_none(const host::Value& value) {
    if (value.is_none()) return std::nullopt;
    return value.to_double();
  }
  std::optional<double> stored_number(ztquant::Field field) const { return data().number_at(field); }
  // The limit as the host holds it, before any conversion.
  host::Value limit(ztquant::Field field) const;
  // The high or low limit of a bar that holds none: zero in a daily run, else its day's
  // daily bar's, zero without a daily bar.
  host::Value daily_limit(ztquant::Field field) const;
  // The limit as a price: NaN for a limit of zero, which stands for none.
  std::optional<double> limit_price(ztquant::Field field) const;
  host::Value prev_close_value() const;
  host::Value prev_settle_value() const;
  host::Timestamp window_end(const std::string& frequency) const;
  model::INSTRUMENT_TYPE kind_of_symbol() const;
  // The plain text of a data field's property, for the text form.
  std::string property_text(std::string_view name) const;

  // A run moves the bar of every instrument it trades to a new row at every bar and
  // reads it: what the move and the reads touch comes first, in as few cache lines as
  // the fields allow; the fields after the record's numbers are seldom read.
  // The data: shared with others (NANDict among them), or, when null, held in place.
  std::shared_ptr<const ztquant::Record> shared_data_;
  // Whether the instrument trades in a futures account, asked by is_paused of every bar a
  // strategy looks at: kept here, so that the question reads the bar alone.
  bool in_future_account_;
  mutable bool handed_out_ = false;
  // Asked once and kept for the bar's life, which can span the later events of its day
  // when a route gives the same bar again: the previous close and settlement depend on
  // the trading day alone.
  mutable std::optional<double> prev_close_;
  mutable std::optional<double> prev_settlement_;
  mutable std::optional<double> basis_spread_;
  std::optional<ztquant::BarTime> dt_;
  std::optional<ztquant::Record> own_data_;
  model::InstrumentPtr instrument_;
  // The limits of a day's daily bar, read for a bar of another frequency, which an order
  // reads, not a move: the daily bar is the same at every time of its day, so they stay
  // while the run's day does, whatever row the bar moves to.
  struct DailyLimits {
    int64_t day;
    host::Value high;
    host::Value low;
  };
  mutable std::optional<DailyLimits> daily_limits_;
};

class BarMap;

// A sequence over the run's universe that reads the universe when iteration begins and
// makes each element when it is reached.
template <class Element>
class UniverseSequence {
 public:
  using Make = Element (*)(const BarMap&, const std::string&);

  class iterator {
   public:
    using value_type = Element;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    iterator(const BarMap* map, Make make, std::shared_ptr<const std::vector<std::string>> ids)
        : map_(map), make_(make), ids_(std::move(ids)) {}
    Element operator*() const { return make_(*map_, (*ids_)[index_]); }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    void operator++(int) { ++index_; }
    bool operator==(std::default_sentinel_t) const { return index_ >= ids_->size(); }

   private:
    const BarMap* map_ = nullptr;
    Make make_ = nullptr;
    std::shared_ptr<const std::vector<std::string>> ids_;
    size_t index_ = 0;
  };

  UniverseSequence(const BarMap& map, Make make) : map_(&map), make_(make) {}
  iterator begin() const;
  std::default_sentinel_t end() const { return {}; }

 private:
  const BarMap* map_;
  Make make_;
};

class BarMap : public ztquant::BarMap {
 public:
  using Item = std::pair<std::string, ztquant::BarPtr>;

  // `data_proxy` is the run's and outlives the map.
  BarMap(const data::DataProxy& data_proxy, std::string frequency);

  // Moves the time and empties the cache, even for the time the map already holds.
  void update_dt(std::optional<ztquant::BarTime> dt) override;
  const std::optional<ztquant::BarTime>& dt() const override { return dt_; }

  // The bar of an order_book_id or symbol at the current time: one shared bar per
  // instrument until the time moves (and after, when the proxy's route finds the same
  // stored bar again), or a new NaN bar while the instrument has none.
  // Fails with a ValueError for an unknown instrument and a KeyError when the bar cannot
  // be loaded, both marked as the user's.
  ztquant::BarPtr operator[](std::string_view key) const override;
  ztquant::BarPtr operator[](const std::string& key) const { return (*this)[std::string_view(key)]; }
  ztquant::BarPtr operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  // As above; a key that is no text fails with the user's ValueError.
  ztquant::BarPtr operator[](const host::Value& key) const;
  // A number is no text: refused as above (`bar_dict[0]`).
  template <class Number>
  requires std::is_arithmetic_v<Number> ztquant::BarPtr operator[](Number key) const {
    return (*this)[host::Value(key)];
  }
  // The lookup above without reference counting for a bar already cached.
  ztquant::BarRef borrow(std::string_view key) const override;

  UniverseSequence<std::string> keys() const;
  UniverseSequence<ztquant::BarPtr> values() const;
  UniverseSequence<Item> items() const;
  // Whether `order_book_id` is in the run's universe; symbols are not.
  bool contains(const std::string& order_book_id) const;
  // The size of the run's universe.
  size_t size() const;
  // "BarMap(a, b)", the first ten entries of the universe and " ..." after more.
  std::string repr() const;

  // The run's universe as it stands now.
  static std::shared_ptr<const std::vector<std::string>> universe();

 private:
  // One instrument as the map knows it across times: the route the proxy gave to its
  // bars, its bar at the time it was last loaded and the times at which the route gives
  // that bar again.
  // `bindings` counts the instruments the slot has held.
  // A run looks up every instrument it trades at every bar: what a lookup of a kept
  // instrument reads, its bar moved on or not, lies in the slot's first cache line.
  struct alignas(64) Slot {
    uint32_t bindings = 0;
    uint64_t loaded_at = 0;
    data::BarSpan span;
    ztquant::BarPtr bar;
    std::shared_ptr<const data::BarRoute> route;
    model::InstrumentPtr instrument;
  };
  // A key text asked before: its instrument's slot, the time it was last resolved, the
  // proxy's instrument list the key was asked in (0 when it cannot be kept), the slot's
  // binding to the instrument the proxy gave, and whether the key is that instrument's
  // code rather than a symbol of it. Small enough that a key's entry in the map of keys
  // fills one cache line with its text.
  struct Key {
    uint64_t resolved_at;
    uint32_t slot;
    uint32_t listed_in;
    uint32_t binding;
    bool is_code = true;
  };
  static_assert(sizeof(Key) <= 24, "a key's entry and its text fill one cache line");

  // A key not resolved yet at this time: the instrument, then its bar. `known` is the
  // key's entry from an earlier time, if any. The slot's bar, or null with `nan` set to
  // a new NaN bar, which no slot keeps.
  const ztquant::BarPtr* load(std::string_view key, Key* known, ztquant::BarPtr& nan) const;
  // Makes the slot's bar the instrument's bar at this time, read through its route or
  // asked of the proxy; false, leaving the slot's bar, when there is none. Fails as a
  // lookup does when the proxy fails.
  bool read_bar(size_t slot_index, const model::InstrumentPtr& instrument, std::string_view key) const;
  // The slot of a canonical order_book_id, made when it has none.
  size_t slot_of(const std::string& order_book_id) const;
  // `bar`, marked as handed out (BarObject::hand_out) when it is a BarObject.
  static const ztquant::BarPtr& handed_out(const ztquant::BarPtr& bar);
  // Sets the key's entry (`known`, or a new one) to `resolved`.
  void resolve(std::string_view key, Key* known, Key resolved) const;
  // The proxy's instrument list at this time, numbered by the map (0 when the proxy names
  // none). Asked once per time: a list the proxy renews within a time is taken up at the
  // next.
  uint32_t instrument_list() const;
  // The instrument a key resolved to, kept while the proxy answers from the same list
  // (`list`, this time's); null when the proxy must be asked.
  const model::InstrumentPtr* kept_instrument(const Key* known, uint32_t list) const;
  // The bar of a key whose instrument is kept, when its slot holds this time's answer
  // already or a bar whose span covers this time; the key is then resolved. Null when
  // the bar must be read.
  const ztquant::BarPtr* kept_bar(Key& known) const;

  const data::DataProxy& data_proxy_;
  std::string frequency_;
  std::optional<ztquant::BarTime> dt_;
  // Counts the times the map has been moved to; a slot or key marked with the current
  // count holds this time's answer (`_cache`), any other is stale.
  uint64_t time_count_ = 1;
  // A slot per canonical order_book_id, which its symbols share, and the key texts asked
  // (codes and symbols), each pointing at the slot it last resolved to.
  mutable std::vector<Slot> slots_;
  mutable host::TextMap<size_t> slot_by_code_;
  mutable host::TextMap<Key> keys_;
  // The proxy's instrument list as last asked, held so that a new list can never take its
  // address; its number; and the time it was asked at.
  mutable std::shared_ptr<const void> list_stamp_;
  mutable uint32_t list_number_ = 0;
  mutable uint32_t lists_seen_ = 0;
  mutable uint64_t listed_at_ = 0;
};

template <class Element>
typename UniverseSequence<Element>::iterator UniverseSequence<Element>::begin() const {
  return iterator(map_, make_, BarMap::universe());
}

}  // namespace corvanta::mod::stock
