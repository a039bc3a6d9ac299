#include "Memory.hpp"

#include <malloc.h>

#include <cstddef>
#include <iostream>
#include <memory>
#include <new>

#include "CaseInterfaces.hpp"
#include "Components.hpp"
#include "component/CompSlot.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/LocalRefCount.hpp"
#include "component/WeakRefCount.hpp"
#include "search/SearchComp.hpp"

namespace bench {

namespace {

/// What the allocators below have handed out, in bytes.
std::size_t& allocatedBytes() {
  static std::size_t bytes = 0;
  return bytes;
}

/// std::allocator, counting. Stateless like std::allocator, so that the
/// control block std::allocate_shared builds with it is as large as
/// std::make_shared's.
template <typename T>
struct CountingAllocator {
  using value_type = T;

  CountingAllocator() = default;
  template <typename U>
  explicit CountingAllocator(const CountingAllocator<U>& /*other*/) {}

  T* allocate(std::size_t n) {
    allocatedBytes() += n * sizeof(T);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }

  template <typename U>
  bool operator==(const CountingAllocator<U>& /*other*/) const {
    return true;
  }
  template <typename U>
  bool operator!=(const CountingAllocator<U>& /*other*/) const {
    return false;
  }
};

/// The one heap block of a std::make_shared<Payload>: object and control block.
std::size_t makeSharedBytes() {
  const std::size_t before = allocatedBytes();
  std::allocate_shared<Payload>(CountingAllocator<Payload>());
  return allocatedBytes() - before;
}

/// What the heap sets aside for a block of `size` bytes aligned to
/// `alignment`: the chunk the allocation really takes, less its header.
std::size_t usableFor(std::size_t size, std::size_t alignment = 0) {
  // Through operator new, as CreateComp allocates: an aligned one asks the C
  // heap for a size rounded up to the alignment, which is what it then takes.
  if (alignment == 0) {
    void* const block = ::operator new(size);
    const std::size_t usable = malloc_usable_size(block);
    ::operator delete(block);
    return usable;
  }
  void* const block = ::operator new (size, std::align_val_t{alignment});
  const std::size_t usable = malloc_usable_size(block);
  ::operator delete (block, std::align_val_t{alignment});
  return usable;
}

}  // namespace

void PrintMemory() {
  using Weak = Bare<WeakRefCount, WeakIComp>;
  using Contended = Bare<ContendedRefCount, ContendedIComp>;
  using Local = Bare<LocalRefCount, LocalIComp>;
  const std::size_t weak = sizeof(refcount::detail::WeakCounts) + sizeof(Weak);
  const std::size_t contended = sizeof(refcount::detail::ContendedCount) + sizeof(Contended);
  const std::size_t shared = makeSharedBytes();

  std::cout << "\n| object | size | allocation | usable in its heap chunk |\n|---|---|---|---|\n"
            << "| `SearchComp` | " << sizeof(SearchComp) << " B | " << sizeof(SearchComp) << " B | "
            << usableFor(sizeof(SearchComp)) << " B |\n"
            << "| weak-capable component | " << sizeof(Weak) << " B | " << weak << " B | "
            << usableFor(weak) << " B |\n"
            << "| component with two interfaces | " << sizeof(DualComp) << " B | "
            << sizeof(DualComp) << " B | " << usableFor(sizeof(DualComp)) << " B |\n"
            << "| contended component | " << sizeof(Contended) << " B | " << contended
            << " B, aligned to 64 | "
            << usableFor(contended, alignof(refcount::detail::ContendedCount)) << " B |\n"
            << "| component for one thread | " << sizeof(Local) << " B | " << sizeof(Local)
            << " B | " << usableFor(sizeof(Local)) << " B |\n"
            << "| `std::make_shared` of 16 bytes | " << sizeof(Payload) << " B | " << shared
            << " B with its control block | " << usableFor(shared) << " B |\n"
            << "| `CompSlot`, in place | " << sizeof(CompSlot<SlotIComp>) << " B, aligned to "
            << alignof(CompSlot<SlotIComp>) << " | | |\n";
}

}  // namespace bench
