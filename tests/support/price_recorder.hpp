// A call-recording get_price of the research module for the candle functions' tests: it
// notes each query and answers from one-minute and daily tables held per code, so that a
// test can say which requests a candle road makes and what it builds of the answers.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corvanta/mod/zentro/research/studybench.hpp"
#include "host/frame.hpp"
#include "host/number.hpp"

namespace test_support {

namespace research = corvanta::mod::zentro::research;

// One query as a line: "securities|start|end|fre_step|bar_count|is_panel", codes of a list
// joined by commas.
inline std::string query_line(const research::PriceQuery& query) {
  std::string codes;
  if (const auto* code = std::get_if<std::string>(&query.securities)) {
    codes = *code;
  } else {
    codes = fmt::format("{}", fmt::join(std::get<std::vector<std::string>>(query.securities), ","));
  }
  return fmt::format("{}|{}|{}|{}|{}|{}", codes, query.start_date.str(), query.end_date.str(), query.fre_step,
                     query.bar_count, query.is_panel ? "panel" : "");
}

// The rows of `table` from `start` to `end`, the last `count` of them (0: all).
inline host::Frame window_of(const host::Frame& table, const std::optional<host::Timestamp>& start,
                             const std::optional<host::Timestamp>& end, int64_t count) {
  if (table.rows() == 0) return table;
  host::Frame rows = table.rows_between(start.value_or(host::Timestamp::from_ns(INT64_MIN)),
                                        end.value_or(host::Timestamp::from_ns(INT64_MAX)));
  if (count <= 0 || static_cast<size_t>(count) >= rows.rows()) return rows;
  std::vector<bool> keep(rows.rows(), false);
  std::fill(keep.end() - count, keep.end(), true);
  return rows.mask(keep);
}

// The same window for a history source's nanosecond bounds.
inline host::Frame window_of_ns(const host::Frame& table, std::optional<int64_t> start_ns,
                                std::optional<int64_t> end_ns, int64_t count) {
  auto time = [](std::optional<int64_t> ns) {
    return ns ? std::optional<host::Timestamp>(host::Timestamp::from_ns(*ns)) : std::nullopt;
  };
  return window_of(table, time(start_ns), time(end_ns), count);
}

class PriceRecorder {
 public:
  // One-minute bars per code; a code in `no_minutes` is left out of the answer to a
  // one-minute request for a list (a code without one-minute data).
  std::map<std::string, host::Frame> minutes;
  std::map<std::string, host::Frame> days;
  std::set<std::string> no_minutes;
  std::vector<std::string> calls;

  research::PriceAnswer answer(const research::PriceQuery& query) {
    calls.push_back(query_line(query));
    if (const auto* code = std::get_if<std::string>(&query.securities)) return table(*code, query);
    corvanta::mod::zentro::utils::CodeTables tables;
    for (const std::string& code : std::get<std::vector<std::string>>(query.securities)) {
      if (query.fre_step == "1m" && no_minutes.count(code) != 0) continue;
      tables.emplace_back(code, table(code, query));
    }
    if (query.is_panel) return corvanta::mod::zentro::utils::pd_Panel::from_dict(tables, "minor");
    return tables;
  }

 private:
  // Daily requests from `days`; minute requests of N minutes are the research module's
  // own candles over `minutes`.
  host::Frame table(const std::string& code, const research::PriceQuery& query) const {
    const std::optional<host::Timestamp> start = query.start_date.read();
    const std::optional<host::Timestamp> end = query.end_date.read();
    const bool daily = query.fre_step.back() == 'd';
    const auto& store = daily ? days : minutes;
    auto found = store.find(code);
    if (found == store.end()) return host::Frame(host::Index(std::vector<host::Timestamp>{}), {});
    if (daily || query.fre_step == "1m") return window_of(found->second, start, end, query.bar_count);
    const int64_t step = host::py_int(query.fre_step.substr(0, query.fre_step.size() - 1));
    const host::Frame candles = research::minute_candles(window_of(found->second, start, end, 0), step);
    return window_of(candles, std::nullopt, std::nullopt, query.bar_count);
  }
};

// Installs `recorder` as get_price for the lifetime of this object.
class RecordedPrices {
 public:
  explicit RecordedPrices(PriceRecorder& recorder)
      : scope_([&recorder](const research::PriceQuery& query) { return recorder.answer(query); }) {}

 private:
  research::GetPriceOverride scope_;
};

}  // namespace test_support
