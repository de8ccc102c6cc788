#include "run/paper.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "corvanta/mod/zentro/modules/vlcelery_utils/vlpaper.hpp"
#include "corvanta/mod/zentro/simulate.hpp"
#include "host/error.hpp"
#include "host/json.hpp"
#include "host/text.hpp"
#include "run/system_mods.hpp"
#include "ztquant/disk_persist_provider.hpp"
#include "ztquant/mod_handler.hpp"

namespace corvanta::run {
namespace {

constexpr const char* kMoment = "%Y-%m-%d %H:%M:%S";
// The state's file of the moment its last good run served, beside the engine's own.
constexpr const char* kLastRunKey = "last_run";

// The number of a position record's key, or NaN where the record has none.
double figure(const host::Value& record, const char* key) {
  const host::Value* value = record.as_dict().find(key);
  return value != nullptr && value->is_number() ? value->to_double() : std::nan("");
}

std::string text_of(const host::Value& record, const char* key) {
  const host::Value* value = record.as_dict().find(key);
  return value != nullptr && value->is_str() ? value->as_str() : std::string();
}

// The moment the folder's last good run served, none where no run has stored one.
std::optional<host::Timestamp> last_moment(const ztquant::DiskPersistProvider& persist) {
  const std::optional<std::string> bytes = persist.load(kLastRunKey);
  if (!bytes) return std::nullopt;
  const host::Value stored = host::json_loads(*bytes);
  if (!stored.is_str()) {
    throw host::ValueError("the paper state's {} file holds {}, not a moment", kLastRunKey, stored.py_repr());
  }
  return host::Timestamp::strptime(stored.as_str(), kMoment);
}

// A moment the state has served already, or one before it, would hand out its event
// again: the fills of its bar would be booked twice, and an earlier day's close would
// replace the later one.
void check_later_than_last(const ztquant::DiskPersistProvider& persist, host::Timestamp at) {
  const std::optional<host::Timestamp> last = last_moment(persist);
  if (!last || *last < at) return;
  throw host::ValueError("paper run at {}: the state {} has run up to {} already; give a later moment",
                         at.strftime("%Y-%m-%d %H:%M"), persist.folder(), last->strftime("%Y-%m-%d %H:%M"));
}

}  // namespace

host::Value paper_config(const PaperSettings& settings, host::Timestamp at) {
  const mod::zentro::SimulateService service(settings.market, settings.frequency, host::Value(at), host::Value(at));
  const host::Value moment(at.strftime(kMoment));
  host::Value base = host::Dict{{"frequency", service.map_frequncy().at(settings.frequency)},
                                {"start_date", moment},
                                {"end_date", moment},
                                {"current_dt", moment},
                                {"resume_mode", true},
                                {"persist", true},
                                {"persist_mode", "on_normal_exit"}};
  if (settings.benchmark) base["benchmark"] = *settings.benchmark;
  host::Value config = host::Dict{{"base", std::move(base)}};
  return service.gen_mod_config(config, host::ascii_lower(settings.market), host::Value(settings.cash),
                                settings.strategy);
}

host::Value paper_run(const PaperSettings& settings, host::Timestamp at) {
  const ztquant::DiskPersistProvider persist(settings.state);
  check_later_than_last(persist, at);
  register_system_mods();
  host::Value result = mod::zentro::SimulateService::main(paper_config(settings, at), settings.strategy, nullptr,
                                                          ztquant::registered_mods(), &persist);
  // Stored once the engine has stored the run's state: a run that fails leaves the mark
  // of the last good one.
  persist.store(kLastRunKey, host::json_dumps(host::Value(at.strftime(kMoment))));
  return result;
}

bool served_a_moment(const std::string& state) { return last_moment(ztquant::DiskPersistProvider(state)).has_value(); }

std::string paper_account(const PaperSettings& settings) {
  register_system_mods();
  mod::zentro::modules::vlcelery_utils::VlPaper view(settings.market, settings.frequency, "paper",
                                                     host::Value(settings.cash), settings.state);
  std::string text = fmt::format("paper account     {}\n", settings.state);
  text += fmt::format("total value       {:.2f}\n", view.total_asset_value());
  text += fmt::format("cash              {:.2f}\n", view.ending_cash());
  text += fmt::format("market value      {:.2f}\n", view.market_value());
  text += fmt::format("profit            {:.2f}\n", view.profit_and_loss());
  const host::List positions = view.positions();
  text += fmt::format("positions         {}\n", positions.size());
  for (const host::Value& record : positions) {
    const std::string direction = text_of(record, "pos_direction");
    text +=
        fmt::format("  {} {}{} amount {} avg price {:.4f} close {:.4f} value {:.2f} profit {:.2f}\n",
                    text_of(record, "asset_code"), text_of(record, "pos_type"),
                    direction.empty() ? "" : " " + direction, figure(record, "pos_amount"), figure(record, "avg_price"),
                    figure(record, "close_price"), figure(record, "pos_value"), figure(record, "profit_and_loss"));
  }
  return text;
}

}  // namespace corvanta::run
