// ContendedRefCount: reference counting for a component that many threads
// reference at once.
//
// A component on AbstractRefCount keeps its count beside its virtual-table
// pointer, in one cache line. Every AddRef and Release through the interface
// reads that pointer, so under contention each operation waits for the line
// twice: once to read the virtual table, once to write the count, while the
// other cores take it away between the two. ContendedRefCount keeps the count
// on a cache line of its own, in front of the component in the same
// allocation (CountsInFront.hpp), so that the line the cores fight over holds
// the count alone, and the one with the virtual-table pointer, which nobody
// writes, stays in every core's cache.
//
// A component derives from `ContendedRefCount<I>` where it would derive from
// `AbstractRefCount<I>`, and is written the same way; nothing else changes:
//
//   class SharedSearch final : public ContendedRefCount<SearchIComp> { ... };
//
// It keeps every promise of AbstractRefCount: a count that starts at 1, an
// AddRef that returns `this` and fails safe, sequentially consistent
// operations, the `verbose` flag and the destruction message after the
// derived one, and one count for several interfaces,
// `ContendedRefCount<I, More...>`. Like AbstractRefCount it refuses a
// weak-capable interface: it keeps no count that could outlive the object.
//
// Memory: a cache line, 64 bytes, in front of the component, and an
// allocation aligned to it; with no members of its own the component is 16
// bytes, its allocation 80. Choose it for the few objects that many threads
// reference all the time (a shared service, a registry); AbstractRefCount
// stays the compact default for everything else, whose counts one thread at a
// time touches.

#ifndef REFCOUNT_COMPONENT_CONTENDED_REF_COUNT_HPP
#define REFCOUNT_COMPONENT_CONTENDED_REF_COUNT_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "component/CountProtocol.hpp"
#include "component/CountsInFront.hpp"
#include "component/Interfaces.hpp"
#include "component/Version.hpp"

namespace refcount::detail {

/// The count in front of a contended component: a cache line of its own.
///
/// 64 bytes, the line of every x86-64 and of most ARM cores. A constant, not
/// std::hardware_destructive_interference_size, whose value g++ warns may
/// differ between translation units (-Winterference-size), which would give
/// one class two layouts in one program.
struct alignas(64) ContendedCount {
  using Protocol = CountProtocol<std::atomic<std::int32_t>>;
  using Creation = CountsInFront<ContendedCount>;
  /// No weak handle observes it.
  static constexpr bool observable = false;

  /// The references: 1 for the creator's.
  std::atomic<std::int32_t> strong{1};

  /// Gives up one reference; the last destroys the object and gives the
  /// storage back.
  template <typename Destroy>
  static void ReleaseStrong(ContendedCount& counts, Destroy destroy) {
    Protocol::Release(counts.strong, [&] {
      destroy();
      Creation::Deallocate(counts);
    });
  }

  /// After the constructor returned: nothing to do, as no weak handle can
  /// ask whether the object is one yet.
  static void Constructed(ContendedCount& /*counts*/) noexcept {}

  /// After a constructor threw: nobody can hold the object, so the storage
  /// goes back at once.
  static void Abandon(ContendedCount& counts) {
    Protocol::Abandon(counts.strong, 1);
    Creation::Deallocate(counts);
  }
};

static_assert(sizeof(ContendedCount) == 64, "the count fills its cache line alone");

}  // namespace refcount::detail

/// Mixes an atomic reference count, kept on a cache line of its own, into the
/// interface `I`, and into each of `More`. Their own operations stay pure:
/// the class is a base, never a component of its own.
template <typename I, typename... More>
class REFCOUNT_ABI ContendedRefCount
    : public refcount::detail::RefCountInFront<refcount::detail::ContendedCount, I, More...> {
 protected:
  ContendedRefCount() = default;
  ~ContendedRefCount() override = default;
};

#endif  // REFCOUNT_COMPONENT_CONTENDED_REF_COUNT_HPP
