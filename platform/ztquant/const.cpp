/*
 * Turns run types into their short codes and back, with one table serving both directions.
 */
#include "ztquant/const.hpp"

namespace ztquant {
namespace {

constexpr std::array<std::string_view, 3> kRunTypeCodes{"b", "p", "r"};
static_assert(kRunTypeCodes.size() == host::enum_count<RUN_TYPE>(), "one code for each run type");

}  // namespace

std::string_view run_type_code(RUN_TYPE type) { return kRunTypeCodes[static_cast<size_t>(type)]; }

// Codes are tried first, so "p" gives PAPER_TRADING; text matching no code is looked up as a
// member name.
RUN_TYPE run_type_from_text(std::string_view text) {
  for (RUN_TYPE type : host::enum_members<RUN_TYPE>()) {
    if (run_type_code(type) == text) return type;
  }
  return host::enum_from_name<RUN_TYPE>(text);
}

}  // namespace ztquant
