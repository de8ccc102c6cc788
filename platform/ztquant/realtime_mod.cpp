#include "ztquant/realtime_mod.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "host/error.hpp"
#include "host/file.hpp"
#include "host/json.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/events.hpp"
#include "ztquant/instrument_port.hpp"

namespace ztquant {
namespace {

// An open file of the trade logs, for appends only.
class AppendFile {
 public:
  explicit AppendFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) throw host::os_error("open", path);
  }
  ~AppendFile() { ::close(fd_); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  void append(const std::string& bytes) const {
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
    if (multiplier && multiplier->is_number() && value != nullptr && value->is_number()) {
      row.set("trade_value", value->to_double() * multiplier->to_double());
    }
  }
  return row;
}

class RealtimeMod final : public Mod {
 public:
  void start_up(Environment& env, const host::Value& mod_config) override {
    const host::Dict& section = mod_config.as_dict();
    const host::Value* enabled = section.find("enabled");
    if (enabled == nullptr || !enabled->truthy()) return;
    const host::Value* folder = section.find("persist_path");
    if (folder == nullptr || !folder->is_str() || folder->as_str().empty()) {
      throw host::ValueError("mod.realtime.persist_path must name the strategy's folder, not {}",
                             folder == nullptr ? std::string("nothing") : folder->py_repr());
    }
    path_ = (std::filesystem::path(folder->as_str()) / kTradeLogsFile).string();
    AppendFile created(path_);
    env.event_bus.add_listener(EVENT::TRADE, [this, &env](Event& event) {
      const AbstractTrade* trade = event.get<const AbstractTrade>("trade");
      if (trade == nullptr) return false;
      lines_ += host::json_dumps(log_record(env, *trade));
      lines_ += '\n';
      return false;
    });
  }

  void tear_down(const std::optional<std::string>& error) override {
    if (error || lines_.empty()) return;
    AppendFile(path_).append(lines_);
  }

 private:
  std::string path_;
  std::string lines_;
};

}  // namespace

ModEntry realtime_mod_entry() {
  return {"realtime",
          110,
          [] { return std::make_unique<RealtimeMod>(); },
          {"priority", "persist_path", "trade_api", "signal_mode"}};
}

}  // namespace ztquant
