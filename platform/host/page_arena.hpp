// Room for many large arrays that live about as long as each other and are filled at
// once from several threads, as a run's bar tables are. The arena maps memory from the
// system in large blocks and asks for huge pages where the system offers them, so that
// filling a block costs a page fault per 2 MiB rather than one per 4 KiB (and threads
// that fault at once do not queue on the process's memory map). Each array keeps its
// block alive; a block goes back to the system with its last array.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

namespace host {

class PageArena {
 public:
  // Blocks of `block_bytes` (a multiple of the huge page size); an array larger than a
  // block gets a block of its own.
  explicit PageArena(size_t block_bytes = size_t{64} << 20);

  // Room for `count` doubles, left uninitialised. Safe to call from several threads.
  // Fails with std::bad_alloc when the system has no memory to map.
  std::shared_ptr<double[]> doubles(size_t count);

 private:
  struct Block;
  static std::shared_ptr<Block> map_block(size_t bytes);

  size_t block_bytes_;
  std::mutex mutex_;
  std::shared_ptr<Block> current_;
  size_t used_ = 0;
};

}  // namespace host
