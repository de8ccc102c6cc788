// Errors marked as the user's: raised on account of what the strategy did, so that the
// engine reports them as the strategy's errors, not its own.
#pragma once

#include "host/error.hpp"

namespace ztquant {

class UserError : public host::Error {
 public:
  explicit UserError(const host::Error& error) : host::Error(error) {}
};

// The error to raise in place of `error`: the same kind and message, marked as the user's.
UserError patch_user_exc(const host::Error& error);

}  // namespace ztquant
