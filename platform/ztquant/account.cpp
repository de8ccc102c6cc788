#include "ztquant/account.hpp"

#include <fmt/format.h>

#include <charconv>

#include "host/pyformat.hpp"
#include "ztquant/broker.hpp"
#include "ztquant/environment.hpp"

namespace ztquant {

namespace {

constexpr std::string_view kDateTimeTag = "__datetime__";
constexpr std::string_view kDateTimeForm = "%Y-%m-%d %H:%M:%S.%f";

// An amount to the cent as "%.2f" writes it, its exact binary value rounded half to
// even: to_chars gives that text in under half the time of a format call, which counts
// in a minute run refused at every minute.
std::string cents_text(double amount) {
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
