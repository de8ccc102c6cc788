// Id sequences of the engine. Every sequence of a process draws from one counter, so an
// id is never handed out twice in a process, however often a sequence is made anew.
#pragma once

#include <cstdint>

namespace ztquant {

class IdGen {
 public:
  int64_t next();
};

// A new sequence. The shared counter starts, on the first draw of the process, from the
// process clock's seconds times 10,000, so that ids of successive runs rarely meet.
IdGen id_gen();

}  // namespace ztquant
