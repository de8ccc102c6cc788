#include "corvanta/mod/stock/bar.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

#include "corvanta/mod/stock/utils/i18n.hpp"
#include "host/error.hpp"
#include "host/pyformat.hpp"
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

bool in_future_account(model::INSTRUMENT_TYPE kind) { return model::INST_TYPE_IN_FUTURE_ACCOUNT.contains(kind); }
bool in_option_account(model::INSTRUMENT_TYPE kind) { return model::INST_TYPE_IN_OPTION_ACCOUNT.contains(kind); }

// Whether the host runtime's int() of a flag, toward zero, is 1. A float is truncated
// as a float: casting a large one to an integer type would be undefined.
bool flag_is_one(const host::Value& flag) {
  if (flag.is_float()) {
    double number = flag.as_float();
    if (!std::isfinite(number)) {
      throw host::Error(host::ErrorKind::ValueError, std::string("cannot convert float ") +
                                                         (std::isnan(number) ? "NaN" : "infinity") + " to integer");
    }
    return std::trunc(number) == 1;
  }
  return flag.is_bool() ? flag.as_bool() : flag.as_int() == 1;
}

std::string normalised_frequency(const std::string& frequency) {
  if (frequency == "day") return "1d";
  if (frequency == "minute") return "1m";
  return frequency;
}

// A sum in the order of the host's numeric arrays: eight running sums over blocks of up
// to 128 values, halves of longer runs summed apart. A plain running sum can differ in
// the last digit, and a mean or weighted price shows it.
double pairwise_sum(const double* values, size_t count) {
  constexpr size_t kLanes = 8;
  constexpr size_t kBlock = 128;
  if (count < kLanes) {
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum += values[i];
    return sum;
  }
  if (count <= kBlock) {
    double lanes[kLanes];
    std::copy(values, values + kLanes, lanes);
    size_t i = kLanes;
    for (; i < count - count % kLanes; i += kLanes) {
      for (size_t lane = 0; lane < kLanes; ++lane) lanes[lane] += values[i + lane];
    }
    double sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    for (; i < count; ++i) sum += values[i];
    return sum;
  }
  size_t half = count / 2;
  half -= half % kLanes;
  return pairwise_sum(values, half) + pairwise_sum(values + half, count - half);
}

double pairwise_sum(const std::vector<double>& values) { return pairwise_sum(values.data(), values.size()); }

std::string bool_text(bool flag) { return flag ? "True" : "False"; }

std::string joined_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string text;
  for (const auto& [name, value] : pairs) {
    if (!text.empty()) text += ", ";
    text += name + ": " + value;
  }
  return text;
}

[[noreturn]] void raise_user_error(host::ErrorKind kind, const std::string& message) {
  throw ztquant::patch_user_exc(host::Error(kind, message));
}

}  // namespace

const std::shared_ptr<const ztquant::Record> NANDict = make_nan_dict();

BarObject::BarObject(model::InstrumentPtr instrument, std::shared_ptr<const ztquant::Record> data,
                     std::optional<ztquant::BarTime> dt)
    : _dt(std::move(dt)), _data(data ? std::move(data) : NANDict), _instrument(std::move(instrument)) {}

std::optional<double> BarObject::optional_number(const host::Value& value) {
  if (value.is_none()) return std::nullopt;
  return value.to_double();
}

ztquant::BarPtr BarObject::daily_bar() const {
  auto& env = ztquant::Environment::get_instance();
  if (env.frequency() == "1d") return shared_from_this();
  return data::data_proxy_of(env).get_bar(symbol(), ztquant::BarTime(env.calendar_dt), "1d");
}

host::Value BarObject::limit(Field field) const {
  host::Value value;
  if (const host::Value* stored = _data->find(field)) {
    value = *stored;
  } else {
    auto& env = ztquant::Environment::get_instance();
    const ztquant::AbstractBar* daily = this;
    ztquant::BarPtr fetched;
    if (env.frequency() != "1d") {
      fetched = data::data_proxy_of(env).get_bar(symbol(), ztquant::BarTime(env.calendar_dt), "1d");
      daily = fetched.get();
    }
    // Without a daily bar the limit is unknown, as for a daily bar without the field.
    value = daily ? daily->data().get(field, 0) : host::Value(0);
  }
  return value == host::Value(0) ? host::Value(kNaN) : value;
}

host::Value BarObject::prev_close_value() const {
  if (const host::Value* stored = _data->find(Field::prev_close)) return *stored;
  if (!_prev_close) {
    auto& env = ztquant::Environment::get_instance();
    _prev_close =
        data::data_proxy_of(env).get_prev_close(_instrument->order_book_id(), env.calendar_dt, env.frequency());
  }
  return _prev_close ? host::Value(*_prev_close) : host::Value();
}

host::Value BarObject::prev_settle_value() const {
  if (const host::Value* stored = _data->find(Field::prev_settle)) return *stored;
  if (!_prev_settlement) {
    auto& env = ztquant::Environment::get_instance();
    _prev_settlement = data::data_proxy_of(env).get_prev_settlement(_instrument->order_book_id(), env.calendar_dt);
  }
  return _prev_settlement ? host::Value(*_prev_settlement) : host::Value();
}

ztquant::BAR_STATUS BarObject::_bar_status() const {
  if (is_st() || std::isnan(high_limit())) return ztquant::BAR_STATUS::ERROR;
  if (close() >= high_limit()) return ztquant::BAR_STATUS::LIMIT_UP;
  if (close() <= low_limit()) return ztquant::BAR_STATUS::LIMIT_DOWN;
  return ztquant::BAR_STATUS::NORMAL;
}

double BarObject::last() const {
  if (in_option_account(_instrument->enum_type())) return open();
  return ztquant::Environment::get_instance().frequency() == "1d" ? open() : close();
}

double BarObject::basis_spread() const {
  if (const host::Value* stored = _data->find(Field::basis_spread)) return stored->to_double();
  if (_instrument->type() != "futures" || !is_paper_trading(ztquant::Environment::get_instance())) {
    _data->throw_missing("basis_spread");
  }
  if (_basis_spread) return *_basis_spread;
  const std::string& underlying = _instrument->attribute("underlying_symbol").as_str();
  for (const auto& [symbol, index] : INDEX_MAP) {
    if (symbol != underlying) continue;
    ztquant::BarPtr index_bar = data::current_data_proxy().get_bar(std::string(index), std::nullopt, "1m");
    // Without the index bar the basis is unknown; it is asked again at the next read.
    if (!index_bar) return kNaN;
    _basis_spread = close() - index_bar->close();
    return *_basis_spread;
  }
  _basis_spread = kNaN;
  return *_basis_spread;
}

ztquant::BarTime BarObject::datetime() const {
  if (_dt) return *_dt;
  bool option_daily =
      in_option_account(_instrument->enum_type()) && ztquant::Environment::get_instance().frequency() == "1d";
  return ztquant::to_datetime(_data->at(option_daily ? Field::date : Field::trade_date));
}

host::Value BarObject::avg_price() const {
  double bar_volume = volume();
  if (bar_volume == 0) return host::Value(0);
  return host::Value(turnover() / bar_volume);
}

bool BarObject::is_st() const {
  auto& env = ztquant::Environment::get_instance();
  if (in_future_account(_instrument->enum_type())) return false;
  if (env.frequency() != "1m") return flag_is_one(_data->get(Field::is_st, 0));
  const host::Value* trade_date = _data->find(Field::trade_date);
  // A bar without a trade time (a NaN bar) has no date to ask about: not flagged.
  if (trade_date == nullptr || (trade_date->is_float() && std::isnan(trade_date->as_float()))) return false;
  host::Value flag =
      data::data_proxy_of(env).data_source().is_st(_instrument->order_book_id(), ztquant::to_datetime(*trade_date));
  return flag == host::Value(1);
}

bool BarObject::is_paused() const {
  if (in_future_account(_instrument->enum_type())) return false;
  return flag_is_one(_data->get(Field::is_paused, 0));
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
  auto columns =
      data::current_data_proxy().fast_history(_instrument->order_book_id(), intervals, normalised, {"close"}, end);
  const std::vector<double>& closes = columns.at(0);
  if (closes.empty()) return kNaN;
  return pairwise_sum(closes) / static_cast<double>(closes.size());
}

host::Value BarObject::vwap(int64_t intervals, const std::string& frequency) const {
  std::string normalised = normalised_frequency(frequency);
  host::Timestamp end = window_end(normalised);
  auto columns = data::current_data_proxy().fast_history(_instrument->order_book_id(), intervals, normalised,
                                                         {"close", "volume"}, end);
  const std::vector<double>& closes = columns.at(0);
  const std::vector<double>& volumes = columns.at(1);
  if (closes.size() != volumes.size()) {
    throw host::Error(host::ErrorKind::ValueError, "the close and volume histories differ in length");
  }
  double volume_sum = pairwise_sum(volumes);
  if (volume_sum == 0) return host::Value(0);
  double weighted = std::inner_product(closes.begin(), closes.end(), volumes.begin(), 0.0);
  return host::Value(weighted / volume_sum);
}

model::INSTRUMENT_TYPE BarObject::kind_by_symbol() const {
  model::InstrumentPtr instrument = data::current_data_proxy().instruments(symbol());
  if (!instrument) {
    throw host::Error(host::ErrorKind::AttributeError, "'NoneType' object has no attribute 'enum_type'");
  }
  return instrument->enum_type();
}

std::string BarObject::property_text(std::string_view name) const {
  if (name == "symbol") return symbol();
  if (name == "datetime") return datetime().py_str();
  if (name == "high_limit") return limit(Field::high_limit).py_str();
  if (name == "low_limit") return limit(Field::low_limit).py_str();
  if (name == "prev_close") return prev_close_value().py_str();
  if (name == "avg_price") return avg_price().py_str();
  if (name == "is_st") return bool_text(is_st());
  if (name == "is_paused") return bool_text(is_paused());
  // open, close, volume and turnover read their stored values as they are.
  return _data->at(name).py_str();
}

std::string BarObject::repr() const {
  std::vector<std::pair<std::string, std::string>> base{
      {"symbol", host::py_repr_str(symbol())},
      {"datetime", datetime().py_repr()},
      {"high_limit", limit(Field::high_limit).py_repr()},
      {"low_limit", limit(Field::low_limit).py_repr()},
      {"prev_close", prev_close_value().py_repr()},
      {"avg_price", avg_price().py_repr()},
  };
  if (ztquant::Environment::get_instance().frequency() == "1d" && in_future_account(kind_by_symbol())) {
    base.emplace_back("settle", _data->at(Field::settle).py_repr());
    base.emplace_back("prev_settle", prev_settle_value().py_repr());
  }
  if (model::INST_TYPE_IN_STOCK_ACCOUNT.contains(kind_by_symbol())) {
    base.emplace_back("is_st", bool_text(is_st()));
    base.emplace_back("is_paused", bool_text(is_paused()));
  }
  if (is_st()) {
    base.emplace_back("error", host::py_repr_str("DATA UNAVAILABLE"));
    return "Bar(" + joined_pairs(base) + " NaN BAR)";
  }
  for (const std::string& name : _data->schema().names()) {
    if (std::find(kShowFields.begin(), kShowFields.end(), name) != kShowFields.end()) {
      base.emplace_back(name, property_text(name));
    }
  }
  return "Bar(" + joined_pairs(base) + ")";
}

BarObject::Item BarObject::operator[](std::string_view key) const {
  auto cached = [](const std::optional<double>& cache) { return cache ? host::Value(*cache) : host::Value(); };
  if (key == "_dt") return _dt;
  if (key == "_data") return _data;
  if (key == "_prev_close") return cached(_prev_close);
  if (key == "_prev_settlement") return cached(_prev_settlement);
  if (key == "_basis_spread") return cached(_basis_spread);
  if (key == "_limit_up" || key == "_limit_down" || key == "_BarObject__internal_limit_up" ||
      key == "_BarObject__internal_limit_down") {
    return host::Value();
  }
  if (key == "_instrument") return _instrument;
  throw host::Error(host::ErrorKind::KeyError, host::py_repr_str(key));
}

namespace {

// Codes are a dozen bytes or so: whole 8-byte words keep hashing and comparing free of
// library calls.
uint64_t word_at(std::string_view text, size_t at) {
  uint64_t word = 0;
  if (at + 8 <= text.size()) {
    std::memcpy(&word, text.data() + at, 8);
  } else {
    for (size_t i = at; i < text.size(); ++i) word |= uint64_t{static_cast<unsigned char>(text[i])} << (8 * (i - at));
  }
  return word;
}

}  // namespace

uint64_t BarCache::hash_of(std::string_view key) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  uint64_t hash = key.size() * kMultiplier;
  for (size_t at = 0; at < key.size(); at += 8) {
    hash = (hash ^ word_at(key, at)) * kMultiplier;
    hash ^= hash >> 29;
  }
  return hash;
}

size_t BarCache::probe(std::string_view key, uint64_t hash) const {
  size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (!slot.bar || (slot.hash == hash && slot.key == key)) return at;
  }
}

const ztquant::BarPtr* BarCache::find(std::string_view order_book_id) const {
  if (size_ == 0) return nullptr;
  const Slot& slot = slots_[probe(order_book_id, hash_of(order_book_id))];
  return slot.bar ? &slot.bar : nullptr;
}

void BarCache::insert(std::string_view order_book_id, ztquant::BarPtr bar) {
  // At most half full, so that probes stay short and always end at a free slot.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  uint64_t hash = hash_of(order_book_id);
  Slot& slot = slots_[probe(order_book_id, hash)];
  if (!slot.bar) ++size_;
  slot.hash = hash;
  slot.key.assign(order_book_id);
  slot.bar = std::move(bar);
}

void BarCache::clear() {
  if (size_ == 0) return;
  for (Slot& slot : slots_) slot.bar.reset();
  size_ = 0;
}

void BarCache::grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<size_t>(16, slots_.size() * 2)));
  size_ = 0;
  for (Slot& slot : old) {
    if (slot.bar) insert(slot.key, std::move(slot.bar));
  }
}

BarMap::BarMap(const data::DataProxy& data_proxy, std::string frequency)
    : _data_proxy(data_proxy), _frequency(std::move(frequency)) {}

void BarMap::update_dt(std::optional<ztquant::BarTime> dt) {
  _dt = std::move(dt);
  _cache.clear();
}

ztquant::BarPtr BarMap::operator[](const std::string& key_text) const {
  model::InstrumentPtr instrument = _data_proxy.instruments(key_text);
  if (!instrument) raise_user_error(host::ErrorKind::ValueError, "invalid order book id or symbol: " + key_text);
  const std::string& order_book_id = instrument->order_book_id();
  if (const ztquant::BarPtr* cached = _cache.find(order_book_id)) return *cached;
  ztquant::BarPtr bar;
  try {
    bar = _data_proxy.get_bar(order_book_id, _dt, _frequency);
  } catch (const std::exception& error) {
    ztquant::system_log().exception(error);
    std::string message = host::py_format(utils::gettext("id_or_symbols {} does not exist"), {key_text});
    // A KeyError's text is the quoted message, as the host runtime shows it.
    raise_user_error(host::ErrorKind::KeyError, host::py_repr_str(message));
  }
  if (!bar) return std::make_shared<const BarObject>(instrument, NANDict, _dt);
  _cache.insert(order_book_id, bar);
  return bar;
}

ztquant::BarPtr BarMap::operator[](const host::Value& key) const {
  if (!key.is_str())
    raise_user_error(host::ErrorKind::ValueError, "invalid key " + key.py_str() + " (use order_book_id please)");
  return (*this)[key.as_str()];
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
  return ztquant::Environment::get_instance().get_universe().contains(order_book_id);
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
