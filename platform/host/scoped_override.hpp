// Swaps a process-wide pointer for the lifetime of a scope and puts the previous one
// back after, so that tests can install a clock, a settings object or a folder.
#pragma once

namespace host {

template <class T>
class ScopedOverride {
 public:
  ScopedOverride(T*& slot, T* value) : slot_(slot), previous_(slot) { slot_ = value; }
  ~ScopedOverride() { slot_ = previous_; }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  T*& slot_;
  T* previous_;
};

}  // namespace host
