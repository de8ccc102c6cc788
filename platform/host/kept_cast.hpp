// A dynamic cast kept for the object cast last. The run's data proxy, broker and stock
// account are cast from their interfaces several times an order, and a cast walks the
// class graph comparing type names: some 200 instructions, a fifth of an order's booking.
// The kept answer stands while the pointer given names the object cast last, still alive
// and owned as it was; any other pointer is cast anew.
#pragma once

#include <memory>

namespace host {

template <class To, class From>
class KeptCast {
 public:
  // dynamic_cast<To*>(held.get()).
  To* operator()(const std::shared_ptr<From>& held) {
    // The weak owner keeps the owner's bookkeeping from being reused, so that an owner
    // equal to it, alive, is the one the cast was made under.
    if (held.get() != from_ || owner_.expired() || held.owner_before(owner_) || owner_.owner_before(held)) {
      to_ = dynamic_cast<To*>(held.get());
      from_ = held.get();
      owner_ = held;
    }
    return to_;
  }

 private:
  std::weak_ptr<From> owner_;
  From* from_ = nullptr;
  To* to_ = nullptr;
};

}  // namespace host
