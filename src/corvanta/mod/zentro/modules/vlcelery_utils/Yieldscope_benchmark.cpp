// Benchmark loading, the no-benchmark mode and the buy-and-hold simulation of the
// benchmark.
#include <fmt/format.h>

#include <unordered_set>

#include "corvanta/mod/zentro/modules/vlcelery_utils/Yieldscope.hpp"
#include "host/clock.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {

namespace {

// Tries the compact form first and the dashed form only when that fails, so "20240105" and
// "2024-01-05" give the same day. A text in neither form throws out of the second call.
host::Timestamp parse_date(const std::string& text) {
  try {
    return host::Timestamp::strptime(text, "%Y%m%d");
  } catch (const host::Error&) {
    return host::Timestamp::strptime(text, "%Y-%m-%d");
  }
}

}  // namespace

void Yieldscope::init_all_index_data() {
  date_list_dict_.clear();
  market_price_dict_dict_.clear();
  market_ratio_dict_dict_.clear();
  market_price_list_dict_.clear();
  market_ratio_list_dict_.clear();
  market_value_list_dict_.clear();
}

// Allocates new objects instead of clearing the old ones, because init_code_index_data has stored
// the old pointers under the previous code. Clearing in place would wipe that code's data too.
void Yieldscope::init_one_index_data() {
  market_ratio_dict_ = std::make_shared<DateTable>();
  market_price_dict_ = std::make_shared<DateTable>();
  market_price_list_ = std::make_shared<ValueSeries>();
  market_value_list_ = std::make_shared<ValueSeries>();
  market_ratio_list_ = std::make_shared<ValueSeries>();
  date_list_ = std::make_shared<std::vector<std::string>>();
}

// Stores the current pointers and copies no data, so the tables are shared with the current
// members. The value list is not registered here, since simulate_benchmark fills that map.
void Yieldscope::init_code_index_data(const std::string& code) {
  market_price_dict_dict_[code] = market_price_dict_;
  market_ratio_dict_dict_[code] = market_ratio_dict_;
  market_price_list_dict_[code] = market_price_list_;
  market_ratio_list_dict_[code] = market_ratio_list_;
  date_list_dict_[code] = date_list_;
}

CloseSeries Yieldscope::get_index_price(const std::string& symbol, const std::string& start_date,
                                        const std::string& end_date, const std::optional<std::string>& fq) {
  return close_series_of(hq_api_(symbol, {start_date, end_date, {"close"}, fq}));
}

CloseSeries close_series_of(const stock::research::PriceTable& table) {
  // Tested before the column lookup, so an empty table without a "close" column is no error and
  // load can report the code as wrong.
  if (table.empty()) return {};
  const std::vector<double>* closes = table.column("close");
  if (closes == nullptr) throw host::KeyError("'close'");
  if (closes->size() != table.index.size()) {
    throw host::ValueError("the price table has {} dates but {} closes", table.index.size(), closes->size());
  }
  CloseSeries series;
  series.reserve(table.index.size());
  for (size_t i = 0; i < table.index.size(); ++i) series.push_back({table.index[i], (*closes)[i]});
  return series;
}

std::vector<std::string> Yieldscope::get_all_trade_days() { return trade_days_(); }

std::pair<bool, double> Yieldscope::risk_free_rate_for(const std::string& /*start_date*/,
                                                       const std::string& /*end_date*/) const {
  return {true, risk_free_rate_};
}

// Both sides are cut to the day, so the time of day does not matter; an end date in the future
// counts as reaching today.
std::optional<std::string> Yieldscope::fq_for_load(const std::string& end_date_str) const {
  // A period that reaches today reads unadjusted prices; the setting itself stays, so a
  // later load of a closed period is adjusted again.
  if (parse_date(end_date_str).floor_day() >= host::clock().now().floor_day()) return std::nullopt;
  return fq_;
}

// Fetches, filters and registers one code after another. The maps are emptied first and a code is
// registered only when its tables are complete, so after a failure they hold just the codes
// finished before it.
TextOutcome Yieldscope::load(const std::string& start_date_str, const std::string& end_date_str,
                             const std::vector<std::string>& index_code) {
  try {
    index_code_list_ = index_code.empty() ? std::vector<std::string>{default_index_} : index_code;
    init_all_index_data();
    calculate_no_index_ = false;
    const std::optional<std::string> fq = fq_for_load(end_date_str);
    for (const std::string& code : index_code_list_) {
      const CloseSeries closes = get_index_price(code, start_date_str, end_date_str, fq);
      if (closes.empty()) return {false, fmt::format("getTargetIndexDateData wrong code:{}", code)};
      const std::vector<std::string> days = get_all_trade_days();
      const std::unordered_set<std::string> trading(days.begin(), days.end());
      init_one_index_data();
      for (const TimedClose& close : closes) {
        std::string date = close.time.strftime("%Y%m%d");
        // The calendar must use the same eight-digit text as date, since days are matched as
        // strings.
        if (trading.count(date) == 0) continue;
        date_list_->push_back(date);
        market_price_dict_->set(date, close.close);
        // The date is moved here, so this must stay its last use in the loop.
        market_price_list_->push_back({std::move(date), close.close});
      }
      // Ratios start at the second kept date, so there is one fewer than closes. Closes 100, 102
      // and 96.9 give 0.02 and -0.05. Filtering comes first, so the change over a dropped day
      // falls into the next kept day.
      for (size_t i = 1; i < date_list_->size(); ++i) {
        const std::string& previous = (*date_list_)[i - 1];
        const std::string& date = (*date_list_)[i];
        const double previous_close = market_price_dict_->at(previous);
        const double ratio = (market_price_dict_->at(date) - previous_close) / previous_close;
        market_ratio_dict_->set(date, ratio);
        market_ratio_list_->push_back({date, ratio});
      }
      init_code_index_data(code);
    }
    const auto [ok, rate] = risk_free_rate_for(start_date_str, end_date_str);
    if (ok) {
      risk_free_rate_ = rate;
    } else {
      // A missing rate does not fail the load; the earlier risk_free_rate_ stays in use.
      warn("getRiskFreeRate error");
    }
    return {true, "load ok"};
  } catch (const std::exception& error) {
    std::string trace = trace_text(error, "load");
    warn(trace);
    return {false, std::move(trace)};
  }
}

TextOutcome Yieldscope::raw_load(const std::vector<std::string>& index_code) {
  try {
    index_code_list_ = index_code.empty() ? std::vector<std::string>{default_index_} : index_code;
    init_all_index_data();
    for (const std::string& code : index_code_list_) init_code_index_data(code);
    // Set only after the codes are registered; load sets it back to false.
    calculate_no_index_ = true;
    return {true, "load ok"};
  } catch (const std::exception& error) {
    std::string trace = trace_text(error, "raw_load");
    warn(trace);
    return {false, std::move(trace)};
  }
}

// Follows one purchase of the benchmark held to the end. With 100000, both commissions 0.001 and
// ratios 0.02 and -0.05, the list is 100000, 101898 and 96706.30. The first entry is the cash
// before buying, and the sale is charged on the last entry only. Codes that cannot be selected are
// logged and skipped without failing the result.
Yieldscope::Simulation Yieldscope::simulate_benchmark(double cache, double buy_commission, double sell_commission) {
  try {
    market_value_list_dict_.clear();
    const double start_cash = cache;
    for (const std::string& code : index_code_list_) {
      if (!select_benchmark(code)) {
        logger_->info(host::Value(fmt::format("prepare index not ok,code:{}", code)));
        continue;
      }
      market_value_list_ = std::make_shared<ValueSeries>();
      double cash = start_cash;
      market_value_list_->push_back({detail::element(*date_list_, 0), cash});
      cash *= 1 - buy_commission;
      for (const DatedValue& ratio : *market_ratio_list_) {
        cash *= 1 + ratio.value;
        market_value_list_->push_back({ratio.date, cash});
      }
      market_value_list_->back().value *= 1 - sell_commission;
      market_value_list_dict_[code] = market_value_list_;
    }
    // Hands out a pointer to the member map, so the next simulation or load changes what the
    // caller sees.
    return {true, &market_value_list_dict_, {}};
  } catch (const std::exception& error) {
    return {false, nullptr, trace_text(error, "simulateBenchMark")};
  }
}

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils
