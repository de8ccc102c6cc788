// The order policy is all in its header.
#include "corvanta/mod/realtime/dealrelay.hpp"
