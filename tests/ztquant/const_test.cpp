/*
 * Checks that enumerations convert to their names and back, partly while compiling and partly at
 * run time. The static assertions pin how many members are counted, and the round-trip helper then
 * walks the members that enum_members yields and looks each one up by its own name. Separate tests
 * compare against literal text, since a round trip alone would also pass with names that were
 * wrong in both directions.
 */
#include "ztquant/const.hpp"

#include <gtest/gtest.h>

#include "host/error.hpp"
#include "ztquant/events.hpp"

namespace {

// The name tables are tied to their enumerations by the member count the compiler
// reports: it must count members wherever the enumeration is declared, and stop at
// the first value that is not one.
namespace counted {
enum class Three { A, B, C };
enum class Gap { A, B, D = 3 };
enum class Empty {};
struct Holder {
  enum class Inner { X, Y2 };
};
}  // namespace counted
static_assert(host::enum_count<counted::Three>() == 3);
// D is 3 and nothing has the value 2, so counting stops after A and B and gives 2, not 3. An
// enumeration with a hole would therefore lose its later members from the name table.
static_assert(host::enum_count<counted::Gap>() == 2);
static_assert(host::enum_count<counted::Empty>() == 0);
static_assert(host::enum_count<counted::Holder::Inner>() == 2);
static_assert(host::enum_count<ztquant::EXECUTION_PHASE>() == 9);

template <class E>
void expect_names_round_trip() {
  for (E member : host::enum_members<E>()) {
    EXPECT_EQ(host::enum_from_name<E>(host::name_of(member)), member) << host::name_of(member);
  }
  // An unknown name has to throw. ADD_FAILURE is reached only if the lookup returns, and the
  // message is just the name in single quotes.
  try {
    host::enum_from_name<E>("NO_SUCH_MEMBER");
    ADD_FAILURE() << "an unknown name was found";
  } catch (const host::Error& error) {
    EXPECT_TRUE(error.is(host::ErrorKind::LookupError));
    EXPECT_STREQ(error.what(), "'NO_SUCH_MEMBER'");
  }
}

TEST(ConstTest, EveryEnumerationFindsItsMembersByName) {
  expect_names_round_trip<ztquant::SIDE>();
  expect_names_round_trip<ztquant::ORDER_STATUS>();
  expect_names_round_trip<ztquant::ORDER_TYPE>();
  expect_names_round_trip<ztquant::POSITION_EFFECT>();
  expect_names_round_trip<ztquant::DEFAULT_ACCOUNT_TYPE>();
  expect_names_round_trip<ztquant::COMMISSION_TYPE>();
  expect_names_round_trip<ztquant::HEDGE_TYPE>();
  expect_names_round_trip<ztquant::RUN_TYPE>();
  expect_names_round_trip<ztquant::BAR_STATUS>();
  expect_names_round_trip<ztquant::EXECUTION_PHASE>();
  expect_names_round_trip<ztquant::EVENT>();
}

TEST(ConstTest, MembersCarryTheirOwnNames) {
  EXPECT_EQ(host::name_of(ztquant::ORDER_STATUS::PENDING_CANCEL), "PENDING_CANCEL");
  EXPECT_EQ(host::name_of(ztquant::POSITION_EFFECT::CLOSE_ONLY_TODAY), "CLOSE_ONLY_TODAY");
  EXPECT_EQ(host::name_of(ztquant::EVENT::ON_LINE_PROFILER_RESULT), "ON_LINE_PROFILER_RESULT");
  EXPECT_EQ(host::name_of(ztquant::EXECUTION_PHASE::SCHEDULED), "SCHEDULED");
}

// A run type is read from a short code such as "p" or from the full member name, while
// run_type_code gives back the code. Text that is neither throws.
TEST(ConstTest, RunTypesReadFromCodesOrNames) {
  EXPECT_EQ(ztquant::run_type_from_text("p"), ztquant::RUN_TYPE::PAPER_TRADING);
  EXPECT_EQ(ztquant::run_type_from_text("BACKTEST"), ztquant::RUN_TYPE::BACKTEST);
  EXPECT_EQ(ztquant::run_type_code(ztquant::RUN_TYPE::LIVE_TRADING), "r");
  EXPECT_THROW(ztquant::run_type_from_text("x"), host::Error);
}

}  // namespace
