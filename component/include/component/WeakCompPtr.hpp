// WeakCompPtr: a reference to a component that does not keep it alive.
//
// Reference counting cannot free a cycle: two components that hold a CompPtr
// to each other keep each other alive after everyone else has let go. A tree
// whose children point back at their parents, an observer and what it
// observes, a cache and its entries: one side of each link must not count.
// A WeakCompPtr is that side. It observes a weak-capable component (one on an
// IWeakComp, counted by WeakRefCount) and turns into a strong reference only
// while the component still lives:
//
//   #include "component/WeakCompPtr.hpp"
//
//   CompPtr<NodeIComp> parent = MakeComp<Node>();
//   WeakCompPtr<NodeIComp> up = parent;            // the count stays 1
//   if (CompPtr<NodeIComp> p = up.Lock()) {         // 2 while p lives
//     p->Execute(1, 2);
//   }
//   parent.Reset();                                 // 0: the node is destroyed
//   assert(!up.Lock());                             // empty from now on
//
// The rules:
// - A weak handle is made from a CompPtr, implicitly, as std::weak_ptr is made
//   from std::shared_ptr, or by `WeakCompPtr<I>::Observe(p)` from a raw
//   pointer whose reference the caller holds. There is no constructor from a
//   raw pointer, and no raw pointer out of a weak handle: the only way to the
//   object is Lock, which returns a strong reference or nothing.
// - The object is destroyed at its last strong Release, as if no weak handle
//   existed. Lock never brings it back: once the strong count has reached
//   zero, every Lock returns an empty handle, also from inside the destructor.
// - Weak handles may be made, copied, locked and dropped anywhere, inside the
//   object's own destructor too; the counts they hold stay until the last of
//   them goes.
// - Two weak handles are equal when they were made from the same object, and
//   stay so after it is destroyed.
//
// A weak handle is one pointer: the address of the object's counts, which
// WeakRefCount.hpp explains. Like CompPtr, distinct handles may be used on
// any threads at once; one handle is not to be written on one thread while it
// is used on another.

#ifndef REFCOUNT_COMPONENT_WEAK_COMP_PTR_HPP
#define REFCOUNT_COMPONENT_WEAK_COMP_PTR_HPP

#include <cstddef>
#include <type_traits>
#include <utility>

#include "component/CompPtr.hpp"
#include "component/IWeakComp.hpp"
#include "component/TrackingHooks.hpp"
#include "component/Version.hpp"
#include "component/WeakRefCount.hpp"

/// Observes an `I`, a weak-capable interface or component, without keeping
/// it alive; or nothing.
template <typename I>
class REFCOUNT_ABI WeakCompPtr {
  template <typename U>
  using EnableIfConvertible = std::enable_if_t<std::is_convertible_v<U*, I*>>;
  template <typename>
  static constexpr bool never = false;

 public:
  using element_type = I;

  /// An empty weak handle.
  constexpr WeakCompPtr() noexcept = default;
  // NOLINTNEXTLINE(*-explicit-*): converts as a null pointer does
  constexpr WeakCompPtr(std::nullptr_t) noexcept {}

  /// Observes what `strong` holds, or nothing.
  // NOLINTNEXTLINE(*-explicit-*): converts as std::shared_ptr to std::weak_ptr
  template <typename U, typename = EnableIfConvertible<U>>
  WeakCompPtr(const CompPtr<U>& strong) : counts_(Observed(strong.Get())) {}

  /// Observes `comp`, whose reference the caller holds meanwhile. Null gives
  /// an empty handle.
  [[nodiscard]] static WeakCompPtr Observe(I* comp) {
    WeakCompPtr handle;
    handle.counts_ = Observed(comp);
    return handle;
  }

  /// Observes what `other` observes.
  WeakCompPtr(const WeakCompPtr& other) : counts_(Added(other.counts_)) {}
  // NOLINTNEXTLINE(*-explicit-*): converts where U* converts to I*
  template <typename U, typename = EnableIfConvertible<U>>
  WeakCompPtr(const WeakCompPtr<U>& other) : counts_(Added(other.counts_)) {}

  /// Takes over what `other` observes and leaves `other` empty.
  WeakCompPtr(WeakCompPtr&& other) noexcept : counts_(std::exchange(other.counts_, nullptr)) {}
  // NOLINTNEXTLINE(*-explicit-*): converts where U* converts to I*
  template <typename U, typename = EnableIfConvertible<U>>
  WeakCompPtr(WeakCompPtr<U>&& other) noexcept : counts_(std::exchange(other.counts_, nullptr)) {}

  // For its message alone, as CompPtr's: explicit, so that it takes part only
  // where a weak handle is constructed by name.
  template <typename U>
  explicit WeakCompPtr(U* /*comp*/) {
    static_assert(
        never<U>,
        "WeakCompPtr has no constructor from a raw pointer: say WeakCompPtr<I>::Observe(p) "
        "while you hold a reference to p, or make it from a CompPtr");
  }

  ~WeakCompPtr() {
    // Checked here, where every weak handle passes, and not in the class, so
    // that a class may hold a weak handle to its own, still incomplete, type.
    static_assert(IsWeakInterface<I>::value,
                  "WeakCompPtr<I> needs a weak-capable I: an interface derived from IWeakComp, "
                  "whose components derive from WeakRefCount");
    if (counts_ != nullptr) {
      counts_->ReleaseWeak();
    }
  }

  // Each assignment takes its new weak reference before it gives up the old
  // one, as CompPtr's do; self-assignment is safe for the same reason.
  // NOLINTNEXTLINE(*-unhandled-self-assignment): copy-and-swap, see above
  WeakCompPtr& operator=(const WeakCompPtr& other) {
    WeakCompPtr(other).Swap(*this);
    return *this;
  }
  template <typename U, typename = EnableIfConvertible<U>>
  WeakCompPtr& operator=(const WeakCompPtr<U>& other) {
    WeakCompPtr(other).Swap(*this);
    return *this;
  }
  WeakCompPtr& operator=(WeakCompPtr&& other) noexcept {
    WeakCompPtr(std::move(other)).Swap(*this);
    return *this;
  }
  template <typename U, typename = EnableIfConvertible<U>>
  WeakCompPtr& operator=(WeakCompPtr<U>&& other) noexcept {
    WeakCompPtr(std::move(other)).Swap(*this);
    return *this;
  }
  template <typename U, typename = EnableIfConvertible<U>>
  WeakCompPtr& operator=(const CompPtr<U>& strong) {
    WeakCompPtr(strong).Swap(*this);
    return *this;
  }
  WeakCompPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  /// A new strong reference to the object, or an empty handle once its last
  /// strong reference is gone. Ends the process if the count would pass
  /// INT32_MAX, as AddRef does.
  [[nodiscard]] CompPtr<I> Lock() const {
    REFCOUNT_TRACK_LOCKING();
    if (counts_ == nullptr || !WeakCounts::Protocol::TryAddRef(counts_->strong)) {
      return nullptr;
    }
    using Weak = typename I::WeakInterface;
    I* const comp = static_cast<I*>(&CountsInFront<WeakCounts>::Object<Weak>(*counts_));
    REFCOUNT_TRACK_LOCKED(comp);
    return CompPtr<I>::Adopt(comp);
  }

  /// Whether the object's last strong reference is gone, or the handle is
  /// empty. A hint: on other threads the last reference may go, or be locked,
  /// the moment this returns. Only Lock decides.
  [[nodiscard]] bool Expired() const noexcept {
    return counts_ == nullptr || counts_->strong.load() <= 0;
  }

  /// Gives up what the handle observes, if anything, and leaves it empty.
  void Reset() noexcept {
    if (WeakCounts* const old = std::exchange(counts_, nullptr)) {
      old->ReleaseWeak();
    }
  }

  void Swap(WeakCompPtr& other) noexcept { std::swap(counts_, other.counts_); }
  friend void swap(WeakCompPtr& left, WeakCompPtr& right) noexcept { left.Swap(right); }

 private:
  template <typename U>
  friend class WeakCompPtr;
  template <typename T, typename U>
  friend bool operator==(const WeakCompPtr<T>& left, const WeakCompPtr<U>& right) noexcept;
  template <typename T>
  friend bool operator==(const WeakCompPtr<T>& handle, std::nullptr_t) noexcept;

  static WeakCounts* Observed(I* comp) {
    if (comp == nullptr) {
      return nullptr;
    }
    WeakCounts& counts =
        CountsInFront<WeakCounts>::Of(static_cast<typename I::WeakInterface&>(*comp));
    counts.AddWeak();
    return &counts;
  }
  static WeakCounts* Added(WeakCounts* counts) {
    if (counts != nullptr) {
      counts->AddWeak();
    }
    return counts;
  }

  WeakCounts* counts_ = nullptr;
};

/// Weak handles are equal when they observe the same object, alive or not, or
/// are both empty.
template <typename T, typename U>
bool operator==(const WeakCompPtr<T>& left, const WeakCompPtr<U>& right) noexcept {
  static_assert(std::is_convertible_v<T*, U*> || std::is_convertible_v<U*, T*>,
                "weak handles compare only where their pointers would");
  return left.counts_ == right.counts_;
}
template <typename T, typename U>
bool operator!=(const WeakCompPtr<T>& left, const WeakCompPtr<U>& right) noexcept {
  return !(left == right);
}
template <typename T>
bool operator==(const WeakCompPtr<T>& handle, std::nullptr_t) noexcept {
  return handle.counts_ == nullptr;
}
template <typename T>
bool operator==(std::nullptr_t, const WeakCompPtr<T>& handle) noexcept {
  return handle == nullptr;
}
template <typename T>
bool operator!=(const WeakCompPtr<T>& handle, std::nullptr_t) noexcept {
  return !(handle == nullptr);
}
template <typename T>
bool operator!=(std::nullptr_t, const WeakCompPtr<T>& handle) noexcept {
  return !(handle == nullptr);
}

#endif  // REFCOUNT_COMPONENT_WEAK_COMP_PTR_HPP
