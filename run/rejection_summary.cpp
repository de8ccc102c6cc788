/*
 * Turns a run's refusal messages into a short text for the terminal. Each message is first reduced
 * to a reason free of order-specific values, so that refusals differing only in those values fall
 * under one count. The reductions are spread over workers, while counting, sorting and formatting
 * stay on the calling thread and follow the order of the records.
 */
#include "run/rejection_summary.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "host/workers.hpp"

namespace corvanta::run {
namespace {

constexpr std::string_view kPrefix = "Order Rejected: ";
constexpr std::string_view kElided = "...";
// Words that only join an elided value to what comes before it.
constexpr std::array<std::string_view, 7> kJoiningWords{"of", "at", "to", "for", "in", "on", "by"};

bool holds_digit(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The words of `clause`, each one that holds a digit made one "..." with its neighbours.
std::vector<std::string_view> elided_words(std::string_view clause) {
  // The views point into the caller's message or at kElided, so they hold only as long as that
  // message does.
  std::vector<std::string_view> words;
  while (!clause.empty()) {
    const size_t end = std::min(clause.find(' '), clause.size());
    std::string_view word = clause.substr(0, end);
    // A last word has no space after it: the clamp keeps end + 1 from passing the clause's end,
    // which remove_prefix does not allow.
    clause.remove_prefix(std::min(end + 1, clause.size()));
    if (word.empty()) continue;
    if (holds_digit(word)) word = kElided;
    if (word == kElided && !words.empty() && words.back() == kElided) continue;
    words.push_back(word);
  }
  return words;
}

bool joins(std::string_view word) {
  return std::find(kJoiningWords.begin(), kJoiningWords.end(), word) != kJoiningWords.end();
}

// The reason of each refusal, in order, worked out a slice to a worker: a minute run
// refuses hundreds of thousands of orders.
std::vector<std::string> reasons_of(const host::List& rejections) {
  constexpr size_t kSlice = 4096;
  // Sized before the workers start: each slice assigns only its own indexes, so no lock is needed
  // and input order is kept. The slice count rounds up, so 4097 refusals make two slices, the
  // second holding one.
  std::vector<std::string> reasons(rejections.size());
  host::for_each_on_workers_rethrowing(
      (rejections.size() + kSlice - 1) / kSlice, host::usable_workers(4), [&](size_t slice) {
        for (size_t i = slice * kSlice; i < std::min(rejections.size(), (slice + 1) * kSlice); ++i) {
          reasons[i] = rejection_reason(rejections[i].at("reason").as_str());
        }
      });
  return reasons;
}

}  // namespace

std::string rejection_reason(std::string_view message) {
  // Must come before the cut at the first separator: the prefix has a colon of its own, which
  // would leave "Order Rejected" as every such message's reason.
  if (message.starts_with(kPrefix)) message.remove_prefix(kPrefix.size());
  std::string_view clause = message.substr(0, std::min(message.find_first_of(",;:"), message.size()));
  while (clause.ends_with('.')) clause.remove_suffix(1);
  std::vector<std::string_view> words = elided_words(clause);
  auto first = words.begin();
  auto last = words.end();
  // One step is enough here, as neighbouring elisions are already merged. The end needs a loop:
  // "sell 100 at 10.5" becomes "sell ... at ...", then loses "...", "at" and "..." in turn.
  if (first != last && *first == kElided) ++first;
  while (last != first && (*(last - 1) == kElided || joins(*(last - 1)))) --last;
  std::string reason;
  for (auto word = first; word != last; ++word) {
    if (!reason.empty()) reason += ' ';
    reason += *word;
  }
  // A message of values alone keeps its own words.
  return reason.empty() ? std::string(clause) : reason;
}

std::string rejection_summary(const host::List& rejections, size_t shown, const std::string& where) {
  if (rejections.empty()) return "";
  std::vector<std::pair<std::string, size_t>> counts;
  for (std::string& reason : reasons_of(rejections)) {
    // New reasons go to the back, so counts stays in order of first appearance, which the stable
    // sort keeps for ties.
    auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& count) { return count.first == reason; });
    if (found == counts.end()) {
      counts.emplace_back(std::move(reason), 1);
    } else {
      ++found->second;
    }
  }
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text = fmt::format("{} order{} rejected:", rejections.size(), rejections.size() == 1 ? "" : "s");
  for (size_t i = 0; i < counts.size(); ++i) {
    text += fmt::format("{} {} {}", i == 0 ? "" : ",", counts[i].second, counts[i].first);
  }
  text += '\n';
  const size_t listed = std::min(shown, rejections.size());
  for (size_t i = 0; i < listed; ++i) {
    text += fmt::format("  {} {}\n", rejections[i].at("datetime").as_str(), rejections[i].at("reason").as_str());
  }
  if (listed < rejections.size()) {
    text += fmt::format("  and {} more in {}\n", rejections.size() - listed, where);
  } else {
    text += fmt::format("  all in {}\n", where);
  }
  return text;
}

}  // namespace corvanta::run
