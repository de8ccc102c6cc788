// The read-only view of a paper account: on first use it rebuilds, in an engine
// environment of its own, the portfolio that the last paper run persisted in a folder,
// and answers the account's values and positions from it. It never writes state back.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "corvanta/mod/zentro/utils/cachecraft.hpp"
#include "host/value.hpp"
#include "ztquant/disk_persist_provider.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/interfaces.hpp"
#include "ztquant/mod_handler.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {

class VlPaper {
 public:
  // `stock_market` in either case ("STOCK", "stock"), `frequency` a key of the simulation
  // service's map_frequncy ("DAILY", "MINUTE"), `path` the state folder. Opens the state
  // store only; nothing is built yet.
  VlPaper(std::string stock_market, std::string frequency, std::string paper_id, host::Value capital_base,
          const std::string& path);
  // Drops the environment the view made, only while it is still the current one: one that
  // a run or another view has made current since stays.
  ~VlPaper();
  VlPaper(const VlPaper&) = delete;
  VlPaper& operator=(const VlPaper&) = delete;

  const std::string& stock_market() const { return stock_market_; }
  const std::string& frequency() const { return frequency_; }
  const std::string& paper_id() const { return paper_id_; }
  const host::Value& capital_base() const { return capital_base_; }

  // The rebuilt portfolio: built on the first read (a KeyError for a market or frequency
  // the service does not know, a RuntimeError while an engine run's environment is
  // current), kept only once built, so that a failed build is tried again at the next read.
  const ztquant::AbstractPortfolio& portfolio();
  double total_asset_value();
  double ending_cash();
  double market_value();
  double profit_and_loss();
  // One record per row of each position's output_json, the positions in code order, each
  // with "position_date", the local time of the call ("%Y-%m-%dT%H:%M:%S").
  host::List positions();

 private:
  std::shared_ptr<const ztquant::AbstractPortfolio> rebuild();

  std::string stock_market_;
  std::string frequency_;
  std::string paper_id_;
  host::Value capital_base_;
  // `cluster_conn`
  ztquant::DiskPersistProvider cluster_conn_;
  // The environment the restored portfolio and positions read, held as long as the view.
  std::shared_ptr<ztquant::Environment> env_;
  std::unique_ptr<ztquant::ModHandler> mods_;
  utils::LazyProperty<std::shared_ptr<const ztquant::AbstractPortfolio>> portfolio_;
};

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils
