/*
 * Checks that a run's registry keeps models apart by account type and leaves the type of a code to
 * a lookup the run supplies. The failures are told apart by kind: a valid type without models is a
 * RuntimeError, a name that is no type a KeyError.
 */
#include "ztquant/model_registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/expect_error.hpp"
#include "support/fake_accounts.hpp"

namespace {

using host::ErrorKind;
using test_support::expect_error;
using ztquant::DEFAULT_ACCOUNT_TYPE;
using ztquant::ModelRegistry;

TEST(ModelRegistryTest, ModelsAreFoundOnlyInTheirTypesSlot) {
  ModelRegistry registry;
  int built = 0;
  registry.set_models(
      DEFAULT_ACCOUNT_TYPE::FUTURE,
      [&built](double, std::unique_ptr<ztquant::AccountPositions>) {
        // Counts calls, as registering must not build an account by itself.
        ++built;
        return std::make_shared<test_support::FakeBookAccount>();
      },
      [] { return std::make_unique<test_support::FakeAccountPositions>(); });
  // The position model's product is passed into the account model, which takes ownership of it.
  registry.get_account_model("FUTURE")(0.0, registry.get_position_model("FUTURE")());
  EXPECT_EQ(built, 1);
  expect_error([&] { registry.get_account_model("STOCK"); }, ErrorKind::RuntimeError,
               "the run has no models of the account type 'STOCK'");
  expect_error([&] { registry.get_position_model("OPTION"); }, ErrorKind::RuntimeError);
  // Names are never loaded: one that is no account type is a lookup failure.
  expect_error([&] { registry.get_account_model("corvanta.mod.stock.account_model.refbook"); }, ErrorKind::KeyError);
  // Names are matched with their case, so the lower-case form is unknown.
  expect_error([&] { registry.get_position_model("future"); }, ErrorKind::KeyError, "'future'");
}

TEST(ModelRegistryTest, AccountTypesComeFromTheRunsLookup) {
  ModelRegistry registry;
  expect_error([&] { registry.get_account_type("000001.SZ"); }, ErrorKind::RuntimeError,
               "the run has no account type lookup");
  // Returns views of string literals, which stay valid after the call.
  registry.set_account_type_lookup([](const std::string& code) -> std::string_view {
    return code.starts_with("IF") ? "FUTURE" : "STOCK";
  });
  EXPECT_EQ(registry.get_account_type("IF2401"), "FUTURE");
  EXPECT_EQ(registry.get_account_type("000001.SZ"), "STOCK");
}

}  // namespace
