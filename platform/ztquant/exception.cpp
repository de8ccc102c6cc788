/*
 * Copies a host error into a UserError for the caller to throw.
 */
#include "ztquant/exception.hpp"

namespace ztquant {

UserError patch_user_exc(const host::Error& error) { return UserError(error); }

}  // namespace ztquant
