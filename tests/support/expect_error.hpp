// Checks that a call fails with a host error of one kind and, where given, one message.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "host/error.hpp"

namespace test_support {

// Fails the test unless `call` throws a host::Error of `kind` whose text is `message`
// (any text when no message is given). Returns the error's text for further checks.
inline std::string expect_error(const std::function<void()>& call, host::ErrorKind kind,
                                const std::optional<std::string>& message = std::nullopt) {
  try {
    call();
  } catch (const host::Error& error) {
    EXPECT_EQ(host::kind_name(error.kind()), host::kind_name(kind)) << error.what();
    if (message) {
      EXPECT_EQ(std::string(error.what()), *message);
    }
    return error.what();
  }
  ADD_FAILURE() << "no error; expected " << host::kind_name(kind) << (message ? ": " + *message : "");
  return {};
}

}  // namespace test_support
