/*
 * Answers bar lookups from a cache in front of the run's data proxy; a change of time empties the
 * cache.
 */
#include "ztquant/model/bar.hpp"

#include <utility>

#include "host/error.hpp"

namespace ztquant::model {

BarMap::BarMap(std::shared_ptr<const AbstractDataProxy> data_proxy, std::string frequency)
    : data_proxy_(std::move(data_proxy)), frequency_(std::move(frequency)) {
  if (!data_proxy_) throw host::ValueError("the bar map needs the run's data proxy");
}

void BarMap::update_dt(std::optional<BarTime> dt) {
  dt_ = std::move(dt);
  cache_.clear();
}

BarPtr BarMap::operator[](std::string_view key) const {
  auto found = cache_.find(key);
  if (found != cache_.end()) return found->second;
  const std::string code(key);
  BarPtr bar = data_proxy_->get_bar(code, dt_, frequency_);
  // A null bar is cached too, so a code without one asks the proxy once per time.
  cache_.emplace(code, bar);
  return bar;
}

}  // namespace ztquant::model
