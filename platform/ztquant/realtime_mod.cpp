/*
 * Turns a run's events into trade-log lines and relayed orders. At start-up the mod makes the
 * relay, creates the log file and then adds its listeners. A trade event becomes a JSON line in a
 * memory buffer, and a newly accepted order goes to the relay once the clock and the account allow
 * it. Tear-down writes the buffer out if the run ended without an error. The listeners hold the
 * mod's `this` and a reference to the environment, so both must outlive the dispatch of events.
 */
#include "ztquant/realtime_mod.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "host/clock.hpp"
#include "host/error.hpp"
#include "host/file.hpp"
#include "host/json.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/events.hpp"
#include "ztquant/instrument_port.hpp"
#include "ztquant/logger.hpp"
#include "ztquant/record.hpp"
#include "ztquant/trading_model.hpp"

namespace ztquant {
namespace {

// An open file of the trade logs, for appends only.
class AppendFile {
 public:
  explicit AppendFile(const std::string& path) : path_(path) {
    // O_APPEND puts each write at the file's current end, and without O_TRUNC the lines of earlier
    // runs stay.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) throw host::os_error("open", path);
  }
  ~AppendFile() { ::close(fd_); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  void append(const std::string& bytes) const {
    // One call takes the whole text. Fewer bytes written than asked is an error, though the part
    // already written stays in the file.
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) throw host::os_error("write", path_);
    if (static_cast<size_t>(written) != bytes.size()) {
      throw host::OSError("short write of {} bytes of {} to {}", written, bytes.size(), path_);
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The fill's record as the trade logs keep it.
host::Dict log_record(const Environment& env, const AbstractTrade& trade) {
  host::Dict row = trade.output_json();
  row.set("dt", trade.trading_datetime().py_str());
  if (env.get_account_type(trade.order_book_id()) == "FUTURE") {
    const std::optional<host::Value> multiplier =
        instruments_of(env).find_attribute(trade.order_book_id(), "contract_multiplier");
    const host::Value* value = row.find("trade_value");
    // With trade_value 3500 and a multiplier of 10 the log holds 35000. If either is missing or
    // not a number, the record keeps what output_json gave.
    if (multiplier && multiplier->is_number() && value != nullptr && value->is_number()) {
      row.set("trade_value", value->to_double() * multiplier->to_double());
    }
  }
  return row;
}

// The comb_offset_flag of a futures order's position effect.
std::optional<std::string> offset_flag_of(std::optional<POSITION_EFFECT> effect) {
  if (!effect) return std::nullopt;
  switch (*effect) {
    case POSITION_EFFECT::OPEN: return "0";
    case POSITION_EFFECT::CLOSE: return "1";
    case POSITION_EFFECT::CLOSE_TODAY:
    case POSITION_EFFECT::CLOSE_ONLY_TODAY: return "3";
  }
  // A value that no case covers gives no flag, the same as an order without an effect.
  return std::nullopt;
}

// The order as the relay sends it.
RelayedOrder relayed_order(const Environment& env, const EngineOrder& order) {
  RelayedOrder relayed;
  relayed.order_book_id = order.order_book_id();
  const double quantity = order.quantity().to_double();
  // The direction moves from the side into the sign: a SELL of 200 becomes -200.
  relayed.quantity = order.side() == SIDE::SELL ? -quantity : quantity;
  if (order.type() == ORDER_TYPE::LIMIT) relayed.price = order.frozen_price().to_double();
  if (env.get_account_type(order.order_book_id()) == "FUTURE")
    relayed.comb_offset_flag = offset_flag_of(order.offset_flag());
  return relayed;
}

// The service's clock steps one minute at a time, whatever the bars' frequency.
constexpr std::chrono::minutes kClockStep(1);

class RealtimeMod final : public Mod {
 public:
  explicit RealtimeMod(TradeApiSlot trade_api) : trade_api_(std::move(trade_api)) {}

  void start_up(Environment& env, const host::Value& mod_config) override {
    const host::Dict& section = mod_config.as_dict();
    const host::Value* enabled = section.find("enabled");
    // Returning here adds no listener and makes no relay, so lines_ stays empty and tear_down
    // never opens the unset path_.
    if (enabled == nullptr || !enabled->truthy()) return;
    const host::Value* folder = section.find("persist_path");
    if (folder == nullptr || !folder->is_str() || folder->as_str().empty()) {
      throw host::ValueError("mod.realtime.persist_path must name the strategy's folder, not {}",
                             folder == nullptr ? std::string("nothing") : folder->py_repr());
    }
    const host::Value* in_config = section.find("trade_api");
    if (in_config != nullptr && !in_config->is_none()) {
      throw host::ValueError("mod.realtime.trade_api must be None: a trading API is bound beside the configuration");
    }
    // Comes first because a bound API without a factory throws here, before the log file is
    // created, and because the choice of listeners below reads env.dealrelay.
    make_relay(env, section);
    path_ = (std::filesystem::path(folder->as_str()) / kTradeLogsFile).string();
    // Opened only for its effect: the file exists from the start, and a folder that cannot be
    // written to fails the run now instead of at its end.
    AppendFile created(path_);
    env.event_bus.add_listener(EVENT::TRADE, [this, &env](Event& event) {
      const AbstractTrade* trade = event.get<const AbstractTrade>("trade");
      if (trade == nullptr) return false;
      // The line is built at the moment of the fill, so it shows the trade and the multiplier as
      // they were then.
      lines_ += host::json_dumps(log_record(env, *trade));
      lines_ += '\n';
      return false;
    });
    // Asked once, at start-up. relay() uses env.dealrelay without a null check and relies on this
    // condition, so the relay must stay set while the run lasts.
    if (env.dealrelay && env.dealrelay->has_trade_api()) {
      env.event_bus.add_listener(EVENT::ORDER_CREATION_PASS, [this, &env](Event& event) {
        const EngineOrder* order = event.get<EngineOrder>("order");
        if (order != nullptr) relay(env, *order);
        return false;
      });
    }
  }

  void tear_down(const std::optional<std::string>& error) override {
    if (error || lines_.empty()) return;
    AppendFile(path_).append(lines_);
  }

 private:
  void make_relay(Environment& env, const host::Dict& section) {
    const host::Value* signal = section.find("signal_mode");
    // A missing signal_mode means true; one that is present counts by its truth value.
    const bool signal_mode = signal == nullptr || signal->truthy();
    const OrderRelayFactory& factory = order_relay_factory();
    if (!factory) {
      if (trade_api_.has_value()) throw host::RuntimeError("a trading API is bound, but no order relay is registered");
      return;
    }
    env.dealrelay = factory(trade_api_, signal_mode);
    const host::Value& config = env.config();
    const host::Value* base = config.is_dict() ? config.as_dict().find("base") : nullptr;
    const host::Value* current = base != nullptr && base->is_dict() ? base->as_dict().find("current_dt") : nullptr;
    // Without a current_dt, trigger_ stays empty and relay() skips its lateness check.
    if (current != nullptr) trigger_ = to_datetime(*current);
  }

  void relay(const Environment& env, const EngineOrder& order) {
    const RelayedOrder relayed = relayed_order(env, order);
    const host::Timestamp now = host::clock().now();
    // Strictly more than one step: with a trigger of 10:00:00, an order at 10:01:00 is still
    // relayed and one at 10:01:01 is not. A trigger ahead of the clock gives a negative difference
    // and passes.
    if (trigger_ && now - *trigger_ > kClockStep) {
      user_system_log().warn(fmt::format(
          "not relayed: trigger {} is past (the clock reads {}); the order of {} for {} is booked in the paper "
          "portfolio only",
          trigger_->py_str(), now.py_str(), relayed.order_book_id,
          (relayed.quantity < 0 ? "-" : "") + order.quantity().py_repr()));
      return;
    }
    if (!env.dealrelay->takes_orders()) {
      // Only the first such order is warned of, whereas the lateness warning above comes with each
      // late order.
      if (!warned_no_orders_) {
        user_system_log().warn("orders are not relayed: the bound trading account takes no orders");
      }
      warned_no_orders_ = true;
      return;
    }
    env.dealrelay->relay_order(relayed);
  }

  TradeApiSlot trade_api_;
  std::optional<host::Timestamp> trigger_;
  bool warned_no_orders_ = false;
  std::string path_;
  // Grows by one line per fill and lives in memory until tear_down, so a process that dies midway
  // has logged none of its fills.
  std::string lines_;
};

}  // namespace

// The factory gives each mod a copy of the slot, so one entry can start more than one mod. The mod
// itself does not read priority; listing it keeps a section that sets it from being refused.
ModEntry realtime_mod_entry(TradeApiSlot trade_api) {
  return {"realtime",
          110,
          [trade_api = std::move(trade_api)] { return std::make_unique<RealtimeMod>(trade_api); },
          {"priority", "persist_path", "trade_api", "signal_mode"}};
}

}  // namespace ztquant
