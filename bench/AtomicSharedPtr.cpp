/*
 * Forwards loads and stores, sequentially consistent by default, to one heap-held atomic pointer
 * that is null until the first Store.
 */
#include "AtomicSharedPtr.hpp"

#include <atomic>
#include <memory>
#include <utility>

#if !defined(__cpp_lib_atomic_shared_ptr)
#error "std::atomic<std::shared_ptr> needs C++20 and a library that has it"
#endif

struct AtomicSharedPtr::Atomic {
  std::atomic<std::shared_ptr<const void>> pointer;
};

AtomicSharedPtr::AtomicSharedPtr() : atomic_(std::make_unique<Atomic>()) {}
// Defaulted here, where Atomic is complete: unique_ptr cannot delete an incomplete type.
AtomicSharedPtr::~AtomicSharedPtr() = default;

std::shared_ptr<const void> AtomicSharedPtr::Load() const { return atomic_->pointer.load(); }

void AtomicSharedPtr::Store(std::shared_ptr<const void> desired) {
  atomic_->pointer.store(std::move(desired));
}
