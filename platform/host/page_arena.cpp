#include "host/page_arena.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <limits>

#include <new>

namespace host {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Arrays start on a cache line.
constexpr size_t kAlign = 64;

size_t round_up(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

}  // namespace

struct PageArena::Block {
  Block(char* base, size_t bytes) : base(base), bytes(bytes) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { ::munmap(base, bytes); }

  char* base;
  size_t bytes;
};

PageArena::PageArena(size_t block_bytes) : block_bytes_(round_up(block_bytes, kHugePage)) {}

std::shared_ptr<PageArena::Block> PageArena::map_block(size_t bytes) {
  // One huge page more than asked, so that the block can start on a huge-page boundary.
  const size_t mapped = bytes + kHugePage;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  char* start = static_cast<char*>(raw);
  char* aligned = reinterpret_cast<char*>(round_up(reinterpret_cast<uintptr_t>(start), kHugePage));
  // The unaligned head and the tail past the block go back at once.
  if (aligned != start) ::munmap(start, static_cast<size_t>(aligned - start));
  if (size_t tail = mapped - static_cast<size_t>(aligned - start) - bytes; tail > 0) ::munmap(aligned + bytes, tail);
  // A hint only: without huge pages the block is ordinary memory.
  ::madvise(aligned, bytes, MADV_HUGEPAGE);
  try {
    return std::make_shared<Block>(aligned, bytes);
  } catch (...) {
    ::munmap(aligned, bytes);
    throw;
  }
}

std::shared_ptr<double[]> PageArena::doubles(size_t count) {
  // A count whose size wraps around would hand out room that is not there.
  if (count > (std::numeric_limits<size_t>::max() - 2 * kHugePage) / sizeof(double)) throw std::bad_alloc();
  const size_t bytes = round_up(count * sizeof(double), kAlign);
  if (bytes > block_bytes_) {
    std::shared_ptr<Block> own = map_block(round_up(bytes, kHugePage));
    return std::shared_ptr<double[]>(own, reinterpret_cast<double*>(own->base));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!current_ || used_ + bytes > current_->bytes) {
    current_ = map_block(block_bytes_);
    used_ = 0;
  }
  double* room = reinterpret_cast<double*>(current_->base + used_);
  used_ += bytes;
  return std::shared_ptr<double[]>(current_, room);
}

}  // namespace host
