/*
 * Checks the container that keeps one position per code: creation on demand, insertion order,
 * lookup, erasing and failed lookups. Most tests compare addresses rather than values, because
 * callers hold references to positions while the container grows and shrinks.
 */
#include "ztquant/positions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "support/expect_error.hpp"

namespace {

// Its constructor from a code is what lets a container without a factory build it.
struct Holding {
  explicit Holding(std::string code) : code(std::move(code)) {}
  std::string code;
  int quantity = 0;
};

TEST(PositionsTest, MakesEachPositionOnceThroughTheFactory) {
  std::vector<std::string> made;
  // Noting each code shows how often the factory runs, and the quantity of 100 shows that its
  // product is the one stored.
  ztquant::Positions<Holding> positions([&](const std::string& code) {
    made.push_back(code);
    auto holding = std::make_unique<Holding>(code);
    holding->quantity = 100;
    return holding;
  });
  Holding& first = positions.get_or_create("000001.SZ");
  // Differs from the factory's 100, so a position made anew would be noticed below.
  first.quantity = 300;
  positions.get_or_create("600000.SH");
  // Growth of the container keeps earlier references valid.
  for (int i = 0; i < 64; ++i) positions.get_or_create("code" + std::to_string(i));
  EXPECT_EQ(&positions.get_or_create("000001.SZ"), &first);
  EXPECT_EQ(positions.at("000001.SZ").quantity, 300);
  EXPECT_EQ(positions["600000.SH"].quantity, 100);
  // Two named codes and 64 generated ones; the repeated request for 000001.SZ made nothing.
  EXPECT_EQ(made.size(), 66u);
  EXPECT_EQ(positions.size(), 66u);
}

TEST(PositionsTest, KeysInInsertionOrder) {
  ztquant::Positions<Holding> positions;
  // The last code repeats the second, and must neither add a key nor move the existing one.
  for (const char* code : {"600000.SH", "000001.SZ", "300750.SZ", "000001.SZ"}) positions.get_or_create(code);
  EXPECT_EQ(positions.keys(), (std::vector<std::string>{"600000.SH", "000001.SZ", "300750.SZ"}));
  std::vector<std::string> made_for;
  for (const auto& item : positions.items()) made_for.push_back(item.position->code);
  EXPECT_EQ(made_for, positions.keys());
}

// Thousands of codes of one shape, as an exchange numbers them: every one keeps its own
// position through each growth of the index, and a code of the same shape never added
// is not found.
TEST(PositionsTest, FindsEveryCodeAmongThousands) {
  ztquant::Positions<Holding> positions;
  std::vector<Holding*> made;
  // Even numbers only, from 600000 to 609998, which leaves the odd ones between them as absent
  // codes of the same shape.
  for (int i = 0; i < 5000; ++i) made.push_back(&positions.get_or_create(std::to_string(600000 + 2 * i) + ".SH"));
  for (int i = 0; i < 5000; ++i) {
    const std::string code = std::to_string(600000 + 2 * i) + ".SH";
    ASSERT_EQ(&positions.at(code), made[static_cast<size_t>(i)]) << code;
    // The items stay in insertion order, so the index of creation is also the index in the list.
    ASSERT_EQ(positions.items()[static_cast<size_t>(i)].order_book_id, code);
    ASSERT_FALSE(positions.contains(std::to_string(600001 + 2 * i) + ".SH"));
  }
  EXPECT_EQ(positions.size(), 5000u);
}

// A dropped position leaves the others findable at their own positions, in their order,
// and its code may come again as a new position.
TEST(PositionsTest, ErasingKeepsTheOthers) {
  ztquant::Positions<Holding> positions;
  std::vector<Holding*> made;
  for (int i = 0; i < 100; ++i) made.push_back(&positions.get_or_create(std::to_string(600000 + i) + ".SH"));
  positions.erase("600010.SH");
  // Erasing a code that was never added changes nothing, so the size falls by one in all.
  positions.erase("999999.SH");
  EXPECT_EQ(positions.size(), 99u);
  EXPECT_FALSE(positions.contains("600010.SH"));
  for (int i = 0; i < 100; ++i) {
    if (i == 10) continue;
    const std::string code = std::to_string(600000 + i) + ".SH";
    ASSERT_EQ(&positions.at(code), made[static_cast<size_t>(i)]) << code;
    // Items after the erased one move up by one place: code 600011 of i = 11 is now at index 10.
    ASSERT_EQ(positions.items()[static_cast<size_t>(i < 10 ? i : i - 1)].order_book_id, code);
  }
  // The returning code goes to the end, not back to its old place.
  positions.get_or_create("600010.SH");
  EXPECT_EQ(positions.keys().back(), "600010.SH");
}

TEST(PositionsTest, IndexingAnUnknownCodeFailsWithoutCreating) {
  ztquant::Positions<Holding> positions;
  positions.get_or_create("000001.SZ");
  // A const view, to reach the const form of the index operator as well.
  const auto& view = positions;
  test_support::expect_error([&] { positions.at("600000.SH"); }, host::ErrorKind::KeyError, "'600000.SH'");
  test_support::expect_error([&] { positions["600000.SH"]; }, host::ErrorKind::KeyError, "'600000.SH'");
  test_support::expect_error([&] { view["600000.SH"]; }, host::ErrorKind::KeyError, "'600000.SH'");
  EXPECT_FALSE(positions.contains("600000.SH"));
  EXPECT_TRUE(positions.contains("000001.SZ"));
  EXPECT_EQ(positions.size(), 1u);
}

}  // namespace
