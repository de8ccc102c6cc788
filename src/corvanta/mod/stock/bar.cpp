#include "corvanta/mod/stock/bar.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "corvanta/mod/stock/utils/i18n.hpp"
#include "host/error.hpp"
#include "host/numeric.hpp"
#include "host/pyformat.hpp"
#include "host/text.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/exception.hpp"
#include "ztquant/execution_context.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::mod::stock {
namespace {

using ztquant::Field;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr std::array<std::string_view, 12> kShowFields{"symbol",     "open",      "close",      "volume",
                                                       "turnover",   "datetime",  "high_limit", "low_limit",
                                                       "prev_close", "avg_price", "is_st",      "is_paused"};

std::shared_ptr<const ztquant::Record> make_nan_dict() {
  std::vector<std::string> names(NAMES.begin(), NAMES.end());
  std::vector<host::Value> values(NAMES.size(), host::Value(kNaN));
  return std::make_shared<const ztquant::Record>(std::make_shared<ztquant::RecordSchema>(std::move(names)),
                                                 std::move(values));
}

bool is_paper_trading(const ztquant::Environment& env) {
  return ztquant::run_type_from_text(env.config().at("base").at("run_type").as_str()) ==
         ztquant::RUN_TYPE::PAPER_TRADING;
}

// Whether the host runtime's int() of a flag, toward zero, is 1. A float is truncated
// as a float: casting a large one to an integer type would be undefined.
bool flag_is_one(double number) {
  if (!std::isfinite(number)) throw host::float_to_int_error(number);
  return std::trunc(number) == 1;
}

bool flag_is_one(const host::Value& flag) {
  if (flag.is_float()) return flag_is_one(flag.as_float());
  return flag.is_bool() ? flag.as_bool() : flag.as_int() == 1;
}

// The host refuses to order None against a number.
void require_ordered(const std::optional<double>& lhs, std::string_view op, const std::optional<double>& rhs) {
  if (lhs && rhs) return;
  throw host::TypeError("'{}' not supported between instances of '{}' and '{}'", op, lhs ? "float" : "NoneType",
                        rhs ? "float" : "NoneType");
}

std::string normalised_frequency(const std::string& frequency) {
  if (frequency == "day") return "1d";
  if (frequency == "minute") return "1m";
  return frequency;
}

std::string bool_text(bool flag) { return flag ? "True" : "False"; }

std::string joined_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string text;
  for (const auto& [name, value] : pairs) {
    if (!text.empty()) text += ", ";
    text += name + ": " + value;
  }
  return text;
}

[[noreturn]] void raise_user_error(const host::Error& error) { throw ztquant::patch_user_exc(error); }

}  // namespace

const std::shared_ptr<const ztquant::Record> NANDict = make_nan_dict();

BarObject::BarObject(model::InstrumentPtr instrument, std::shared_ptr<const ztquant::Record> data,
                     std::optional<ztquant::BarTime> dt)
    : shared_data_(data ? std::move(data) : NANDict),
      in_future_account_(model::in_future_account(instrument->enum_type())),
      dt_(std::move(dt)),
      instrument_(std::move(instrument)) {}

BarObject::BarObject(model::InstrumentPtr instrument, ztquant::Record data, std::optional<ztquant::BarTime> dt)
    : in_future_account_(model::in_future_account(instrument->enum_type())),
      dt_(std::move(dt)),
      own_data_(std::move(data)),
      instrument_(std::move(instrument)) {}

void BarObject::move_to_row(const double* first, ztquant::BarTime dt) {
  if (shared_data_) throw host::ValueError("only a bar that holds its record moves rows");
  own_data_->move_to_row(first);
  dt_ = std::move(dt);
  prev_close_.reset();
  prev_settlement_.reset();
  basis_spread_.reset();
}

ztquant::BarPtr BarObject::daily_bar() const {
  auto& env = ztquant::Environment::get_instance();
  if (env.frequency() == "1d") {
    if (ztquant::BarPtr held = weak_from_this().lock()) {
      hand_out();
      return held;
    }
    return ztquant::BarPtr(ztquant::BarPtr(), this);
  }
  return data::data_proxy_of(env).get_bar(instrument_->order_book_id(), ztquant::BarTime(env.calendar_dt), "1d");
}

host::Value BarObject::limit(Field field) const {
  std::optional<host::Value> stored = data().find(field);
  const host::Value value = stored ? std::move(*stored) : daily_limit(field);
  return value == host::Value(0) ? host::Value(kNaN) : value;
}

host::Value BarObject::daily_limit(Field field) const {
  auto& env = ztquant::Environment::get_instance();
  // A daily bar without the field has no limit.
  if (env.frequency() == "1d") return host::Value(0);
  const int64_t day = env.calendar_dt.floor_day().ns();
  if (daily_limits_ && daily_limits_->day == day) {
    return field == Field::high_limit ? daily_limits_->high : daily_limits_->low;
  }
  ztquant::BarPtr daily =
      data::data_proxy_of(env).get_bar(instrument_->order_book_id(), ztquant::BarTime(env.calendar_dt), "1d");
  // Without a daily bar the limit is unknown, as for a daily bar without the field.
  if (!daily) return host::Value(0);
  DailyLimits limits{day, daily->data().get(Field::high_limit, 0), daily->data().get(Field::low_limit, 0)};
  host::Value value = field == Field::high_limit ? limits.high : limits.low;
  // Limits not known yet, as a bar still forming may lack them, are asked again.
  if (limits.high != host::Value(0) && limits.low != host::Value(0)) daily_limits_ = std::move(limits);
  return value;
}

std::optional<double> BarObject::limit_price(Field field) const {
  // A float stored in the bar, as every store's bars hold, answers without a host value:
  // an order reads a limit at every match.
  if (const std::optional<double> stored = data().float_at(field)) return *stored == 0 ? kNaN : *stored;
  return number_or_none(limit(field));
}

host::Value BarObject::prev_close_value() const {
  if (std::optional<host::Value> stored = data().find(Field::prev_close)) return *stored;
  if (!prev_close_) {
    auto& env = ztquant::Environment::get_instance();
    prev_close_ =
        data::data_proxy_of(env).get_prev_close(instrument_->order_book_id(), env.calendar_dt, env.frequency());
  }
  return prev_close_ ? host::Value(*prev_close_) : host::Value();
}

host::Value BarObject::prev_settle_value() const {
  if (std::optional<host::Value> stored = data().find(Field::prev_settle)) return *stored;
  if (!prev_settlement_) {
    auto& env = ztquant::Environment::get_instance();
    prev_settlement_ = data::data_proxy_of(env).get_prev_settlement(instrument_->order_book_id(), env.calendar_dt);
  }
  return prev_settlement_ ? host::Value(*prev_settlement_) : host::Value();
}

ztquant::BAR_STATUS BarObject::bar_status() const {
  if (is_st()) return ztquant::BAR_STATUS::ERROR;
  std::optional<double> up = high_limit();
  if (!up) throw host::TypeError("must be real number, not NoneType");
  if (std::isnan(*up)) return ztquant::BAR_STATUS::ERROR;
  std::optional<double> price = close();
  up = high_limit();
  require_ordered(price, ">=", up);
  if (*price >= *up) return ztquant::BAR_STATUS::LIMIT_UP;
  price = close();
  std::optional<double> down = low_limit();
  require_ordered(price, "<=", down);
  if (*price <= *down) return ztquant::BAR_STATUS::LIMIT_DOWN;
  return ztquant::BAR_STATUS::NORMAL;
}

std::optional<double> BarObject::last() const {
  if (model::in_option_account(instrument_->enum_type())) return open();
  return ztquant::Environment::get_instance().frequency() == "1d" ? open() : close();
}

std::optional<double> BarObject::basis_spread() const {
  if (std::optional<host::Value> stored = data().find(Field::basis_spread)) return number_or_none(*stored);
  if (instrument_->type() != "futures" || !is_paper_trading(ztquant::Environment::get_instance())) {
    data().throw_missing("basis_spread");
  }
  if (basis_spread_) return *basis_spread_;
  const std::string& underlying = instrument_->attribute("underlying_symbol").as_str();
  for (const auto& [symbol, index] : INDEX_MAP) {
    if (symbol != underlying) continue;
    ztquant::BarPtr index_bar = data::current_data_proxy().get_bar(std::string(index), std::nullopt, "1m");
    // Without the index bar the basis is unknown; it is asked again at the next read.
    if (!index_bar) return kNaN;
    std::optional<double> own_close = close();
    std::optional<double> index_close = index_bar->close();
    if (!own_close || !index_close) {
      throw host::TypeError("unsupported operand type(s) for -: '{}' and '{}'", own_close ? "float" : "NoneType",
                            index_close ? "float" : "NoneType");
    }
    basis_spread_ = *own_close - *index_close;
    return *basis_spread_;
  }
  basis_spread_ = kNaN;
  return *basis_spread_;
}

std::optional<ztquant::BarTime> BarObject::datetime() const {
  if (dt_) return *dt_;
  bool option_daily =
      model::in_option_account(instrument_->enum_type()) && ztquant::Environment::get_instance().frequency() == "1d";
  std::optional<host::Timestamp> time = ztquant::to_datetime(data().at(option_daily ? Field::date : Field::trade_date));
  if (!time) return std::nullopt;
  return ztquant::BarTime(*time);
}

bool BarObject::is_trading() const {
  std::optional<double> bar_volume = volume();
  if (!bar_volume) throw host::TypeError("'>' not supported between instances of 'NoneType' and 'int'");
  return *bar_volume > 0;
}

host::Value BarObject::avg_price() const {
  std::optional<double> bar_volume = volume();
  if (bar_volume == 0.0) return host::Value(0);
  std::optional<double> bar_turnover = turnover();
  if (!bar_turnover) throw host::TypeError("float() argument must be a string or a real number, not 'NoneType'");
  if (!bar_volume) throw host::TypeError("unsupported operand type(s) for /: 'float' and 'NoneType'");
  return host::Value(*bar_turnover / *bar_volume);
}

bool BarObject::is_st() const {
  auto& env = ztquant::Environment::get_instance();
  if (in_future_account_) return false;
  if (env.frequency() != "1m") return flag_is_one(data().get(Field::is_st, 0));
  std::optional<host::Value> trade_date = data().find(Field::trade_date);
  // A bar without a trade time (a NaN bar, or one whose time is NaT) has no date to ask
  // about: not flagged.
  std::optional<host::Timestamp> trade_time = trade_date ? ztquant::to_datetime(*trade_date) : std::nullopt;
  if (!trade_time) return false;
  host::Value flag = data::data_proxy_of(env).data_source().is_st(instrument_->order_book_id(), *trade_time);
  return flag == host::Value(1);
}

bool BarObject::is_paused() const {
  if (in_future_account_) return false;
  // Asked of every bar a strategy looks at: a bar without the flag is not paused.
  const ztquant::Record& record = data();
  if (record.schema().position(Field::is_paused) < 0) return false;
  // A stored bar's flag is a float, read without making a value of it.
  if (record.holds_numbers()) return flag_is_one(*record.number_at(Field::is_paused));
  return flag_is_one(record.at(Field::is_paused));
}

host::Timestamp BarObject::window_end(const std::string& frequency) const {
  auto& env = ztquant::Environment::get_instance();
  if ((env.frequency() == "1m" && frequency == "1d") ||
      ztquant::ExecutionContext::phase() == ztquant::EXECUTION_PHASE::BEFORE_TRADING) {
    return data::data_proxy_of(env).get_previous_trading_date(env.calendar_dt.floor_day());
  }
  return env.calendar_dt;
}

double BarObject::mavg(int64_t intervals, const std::string& frequency) const {
  std::string normalised = normalised_frequency(frequency);
  host::Timestamp end = window_end(normalised);
  const std::vector<double> closes =
      data::current_data_proxy().fast_history(instrument_->order_book_id(), intervals, normalised, "close", end);
  if (closes.empty()) return kNaN;
  return host::pairwise_sum(closes) / static_cast<double>(closes.size());
}

host::Value BarObject::vwap(int64_t intervals, const std::string& frequency) const {
  std::string normalised = normalised_frequency(frequency);
  host::Timestamp end = window_end(normalised);
  auto columns = data::current_data_proxy().fast_history(instrument_->order_book_id(), intervals, normalised,
                                                         std::vector<std::string>{"close", "volume"}, end);
  const std::vector<double>& closes = columns.at(0);
  const std::vector<double>& volumes = columns.at(1);
  if (closes.size() != volumes.size()) throw host::ValueError("the close and volume histories differ in length");
  double volume_sum = host::pairwise_sum(volumes);
  if (volume_sum == 0) return host::Value(0);
  double weighted = std::inner_product(closes.begin(), closes.end(), volumes.begin(), 0.0);
  return host::Value(weighted / volume_sum);
}

model::INSTRUMENT_TYPE BarObject::kind_of_symbol() const {
  model::InstrumentPtr instrument = data::current_data_proxy().instruments(instrument_->order_book_id());
  if (!instrument) throw host::no_attribute("NoneType", "enum_type");
  return instrument->enum_type();
}

std::string BarObject::property_text(std::string_view name) const {
  if (name == "symbol") return symbol();
  if (name == "datetime") {
    std::optional<ztquant::BarTime> time = datetime();
    return time ? time->py_str() : std::string(ztquant::kNotATimeText);
  }
  if (name == "high_limit") return limit(Field::high_limit).py_str();
  if (name == "low_limit") return limit(Field::low_limit).py_str();
  if (name == "prev_close") return prev_close_value().py_str();
  if (name == "avg_price") return avg_price().py_str();
  if (name == "is_st") return bool_text(is_st());
  if (name == "is_paused") return bool_text(is_paused());
  // open, close, volume and turnover read their stored values as they are.
  return data().at(name).py_str();
}

std::string BarObject::repr() const {
  std::optional<ztquant::BarTime> time = datetime();
  std::vector<std::pair<std::string, std::string>> base{
      {"symbol", host::py_repr_str(symbol())},
      {"datetime", time ? time->py_repr() : std::string(ztquant::kNotATimeText)},
      {"high_limit", limit(Field::high_limit).py_repr()},
      {"low_limit", limit(Field::low_limit).py_repr()},
      {"prev_close", prev_close_value().py_repr()},
      {"avg_price", avg_price().py_repr()},
  };
  if (ztquant::Environment::get_instance().frequency() == "1d" && model::in_future_account(kind_of_symbol())) {
    base.emplace_back("settle", data().at(Field::settle).py_repr());
    base.emplace_back("prev_settle", prev_settle_value().py_repr());
  }
  if (model::INST_TYPE_IN_STOCK_ACCOUNT.contains(kind_of_symbol())) {
    base.emplace_back("is_st", bool_text(is_st()));
    base.emplace_back("is_paused", bool_text(is_paused()));
  }
  if (is_st()) {
    base.emplace_back("error", host::py_repr_str("DATA UNAVAILABLE"));
    return "Bar(" + joined_pairs(base) + " NaN BAR)";
  }
  for (const std::string& name : data().schema().names()) {
    if (std::find(kShowFields.begin(), kShowFields.end(), name) != kShowFields.end()) {
      base.emplace_back(name, property_text(name));
    }
  }
  return "Bar(" + joined_pairs(base) + ")";
}

BarObject::Item BarObject::stored_field(std::string_view key) const {
  auto cached = [](const std::optional<double>& cache) { return cache ? host::Value(*cache) : host::Value(); };
  if (key == "_dt") return dt_;
  if (key == "_data") {
    if (shared_data_) return shared_data_;
    // The record lives inside the bar: handed out, it keeps the bar alive.
    if (std::shared_ptr<const BarObject> self = weak_from_this().lock()) {
      hand_out();
      return std::shared_ptr<const ztquant::Record>(self, &*own_data_);
    }
    return std::make_shared<const ztquant::Record>(*own_data_);
  }
  if (key == "_prev_close") return cached(prev_close_);
  if (key == "_prev_settlement") return cached(prev_settlement_);
  if (key == "_basis_spread") return cached(basis_spread_);
  if (key == "_limit_up" || key == "_limit_down" || key == "_BarObject__internal_limit_up" ||
      key == "_BarObject__internal_limit_down") {
    return host::Value();
  }
  if (key == "_instrument") return instrument_;
  throw host::KeyError(host::py_repr_str(key));
}

BarMap::BarMap(const data::DataProxy& data_proxy, std::string frequency)
    : data_proxy_(data_proxy), frequency_(std::move(frequency)) {}

const ztquant::BarPtr& BarMap::handed_out(const ztquant::BarPtr& bar) {
  if (const auto* object = dynamic_cast<const BarObject*>(bar.get())) object->hand_out();
  return bar;
}

void BarMap::update_dt(std::optional<ztquant::BarTime> dt) {
  dt_ = std::move(dt);
  // The bars of the last time stay in their slots, no longer answered from, so that a
  // route can give one again when the new time names the same stored bar.
  ++time_count_;
}

size_t BarMap::slot_of(const std::string& order_book_id) const {
  if (const size_t* known = slot_by_code_.find(order_book_id)) return *known;
  slots_.emplace_back();
  return slot_by_code_.insert(order_book_id, slots_.size() - 1);
}

bool BarMap::read_bar(size_t slot_index, const model::InstrumentPtr& instrument, std::string_view key) const {
  try {
    // The slot's span is the route's word on the bar it gave; whatever comes next is not.
    Slot& slot = slots_[slot_index];
    slot.span = {};
    // The proxy's bar, when it has one, in place of the slot's.
    auto asked = [&] {
      ztquant::BarPtr bar = data_proxy_.instrument_bar(instrument, dt_, frequency_);
      if (!bar) return false;
      slot.bar = std::move(bar);
      return true;
    };
    // Without a time there is no bar to route to: the proxy answers as it always has.
    if (!dt_) return asked();
    // The route holds while the proxy names the same instrument, which it does unless
    // it has read its instruments anew. A kept instrument is the slot's own.
    if (&instrument != &slot.instrument && slot.instrument != instrument) {
      std::shared_ptr<const data::BarRoute> route = data_proxy_.bar_route(instrument, frequency_);
      slot.route = std::move(route);
      slot.instrument = instrument;
      ++slot.bindings;
    }
    if (slot.route == nullptr) return asked();
    // The slot's bar moves to this time in place: the day's bar of a run is one bar.
    std::optional<data::BarSpan> span = slot.route->move_to(dt_, slot.bar);
    if (!span) return false;
    slot.span = *span;
    return true;
  } catch (const std::exception& error) {
    ztquant::system_log().exception(error);
    std::string message = host::py_format(utils::gettext("id_or_symbols {} does not exist"), {std::string(key)});
    // A KeyError's text is the quoted message, as the host runtime shows it.
    raise_user_error(host::KeyError(host::py_repr_str(message)));
  }
}

uint32_t BarMap::instrument_list() const {
  if (listed_at_ != time_count_) {
    std::shared_ptr<const void> stamp = data_proxy_.instruments_stamp();
    if (!stamp) {
      list_number_ = 0;
    } else if (stamp != list_stamp_) {
      list_number_ = ++lists_seen_;
    }
    list_stamp_ = std::move(stamp);
    listed_at_ = time_count_;
  }
  return list_number_;
}

const model::InstrumentPtr* BarMap::kept_instrument(const Key* known, uint32_t list) const {
  if (known == nullptr || known->listed_in == 0 || known->listed_in != list) return nullptr;
  const Slot& slot = slots_[known->slot];
  // The slot may have passed to another instrument of the code since.
  if (slot.bindings != known->binding) return nullptr;
  return &slot.instrument;
}

const ztquant::BarPtr* BarMap::kept_bar(Key& known) const {
  // A symbol also resolves the entry of the code it names, which load does.
  if (!known.is_code) return nullptr;
  Slot& slot = slots_[known.slot];
  if (slot.loaded_at != time_count_) {
    if (!dt_ || !slot.bar || !slot.span.holds(dt_->timestamp().ns())) return nullptr;
    slot.loaded_at = time_count_;
  }
  // What load would leave.
  known.resolved_at = time_count_;
  return &slot.bar;
}

const ztquant::BarPtr* BarMap::load(std::string_view key, Key* known, ztquant::BarPtr& nan) const {
  // The proxy is asked for the key's instrument unless its list is the one the key was
  // resolved from: then the answer would be the same.
  // A kept instrument is its slot's, which stays in place: a key with one names that slot.
  const uint32_t list = instrument_list();
  const model::InstrumentPtr* kept = kept_instrument(known, list);
  // Most lookups at a new time ask for a bar that the slot holds already: the later
  // events of a day, a day's other readers.
  if (kept != nullptr) {
    if (const ztquant::BarPtr* bar = kept_bar(*known)) return bar;
  }
  model::InstrumentPtr asked;
  if (kept == nullptr) asked = data_proxy_.instruments(std::string(key));
  const model::InstrumentPtr& instrument = kept != nullptr ? *kept : asked;
  // A kept instrument is its slot's, which holds one.
  if (kept == nullptr && !instrument) raise_user_error(host::ValueError("invalid order book id or symbol: {}", key));
  // A key names the slot it named before while the proxy gives the same instrument, as a
  // kept instrument, the slot's own, is.
  const bool same = kept != nullptr || (known != nullptr && slots_[known->slot].instrument == instrument);
  const size_t index = same ? known->slot : slot_of(instrument->order_book_id());
  // A symbol's code may have been asked at this time already.
  Slot& slot = slots_[index];
  if (slot.loaded_at != time_count_) {
    // Within the span of the slot's bar its route would give that bar again.
    const bool kept_bar =
        dt_ && slot.bar && (kept != nullptr || slot.instrument == instrument) && slot.span.holds(dt_->timestamp().ns());
    if (!kept_bar && !read_bar(index, instrument, key)) {
      nan = std::make_shared<const BarObject>(instrument, NANDict, dt_);
      return nullptr;
    }
    slot.loaded_at = time_count_;
  }
  // The key and the code it names both answer from the slot for the rest of this time.
  // Only a slot that holds the key's instrument can stand in for asking the proxy again,
  // and only for the key the proxy was asked for: the code a symbol names may be another
  // instrument's when asked itself, so it keeps what it was given for itself, if anything.
  const uint32_t listed_in = kept != nullptr || slot.instrument == instrument ? list : 0;
  // A kept instrument is the one the key was resolved to, and is its code or not as it was.
  const bool is_code = kept != nullptr ? known->is_code : host::same_short_text(key, instrument->order_book_id());
  const auto slot_number = static_cast<uint32_t>(index);
  resolve(key, known, Key{time_count_, slot_number, listed_in, slot.bindings, is_code});
  if (!is_code) {
    const std::string& order_book_id = instrument->order_book_id();
    Key* code = keys_.find(order_book_id);
    const bool own =
        code != nullptr && code->slot == index && code->listed_in == list && code->binding == slot.bindings;
    resolve(order_book_id, code,
            own ? Key{time_count_, slot_number, list, slot.bindings} : Key{time_count_, slot_number, 0, 0});
  }
  return &slot.bar;
}

void BarMap::resolve(std::string_view key, Key* known, Key resolved) const {
  if (known != nullptr) {
    *known = resolved;
  } else {
    keys_.insert(key, resolved);
  }
}

ztquant::BarPtr BarMap::operator[](std::string_view key) const {
  Key* known = keys_.find(key);
  if (known != nullptr && known->resolved_at == time_count_) return handed_out(slots_[known->slot].bar);
  ztquant::BarPtr nan;
  const ztquant::BarPtr* bar = load(key, known, nan);
  return bar != nullptr ? handed_out(*bar) : nan;
}

ztquant::BarRef BarMap::borrow(std::string_view key) const {
  Key* known = keys_.find(key);
  if (known != nullptr && known->resolved_at == time_count_) return ztquant::BarRef(*slots_[known->slot].bar);
  // A slot's bar is lent; a NaN bar, which nothing else holds, goes with the loan.
  ztquant::BarPtr nan;
  const ztquant::BarPtr* bar = load(key, known, nan);
  return bar != nullptr ? ztquant::BarRef(**bar) : ztquant::BarRef(std::move(nan));
}

ztquant::BarPtr BarMap::operator[](const host::Value& key) const {
  if (!key.is_str()) raise_user_error(host::ValueError("invalid key {} (use order_book_id please)", key.py_str()));
  return (*this)[std::string_view(key.as_str())];
}

std::shared_ptr<const std::vector<std::string>> BarMap::universe() {
  const auto& ids = ztquant::Environment::get_instance().get_universe();
  return std::make_shared<const std::vector<std::string>>(ids.begin(), ids.end());
}

UniverseSequence<std::string> BarMap::keys() const {
  return UniverseSequence<std::string>(*this, [](const BarMap&, const std::string& id) { return id; });
}

UniverseSequence<ztquant::BarPtr> BarMap::values() const {
  return UniverseSequence<ztquant::BarPtr>(*this, [](const BarMap& map, const std::string& id) { return map[id]; });
}

UniverseSequence<BarMap::Item> BarMap::items() const {
  return UniverseSequence<Item>(*this, [](const BarMap& map, const std::string& id) { return Item(id, map[id]); });
}

bool BarMap::contains(const std::string& order_book_id) const {
  return ztquant::Environment::get_instance().in_universe(order_book_id);
}

size_t BarMap::size() const { return ztquant::Environment::get_instance().get_universe().size(); }

std::string BarMap::repr() const {
  constexpr size_t kShown = 10;
  std::string text;
  size_t count = 0;
  for (const std::string& id : keys()) {
    if (count < kShown) text += (count == 0 ? "" : ", ") + id;
    ++count;
  }
  if (count > kShown) text += " ...";
  return "BarMap(" + text + ")";
}

}  // namespace corvanta::mod::stock
