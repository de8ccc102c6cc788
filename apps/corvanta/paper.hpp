// `corvanta paper`: paper trading over the local store, one engine run per --at moment,
// the state carried in the --state folder, then the paper account.
#pragma once

namespace corvanta::app {

// The command's work; a bad input is a ValueError naming it, raised before anything is
// written.
int paper(int argc, char** argv);

}  // namespace corvanta::app
