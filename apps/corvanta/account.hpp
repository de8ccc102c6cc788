// `corvanta account`: one read-only query of a stock or margin account open in the local
// trading client, or of a futures account logged in through the broker gateway, its
// records printed as a table. It places no orders.
#pragma once

namespace corvanta::app {

// A bad flag is a ValueError naming it; a trading client or gateway that cannot be reached
// is the link's error, in one line. A futures account's trading password is read from
// standard input (without echo at a terminal).
int account(int argc, char** argv);

}  // namespace corvanta::app
