#include "host/kept_cast.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <new>

namespace {

struct Base {
  virtual ~Base() = default;
};
struct Left : Base {};
struct Right : Base {};

using Cast = host::KeptCast<Left, Base>;

// The kept answer is the cast's for the object given, whichever was given before it.
TEST(KeptCastTest, AnswersAsTheCastDoesForEachObjectGiven) {
  Cast cast;
  const std::shared_ptr<Base> left = std::make_shared<Left>();
  const std::shared_ptr<Base> right = std::make_shared<Right>();
  EXPECT_EQ(cast(nullptr), nullptr);
  EXPECT_EQ(cast(left), dynamic_cast<Left*>(left.get()));
  EXPECT_EQ(cast(left), dynamic_cast<Left*>(left.get()));
  EXPECT_EQ(cast(right), nullptr);
  EXPECT_EQ(cast(right), nullptr);
  EXPECT_EQ(cast(left), dynamic_cast<Left*>(left.get()));
  EXPECT_EQ(cast(nullptr), nullptr);
}

// A pointer equal to the one cast last but owned otherwise may name another object, of
// another type, made where the first one was: it is cast anew.
TEST(KeptCastTest, CastsAnewAPointerOwnedByAnotherOwner) {
  Cast cast;
  alignas(Left) alignas(Right) unsigned char room[sizeof(Left) > sizeof(Right) ? sizeof(Left) : sizeof(Right)];
  // Both owners stay alive throughout.
  const auto first_owner = std::make_shared<int>(0);
  const auto second_owner = std::make_shared<int>(0);
  Base* first = new (room) Left;
  EXPECT_EQ(cast(std::shared_ptr<Base>(first_owner, first)), static_cast<Left*>(first));
  first->~Base();
  Base* second = new (room) Right;
  ASSERT_EQ(second, first);
  EXPECT_EQ(cast(std::shared_ptr<Base>(second_owner, second)), nullptr);
  second->~Base();
}

// Once the object cast last is gone, the same pointer with the same bookkeeping cannot
// come back; a pointer given after that is cast anew.
TEST(KeptCastTest, CastsAnewOnceTheObjectCastLastIsGone) {
  Cast cast;
  std::shared_ptr<Base> held = std::make_shared<Left>();
  Base* first = held.get();
  EXPECT_EQ(cast(held), dynamic_cast<Left*>(first));
  held = std::make_shared<Right>();
  EXPECT_EQ(cast(held), nullptr);
}

}  // namespace
