#include "ztquant/account.hpp"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "host/pyformat.hpp"
#include "ztquant/broker.hpp"
#include "ztquant/environment.hpp"

namespace ztquant {

namespace {

constexpr std::string_view kDateTimeTag = "__datetime__";
constexpr std::string_view kDateTimeForm = "%Y-%m-%d %H:%M:%S.%f";

// The amount of money `magnitude`, at least 0, in cents: its exact binary value rounded
// half to even, worked out in whole numbers. None from 2^53 on, and for no number.
std::optional<uint64_t> whole_cents(double magnitude) {
  if (!(magnitude < 0x1p53)) return std::nullopt;
  // magnitude = mantissa * 2^-shift, the mantissa below 2^53.
  const auto bits = std::bit_cast<uint64_t>(magnitude);
  const auto biased = static_cast<int>(bits >> 52);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const uint64_t mantissa = biased == 0 ? fraction : fraction | uint64_t{1} << 52;
  const int shift = biased == 0 ? 1074 : 1075 - biased;
  // Below 2^60, 100 times the mantissa is exact.
  const uint64_t scaled = mantissa * 100;
  if (shift <= 0) return scaled << -shift;
  // Less than half a cent.
  if (shift >= 62) return 0;
  uint64_t cents = scaled >> shift;
  const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
  const uint64_t half = uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (cents & 1) != 0)) ++cents;
  return cents;
}

// An amount to the cent as "%.2f" writes it, its exact binary value rounded half to
// even, with the sign of a negative amount that rounds to zero: a minute run writes two
// for every order refused for want of cash, which whole numbers give in a tenth of the
// time of to_chars, kept for the amounts past them.
std::string cents_text(double amount) {
  if (const std::optional<uint64_t> cents = whole_cents(std::fabs(amount))) {
    char text[24];
    char* const end = text + sizeof text;
    char* at = end;
    uint64_t left = *cents;
    for (int digit = 0; digit < 2; ++digit, left /= 10) *--at = static_cast<char>('0' + left % 10);
    *--at = '.';
    do {
      *--at = static_cast<char>('0' + left % 10);
      left /= 10;
    } while (left != 0);
    if (std::signbit(amount)) *--at = '-';
    return std::string(at, end);
  }
  // The longest is a double's 309 integer digits with its sign, point and cents.
  char text[320];
  const auto written = std::to_chars(text, text + sizeof text, amount, std::chars_format::fixed, 2);
  return std::string(text, written.ptr);
}

}  // namespace

host::Value json_record(const host::Value& record) {
  if (record.is_datetime())
    return host::Dict{{std::string(kDateTimeTag), record.as_datetime().strftime(kDateTimeForm)}};
  if (record.is_list()) {
    host::List items;
    for (const host::Value& item : record.as_list()) items.push_back(json_record(item));
    return items;
  }
  if (record.is_dict()) {
    host::Dict members;
    for (const auto& [key, value] : record.as_dict()) members.set(key, json_record(value));
    return members;
  }
  return record;
}

host::Value record_from_json(const host::Value& record) {
  if (record.is_list()) {
    host::List items;
    for (const host::Value& item : record.as_list()) items.push_back(record_from_json(item));
    return items;
  }
  if (!record.is_dict()) return record;
  const host::Dict& members = record.as_dict();
  if (members.size() == 1 && members.contains(kDateTimeTag) && members.at(kDateTimeTag).is_str()) {
    return host::Timestamp::strptime(members.at(kDateTimeTag).as_str(), kDateTimeForm);
  }
  host::Dict restored;
  for (const auto& [key, value] : members) restored.set(key, record_from_json(value));
  return restored;
}

void Account::register_event() {
  EventBus& bus = Environment::get_instance().event_bus;
  bus.add_listener(EVENT::SETTLEMENT, [this](Event& event) { on_settlement(event); });
  bus.add_listener(EVENT::PRE_BEFORE_TRADING, [this](Event& event) { before_trading(event); });
}

host::Dict Account::cash_state() const {
  return host::Dict{{"total_cash", total_cash_}, {"frozen_cash", frozen_cash_}};
}

void Account::withdrawing(const std::function<void(const Withdraw& withdraw)>& work) {
  Broker* broker = broker_of(Environment::get_instance());
  std::vector<OrderPtr> cancelled;
  const Withdraw withdraw = [&](const std::string& order_book_id, SIDE side, const std::string& reason) {
    if (broker == nullptr) return;
    std::vector<OrderPtr> withdrawn = broker->withdraw_open_orders(*this, order_book_id, side, reason);
    cancelled.insert(cancelled.end(), withdrawn.begin(), withdrawn.end());
  };
  auto tell = [&] {
    if (broker != nullptr) broker->publish_cancelled(*this, cancelled);
  };
  try {
    work(withdraw);
  } catch (...) {
    tell();
    throw;
  }
  tell();
}

void Account::retire_instruments(const std::vector<std::string>& codes,
                                 const std::function<void(const std::string& order_book_id)>& retire) {
  withdrawing([&](const Withdraw& withdraw) {
    for (const std::string& order_book_id : codes) {
      const std::string reason =
          fmt::format("Order Cancelled: {} is de-listed before the order filled.", order_book_id);
      for (SIDE side : {SIDE::BUY, SIDE::SELL}) withdraw(order_book_id, side, reason);
      retire(order_book_id);
    }
  });
}

void Account::set_cash_state(const host::Value& state) {
  const double total_cash = host::Number::real_of(state.at("total_cash"));
  const double frozen_cash = host::Number::real_of(state.at("frozen_cash"));
  total_cash_ = total_cash;
  frozen_cash_ = frozen_cash;
}

std::string cash_shortfall(double needed, double available) {
  std::string needs = cents_text(needed);
  std::string has = cents_text(available);
  if (needs == has) {
    needs = host::py_repr(needed);
    has = host::py_repr(available);
  }
  return "needs " + needs + ", " + has + " available";
}

}  // namespace ztquant
