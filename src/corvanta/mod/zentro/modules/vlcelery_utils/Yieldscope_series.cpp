// Value series input, daily returns, the trading-day count and the statistics that the
// measures share.
#include <algorithm>
#include <cmath>

#include "corvanta/mod/zentro/modules/vlcelery_utils/Yieldscope.hpp"
#include "host/number.hpp"
#include "host/numeric.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {

namespace detail {

// Returns a callable that looks up the installed history on every request rather than once here,
// so a history installed or replaced after this call is the one used. With none installed, the
// request itself throws, not this function.
stock::research::GetPrice installed_get_price() {
  return [](const std::string& code, const stock::research::PriceRequest& request) {
    stock::research::PriceHistory* history = stock::research::installed_price_history();
    if (history == nullptr || !history->get_price) {
      throw host::RuntimeError("the research price request is not installed");
    }
    return history->get_price(code, request);
  };
}

// An empty list gives NaN instead of a division by zero. The sum is pairwise, which keeps rounding
// error small on long lists.
double mean_of(const std::vector<double>& values) {
  if (values.empty()) return std::nan("");
  return host::pairwise_sum(values) / static_cast<double>(values.size());
}

namespace {

std::vector<double> squared_deviations(const std::vector<double>& values, double mean) {
  std::vector<double> squares;
  squares.reserve(values.size());
  for (double value : values) squares.push_back((value - mean) * (value - mean));
  return squares;
}

}  // namespace

// Divides by n, unlike sample_variance, which divides by n - 1. For 1 and 3 the mean is 2 and the
// squares are 1 and 1, so this gives 1, while sample_variance gives 2.
double population_std(const std::vector<double>& values) {
  if (values.empty()) return std::nan("");
  return std::sqrt(host::pairwise_sum(squared_deviations(values, mean_of(values))) /
                   static_cast<double>(values.size()));
}

double sample_variance(const std::vector<double>& values) {
  // Fewer than two values leave no degree of freedom: one would divide by zero, and for none the
  // unsigned size() - 1 would wrap.
  if (values.size() < 2) return std::nan("");
  return host::pairwise_sum(squared_deviations(values, mean_of(values))) / static_cast<double>(values.size() - 1);
}

double sample_covariance(const std::vector<double>& a, const std::vector<double>& b) {
  // The lengths are tested before anything else because the loop below indexes b by the size of a.
  if (a.size() != b.size()) throw host::ValueError("all the input array dimensions must match");
  if (a.size() < 2) return std::nan("");
  const double mean_a = mean_of(a);
  const double mean_b = mean_of(b);
  std::vector<double> products;
  products.reserve(a.size());
  for (size_t i = 0; i < a.size(); ++i) products.push_back((a[i] - mean_a) * (b[i] - mean_b));
  return host::pairwise_sum(products) / static_cast<double>(a.size() - 1);
}

// Returns a reference into result, so the result must outlive its use. std::get throws if the
// result holds a number or a count instead of a list.
const std::vector<double>& as_list(const MeasureResult& result) { return std::get<std::vector<double>>(result.value); }

}  // namespace detail

// Negative when the entry at this place sorts before date, 0 when equal, positive when after. The
// key must be leading_bytes(date); when the keys differ they settle the order without reading the
// text.
int DateTable::order_at(size_t at, std::string_view date, uint64_t key) const {
  if (keys_[at] != key) return keys_[at] < key ? -1 : 1;
  const std::string& held = entries_[at].first;
  // Equal leading bytes of two texts of at most eight bytes: only a shorter text (one
  // ending where the other has zero bytes) can differ, and it orders first.
  if (held.size() <= 8 && date.size() <= 8) return held.size() < date.size() ? -1 : (held.size() > date.size() ? 1 : 0);
  return std::string_view(held).compare(date);
}

// Binary search for the first entry at or after date, giving entries_.size() when every entry is
// earlier. It relies on the ascending order that set keeps.
size_t DateTable::first_not_before(std::string_view date, uint64_t key) const {
  size_t low = 0;
  for (size_t high = entries_.size(); low < high;) {
    const size_t middle = low + (high - low) / 2;
    if (order_at(middle, date, key) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// Keeps entries_ and keys_ parallel, ascending and free of duplicate dates. A date later than the
// last entry skips the search and is appended, so filling in date order is cheap.
void DateTable::set(const std::string& date, double value) {
  const uint64_t key = leading_bytes(date);
  if (!entries_.empty() && order_at(entries_.size() - 1, date, key) >= 0) {
    const size_t low = first_not_before(date, key);
    if (low < entries_.size() && order_at(low, date, key) == 0) {
      // A date already held only has its value replaced; its key is the same, so keys_ needs no
      // change.
      entries_[low].second = value;
      return;
    }
    // The same index goes into both vectors; inserting in one alone would pair later dates with
    // the wrong keys.
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(low), {date, value});
    keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(low), key);
    return;
  }
  entries_.emplace_back(date, value);
  keys_.push_back(key);
}

// Gives the index of date, or entries_.size() when it is absent. The hint is optional and moves
// only on a hit, to the place after the one found.
size_t DateTable::position(std::string_view date, size_t* hint) const {
  const uint64_t key = leading_bytes(date);
  // A walk along a series of rising dates finds each date at or a few places after the
  // last one found.
  if (hint != nullptr) {
    // Tries at most eight places: with a hint of 5 in a table of 100, these are 5 to 12. A hint at
    // or past the end skips the loop.
    for (size_t at = *hint, stop = std::min(entries_.size(), *hint + 8); at < stop; ++at) {
      const int order = order_at(at, date, key);
      if (order == 0) {
        *hint = at + 1;
        return at;
      }
      // This entry is already later than date, so date is absent or lies before the hint. The full
      // search below settles which, so a stale hint costs time but not a wrong answer.
      if (order > 0) break;
    }
  }
  const size_t low = first_not_before(date, key);
  if (low == entries_.size() || order_at(low, date, key) != 0) return entries_.size();
  if (hint != nullptr) *hint = low + 1;
  return low;
}

bool DateTable::contains(std::string_view date) const { return position(date, nullptr) < entries_.size(); }

double DateTable::searched_at(std::string_view date, size_t* hint) const {
  const size_t at = position(date, hint);
  if (at >= entries_.size()) throw host::KeyError("'{}'", date);
  return entries_[at].second;
}

// Reads "date;value" pairs joined by commas: "20240102;1.0,20240103;1.1" gives two entries, in the
// order of the text. A missing field or a malformed pair returns false with the trace text instead
// of throwing.
std::pair<bool, std::variant<ValueSeries, std::string>> Yieldscope::value_list_from_backtest(
    const host::Value& backtest_json) {
  try {
    const std::string& text = backtest_json.at("everydayIncomeStr").as_str();
    ValueSeries series;
    size_t begin = 0;
    // The test allows begin to equal the size, where substr still yields an empty piece. After the
    // last piece begin is size + 1, which ends the loop.
    while (begin <= text.size()) {
      size_t end = text.find(',', begin);
      if (end == std::string::npos) end = text.size();
      const std::string piece = text.substr(begin, end - begin);
      begin = end + 1;
      // Empty pieces are skipped, so a trailing or doubled comma does no harm.
      if (piece.empty()) continue;
      const size_t split = piece.find(';');
      if (split == std::string::npos) throw host::ValueError("not enough values to unpack (expected 2, got 1)");
      if (piece.find(';', split + 1) != std::string::npos) {
        throw host::ValueError("too many values to unpack (expected 2)");
      }
      series.push_back({piece.substr(0, split), host::py_float(host::Value(piece.substr(split + 1)))});
    }
    return {true, std::move(series)};
  } catch (const std::exception& error) {
    return {false, trace_text(error, "getValueListFromBackTestJson")};
  }
}

// Gives one change per neighbouring pair: 100, 110, 99 has the differences 10 and -11. The memo
// key names the kind of list and not the series, so one memo must serve one series.
MeasureResult Yieldscope::daily_changes(const ValueSeries& value_list, bool ratio, MeasureMemo* measure_dict) {
  return detail::memoised("getShouyiList", {ratio ? "RatioList" : "DetaList"}, measure_dict, [&] {
    std::vector<double> changes;
    // Without the empty test, size() - 1 would wrap to a huge number and reserve would throw.
    changes.reserve(value_list.empty() ? 0 : value_list.size() - 1);
    for (size_t i = 1; i < value_list.size(); ++i) {
      const double previous = value_list[i - 1].value;
      const double value = value_list[i].value;
      changes.push_back(ratio ? detail::daily_return(previous, value) : value - previous);
    }
    return MeasureResult::success(std::move(changes));
  });
}

// Counts from start_date inclusive to end_date exclusive, comparing dates as text, so both must be
// written in the calendar's format.
MeasureResult Yieldscope::count_trading_days(const std::string& start_date, const std::string& end_date) {
  return detail::guarded("countCalendarDays", [&] {
    const auto pair = std::make_pair(start_date, end_date);
    if (auto kept = calendar_days_.find(pair); kept != calendar_days_.end()) {
      return MeasureResult::success(kept->second);
    }
    std::vector<std::string> days = get_all_trade_days();
    if (!std::is_sorted(days.begin(), days.end())) std::sort(days.begin(), days.end());
    // The days from the first place of start_date up to the first place of end_date in
    // the calendar with both dates added where missing.
    int64_t count = 0;
    if (start_date < end_date) {
      const auto from = std::lower_bound(days.begin(), days.end(), start_date);
      const auto to = std::lower_bound(days.begin(), days.end(), end_date);
      // A start outside the calendar still counts as a day. With days 05, 08 and 09, start 06 and
      // end 09, the places are 1 and 2, and the added start makes 2.
      const bool start_missing = from == days.end() || *from != start_date;
      count = (to - from) + (start_missing ? 1 : 0);
    }
    // Equal or reversed dates end here. The failure is not kept in calendar_days_, and callers can
    // divide by a successful count because it is never zero.
    if (count == 0) return MeasureResult::failure("no trading days");
    calendar_days_.emplace(pair, count);
    return MeasureResult::success(count);
  });
}

// Turns "20240102,x" into "2024-01-02 00:00:00" by position alone, without checking for digits.
std::string Yieldscope::normalise_date(const std::string& date_str) {
  const std::string head = date_str.substr(0, date_str.find(','));
  // The length test keeps substr from throwing on a short text; "202401" gives an empty day part.
  auto part = [&](size_t from, size_t length) { return from < head.size() ? head.substr(from, length) : ""; };
  return part(0, 4) + "-" + part(4, 2) + "-" + part(6, 2) + " 00:00:00";
}

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils
