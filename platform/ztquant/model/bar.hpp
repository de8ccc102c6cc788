// The engine's own bar map: each instrument's bar asked of the run's data proxy at the
// map's time, kept until the time moves. A view that rebuilds an account outside a run
// installs it, where a run installs the system's bar map.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ztquant/bar.hpp"
#include "ztquant/interfaces.hpp"

namespace ztquant::model {

class BarMap final : public ztquant::BarMap {
 public:
  BarMap(std::shared_ptr<const AbstractDataProxy> data_proxy, std::string frequency);

  // Sets the time and forgets the bars of the earlier one.
  void update_dt(std::optional<BarTime> dt) override;
  const std::optional<BarTime>& dt() const override { return dt_; }
  // The proxy's bar of `key` at the map's time; null when it has none there.
  BarPtr operator[](std::string_view key) const override;

 private:
  std::shared_ptr<const AbstractDataProxy> data_proxy_;
  std::string frequency_;
  std::optional<BarTime> dt_;
  mutable std::map<std::string, BarPtr, std::less<>> cache_;
};

}  // namespace ztquant::model
