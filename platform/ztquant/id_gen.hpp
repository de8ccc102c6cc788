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

// The next id of the class-wide sequence that a record class (orders, trades) holds for
// the whole process. The sequence is made on the first draw; the engine's sequences
// never run dry, so it is never made again.
template <class Record>
int64_t next_record_id() {
  static IdGen sequence = id_gen();
  return sequence.next();
}

}  // namespace ztquant
