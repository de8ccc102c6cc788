// `corvanta account`: one read-only query of a stock or margin account open in the local
// trading client, its records printed as a table. It places no orders.
#pragma once

namespace corvanta::app {

// A bad flag is a ValueError naming it; a trading client that cannot be reached is the
// link's error, in one line.
int account(int argc, char** argv);

}  // namespace corvanta::app
