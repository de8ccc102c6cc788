// The package's trading errors: a failed account query reaches its caller as a
// TradeException, a refused futures order as an OrderException, each carrying its message.
// They are kinds of the host's one error type, so callers tell them apart by kind().
#pragma once

#include "host/error.hpp"

namespace corvanta::utils {

using host::OrderException;
using host::TradeException;

}  // namespace corvanta::utils
