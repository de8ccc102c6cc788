// The refused orders of a run as the terminal shows them beside the summary: a count for
// each reason, and the first few refusals, dated.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/value.hpp"

namespace corvanta::run {

// The reason a refusal message gives, without the amounts, codes and times that differ
// from order to order: "Order Rejected: not enough cash to buy 100 600000.SH: needs 1050.5,
// 12.0 available." gives "not enough cash to buy". Its first clause, the words that hold a
// digit stood in for by "...", none at its ends nor the little word before one there.
std::string rejection_reason(std::string_view message);

// "N orders rejected: n1 reason1, n2 reason2", the reasons by count, the most first (in
// the order they first came where counts tie), then the first `shown` refusals of the
// result's "rejections" records, each its time and message on a line of its own, and a
// last line that sends the reader to `where` for the rest. Empty where there are none.
std::string rejection_summary(const host::List& rejections, size_t shown, const std::string& where);

}  // namespace corvanta::run
