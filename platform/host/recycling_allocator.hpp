// An allocator for objects made and dropped by the hundred at a time, such as the bars
// of each bar time: blocks freed on a thread wait on that thread's list and are handed
// out again, so that steady churn costs no trip through the general heap.
#pragma once

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define HOST_RECYCLING_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_RECYCLING_ASAN 1
#endif
#endif
#ifdef HOST_RECYCLING_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace host {

namespace recycling_detail {

// The freed blocks of one block size on the calling thread, up to a bound. The list is
// trivially destructible, so that it stays usable while the thread's other objects are
// destroyed; a closer frees what it keeps when the thread ends, and from then on
// blocks go straight back to the heap.
template <size_t Size, size_t Align>
class FreeList {
 public:
  static constexpr size_t kKept = 4096;

  void* take() {
    if (head_ == nullptr) return ::operator new(Size, std::align_val_t(Align));
    Node* node = head_;
    head_ = node->next;
    --count_;
    unpoison(node);
    return node;
  }
  void give(void* block) {
    if (closed_ || count_ == kKept) {
      ::operator delete(block, std::align_val_t(Align));
      return;
    }
    head_ = new (block) Node{head_};
    ++count_;
    poison(block);
  }
  static FreeList& mine() {
    thread_local FreeList list;
    thread_local Closer closer{&list};
    return list;
  }

 private:
  struct Node {
    Node* next;
  };
  // A block waiting on the list is off limits to the address checker, past the link that
  // chains it: a read through a pointer to a dropped object is reported as the heap's
  // use after free would be.
  static void poison([[maybe_unused]] void* block) {
#ifdef HOST_RECYCLING_ASAN
    if constexpr (Size > sizeof(Node)) {
      ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + sizeof(Node), Size - sizeof(Node));
    }
#endif
  }
  static void unpoison([[maybe_unused]] void* block) {
#ifdef HOST_RECYCLING_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block, Size);
#endif
  }
  struct Closer {
    FreeList* list;
    ~Closer() {
      list->closed_ = true;
      while (list->head_ != nullptr) {
        Node* next = list->head_->next;
        unpoison(list->head_);
        ::operator delete(static_cast<void*>(list->head_), std::align_val_t(Align));
        list->head_ = next;
      }
      list->count_ = 0;
    }
  };

  Node* head_ = nullptr;
  size_t count_ = 0;
  bool closed_ = false;
};

}  // namespace recycling_detail

template <class T>
class RecyclingAllocator {
 public:
  using value_type = T;

  RecyclingAllocator() = default;
  template <class U>
  RecyclingAllocator(const RecyclingAllocator<U>& /*other*/) {}  // NOLINT: rebinding converts implicitly

  T* allocate(size_t n) {
    if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(kAlign)));
    return static_cast<T*>(List::mine().take());
  }
  void deallocate(T* block, size_t n) {
    if (n != 1) {
      ::operator delete(static_cast<void*>(block), std::align_val_t(kAlign));
      return;
    }
    List::mine().give(block);
  }
  template <class U>
  bool operator==(const RecyclingAllocator<U>& /*other*/) const {
    return true;
  }

 private:
  static constexpr size_t kAlign = alignof(T) < alignof(void*) ? alignof(void*) : alignof(T);
  static constexpr size_t kSize = sizeof(T) < sizeof(void*) ? sizeof(void*) : sizeof(T);
  using List = recycling_detail::FreeList<kSize, kAlign>;
};

}  // namespace host
