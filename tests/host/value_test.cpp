#include "host/value.hpp"

#include <gtest/gtest.h>

TEST(ValueTest, Smoke) { EXPECT_EQ(host::Value(1).py_repr(), "1"); }
