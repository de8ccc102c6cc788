// The client of the natural-language stock screen service: a question in plain words
// and a date range in, a stock pool (codes under each key of the answer) out. It never
// fails towards its caller: a failed question is asked once more after 1 s, and a second
// failure gives an empty pool, with warnings in the shown run log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/value.hpp"

namespace corvanta::mod::stock::utils {

// The settings key that holds `SORQUIN_URL`, the full address of the service's query
// endpoint. Until it is set, every question ends as a double failure.
inline constexpr std::string_view kSorquinUrlKey = "sorquin.url";

// Each key of the answer with its stock codes, in the reply's order.
using StockPool = std::vector<std::pair<std::string, std::vector<std::string>>>;

class SorQuin {
 public:
  static constexpr double kTimeout = 8;

  // An empty or missing `version` is sent as the empty text.
  explicit SorQuin(std::optional<std::string> version = std::nullopt) : version_(version.value_or("")) {}

  const std::string& version() const { return version_; }

  // `start_dt` and `end_dt` are date-times; any other value fails the attempt.
  StockPool question(const std::string& question_str, const host::Value& start_dt, const host::Value& end_dt) const;

 private:
  // One attempt: the pool, or nothing after a warning.
  std::optional<StockPool> attempt(const std::string& question_str, const host::Value& start_dt,
                                   const host::Value& end_dt) const;

  std::string version_;
};

}  // namespace corvanta::mod::stock::utils
