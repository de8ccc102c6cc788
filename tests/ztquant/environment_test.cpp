/*
 * Follows the process-wide current environment through creation, replacement and deletion. With
 * none set, instance() returns null while get_instance() throws. The test deletes any current one
 * first, so it does not depend on what ran before it.
 */
#include "ztquant/environment.hpp"

#include <gtest/gtest.h>

#include "host/error.hpp"

namespace {

TEST(EnvironmentTest, OneCurrentEnvironmentAtATime) {
  ztquant::Environment::del_instance();
  EXPECT_EQ(ztquant::Environment::instance(), nullptr);
  EXPECT_THROW(ztquant::Environment::get_instance(), host::Error);
  auto& first = ztquant::Environment::create(host::Value::dict({{"run", 1}}));
  EXPECT_EQ(&ztquant::Environment::get_instance(), &first);
  auto& second = ztquant::Environment::create(host::Value::dict({{"run", 2}}));
  EXPECT_EQ(ztquant::Environment::get_instance().config()["run"], host::Value(2));
  EXPECT_EQ(ztquant::Environment::instance(), &second);
  ztquant::Environment::del_instance();
  EXPECT_EQ(ztquant::Environment::instance(), nullptr);
}

}  // namespace
