#include "corvanta/mod/zentro/research/studybench.hpp"

#include <utility>

#include "host/error.hpp"

namespace corvanta::mod::zentro::research {
namespace {

TradeDaysSource* installed_source = nullptr;

}  // namespace

TradeDays get_all_trade_days() {
  if (installed_source == nullptr || !*installed_source) {
    throw host::RuntimeError("no source of trading days is installed");
  }
  return (*installed_source)();
}

bool trade_days_source_installed() { return installed_source != nullptr && *installed_source; }

TradeDaysSourceOverride::TradeDaysSourceOverride(TradeDaysSource source)
    : source_(std::move(source)), scope_(installed_source, &source_) {}

}  // namespace corvanta::mod::zentro::research
