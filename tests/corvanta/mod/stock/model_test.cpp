#include "corvanta/mod/stock/model.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/enum_names.hpp"
#include "support/expect_error.hpp"

namespace {

using corvanta::mod::stock::model::INSTRUMENT_TYPE;
namespace model = corvanta::mod::stock::model;

// The shortcuts stand in for the sets on every bar and order: for every kind, a new one
// included, they must answer what the sets answer.
TEST(InstrumentModel, AccountShortcutsAgreeWithTheAccountSets) {
  for (INSTRUMENT_TYPE kind : host::enum_members<INSTRUMENT_TYPE>()) {
    SCOPED_TRACE(std::string(host::name_of(kind)));
    EXPECT_EQ(model::in_future_account(kind), model::INST_TYPE_IN_FUTURE_ACCOUNT.contains(kind));
    EXPECT_EQ(model::in_option_account(kind), model::INST_TYPE_IN_OPTION_ACCOUNT.contains(kind));
  }
}

// A record's "type" text and the member name both read back as their kind, and no two
// kinds share a text.
TEST(InstrumentModel, KindTextsReadBackAsTheirKind) {
  std::set<std::string> texts;
  for (INSTRUMENT_TYPE kind : host::enum_members<INSTRUMENT_TYPE>()) {
    const std::string text(model::instrument_type_text(kind));
    SCOPED_TRACE(text);
    EXPECT_TRUE(texts.insert(text).second) << "a text of two kinds";
    EXPECT_EQ(model::instrument_type_from_text(text), kind);
    EXPECT_EQ(model::instrument_type_from_text(host::name_of(kind)), kind);
  }
  EXPECT_EQ(model::instrument_type_text(INSTRUMENT_TYPE::CS), "stock");
  EXPECT_EQ(model::instrument_type_text(INSTRUMENT_TYPE::FUTURE), "futures");
  EXPECT_EQ(model::instrument_type_text(INSTRUMENT_TYPE::PUBLIC_FUND), "PublicFund");
  test_support::expect_error([] { model::instrument_type_from_text("Stock"); }, host::ErrorKind::KeyError, "'Stock'");
}

}  // namespace
