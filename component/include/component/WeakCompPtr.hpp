// WeakCompPtr: a reference to a component that does not keep it alive.
//
// Reference counting cannot free a cycle: two components that hold a CompPtr
// to each other keep each other alive after everyone else has let go. A tree
// whose children point back at their parents, an observer and what it
// observes, a cache and its entries: one side of each link must not count.
// A WeakCompPtr is that side. It observes a weak-capable component (one on an
// IWeakComp or an IWeakRefCounted, counted by WeakRefCount) and turns into a
// strong reference only while the component still lives:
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
//   object's own destructor too, and in its constructor: if that throws, they
//   see the object gone. The counts they hold stay until the last of them
//   goes.
// - A weak handle may observe any weak-capable interface of a component with
//   several, and its Lock gives a handle to that interface.
// - Two weak handles are equal when they were made from the same object, and
//   stay so after it is destroyed; they order by that object too,
//   consistently with `==`, and hash alike where they are of one type, so that
//   observers can be kept in a std::set or a std::unordered_set of weak
//   handles (as std::owner_less orders std::weak_ptr).
//
// A weak handle is one pointer: its interface's address, with that
// interface's distance from the start of its object (a multiple of the
// pointer size, below 64 bytes) kept in the low bits, which alignment leaves
// free. From the two it finds the object's counts, in front of the object
// (WeakRefCount.hpp), without reading the object. Like CompPtr, distinct
// handles may be used on any threads at once; one handle is not to be
// written on one thread while it is used on another.

#ifndef REFCOUNT_COMPONENT_WEAK_COMP_PTR_HPP
#define REFCOUNT_COMPONENT_WEAK_COMP_PTR_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

#include "component/CompPtr.hpp"
#include "component/Fatal.hpp"
#include "component/IWeakComp.hpp"
#include "component/TrackingHooks.hpp"
#include "component/Version.hpp"
#include "component/WeakRefCount.hpp"

namespace refcount::detail {

/// The refusal of a weak handle to a type that is not weak-capable, made
/// once however many members ask (see OneCount in CreateComp.hpp). Asked in
/// the members, not the class, so that a class may hold a weak handle to its
/// own, still incomplete, type.
template <typename I>
struct WeakCapable {
  static constexpr bool value = IsWeakInterface<I>::value;
  static_assert(value,
                "WeakCompPtr<I> needs a weak-capable I: an interface derived from IWeakComp or "
                "IWeakRefCounted, or a component whose count is WeakRefCount");
};

}  // namespace refcount::detail

/// Observes an `I`, a weak-capable interface or component, without keeping
/// it alive; or nothing. Weak handles are equal when they observe the same
/// object, alive or not, or are both empty, and order in the total order of
/// std::less by that object, consistently with `==`: CompPtr's operators, by
/// the link within one type and by Identity() across two.
template <typename I>
class REFCOUNT_ABI WeakCompPtr : public refcount::detail::ComparedByIdentity<WeakCompPtr, I> {
  /// The counts in front of the object observed, which outlive it.
  using Counts = refcount::detail::WeakCounts;

  // Each condition names I through J, so that it is asked only when the
  // member is used, by when I is complete: a class may hold a weak handle to
  // its own, still incomplete, type. Whether J is weak-capable is asked only
  // of a J that U* converts to, so that no overload that merely considers a
  // weak handle to an unrelated type asks it, and only of a complete J: a
  // trait keeps the answer it first gave, and one asked of an interface only
  // declared (an overload on weak handles to it, called with a handle to it)
  // would refuse it for the rest of the translation unit. An incomplete J
  // passes, and the member's body, which needs it complete, refuses it there
  // if it is not weak-capable.
  template <typename U, typename J>
  using Converts = std::is_convertible<U*, J*>;
  template <typename J, typename = void>
  struct Complete : std::false_type {};
  template <typename J>
  struct Complete<J, std::void_t<decltype(sizeof(J))>> : std::true_type {};
  template <typename J>
  using Observable =
      std::disjunction<std::negation<Complete<J>>, refcount::detail::IsWeakInterface<J>>;
  /// Whether `U*` converts to `J*` as a pointer whose object has gone still
  /// may: not to a virtual base, whose place is a fact of the live object.
  template <typename U, typename J, typename = void>
  struct ConvertsWhenGone : std::false_type {};
  template <typename U, typename J>
  struct ConvertsWhenGone<U, J, std::void_t<decltype(static_cast<U*>(std::declval<J*>()))>>
      : Converts<U, J> {};

  template <typename U, typename J>
  using EnableIfObserves = std::enable_if_t<std::conjunction_v<Converts<U, J>, Observable<J>>, int>;
  template <typename U, typename J>
  using EnableIfCannotObserve =
      std::enable_if_t<std::conjunction_v<Converts<U, J>, std::negation<Observable<J>>>, int>;
  template <typename U, typename J>
  using EnableIfPointsTo = std::enable_if_t<Converts<U, J>::value, int>;
  template <typename U, typename J>
  using EnableIfConverts = std::enable_if_t<ConvertsWhenGone<U, J>::value, int>;
  template <typename U, typename J>
  using EnableIfConvertsOnlyWhileAlive =
      std::enable_if_t<Converts<U, J>::value && !ConvertsWhenGone<U, J>::value, int>;
  template <typename U, typename J>
  using EnableIfNotConvertible = std::enable_if_t<!Converts<U, J>::value, int>;

 public:
  using element_type = I;

  // The refusals are deleted declarations, for the traits and for their
  // lines, and each a candidate only where the handles' own conversions give
  // the call no other meaning, as CompPtr's are: a weak handle to a type that
  // is not weak-capable, from a handle that converts to it; one from a raw
  // pointer to what it could observe; one to a virtual base of what it
  // observes; and, only where the conversion is named or the handle is
  // assigned, one from a handle or a weak handle it does not convert from. A
  // weak handle to a type that is not weak-capable is refused also where it
  // is made empty, as it is destroyed, since an empty one must be
  // constructible while its type is incomplete.

  /// An empty weak handle.
  constexpr WeakCompPtr() noexcept = default;
  // NOLINTNEXTLINE(*-explicit-*): converts as a null pointer does
  constexpr WeakCompPtr(std::nullptr_t) noexcept {}

  /// Observes what `strong` holds, or nothing.
  // NOLINTNEXTLINE(*-explicit-*): converts as std::shared_ptr to std::weak_ptr
  template <typename U, typename J = I, EnableIfObserves<U, J> = 0>
  WeakCompPtr(const CompPtr<U>& strong) : link_(Observed(strong.Get())) {}
  template <typename U, typename J = I, EnableIfCannotObserve<U, J> = 0>
  WeakCompPtr(const CompPtr<U>& strong) = delete;  // WeakCompPtr<I> needs a weak-capable I
  template <typename U, typename J = I, EnableIfNotConvertible<U, J> = 0>
  explicit WeakCompPtr(const CompPtr<U>&) = delete;  // no downcast: make it from handle.Query<To>()

  /// Observes `comp`, whose reference the caller holds meanwhile. Null gives
  /// an empty handle.
  [[nodiscard]] static WeakCompPtr Observe(I* comp) {
    WeakCompPtr handle;
    handle.link_ = Observed(comp);
    return handle;
  }

  /// Observes what `other` observes.
  WeakCompPtr(const WeakCompPtr& other) : link_(Added(other.link_)) {}
  // NOLINTNEXTLINE(*-explicit-*): converts where U* converts to I*
  template <typename U, typename J = I, EnableIfConverts<U, J> = 0>
  WeakCompPtr(const WeakCompPtr<U>& other) : link_(Added(Converted<U>(other.link_))) {}

  /// Takes over what `other` observes and leaves `other` empty.
  WeakCompPtr(WeakCompPtr&& other) noexcept : link_(std::exchange(other.link_, 0)) {}
  // NOLINTNEXTLINE(*-explicit-*): converts where U* converts to I*
  template <typename U, typename J = I, EnableIfConverts<U, J> = 0>
  WeakCompPtr(WeakCompPtr<U>&& other) noexcept
      : link_(Converted<U>(std::exchange(other.link_, 0))) {}

  template <typename U, typename J = I, EnableIfPointsTo<U, J> = 0>
  WeakCompPtr(U* raw) = delete;  // no raw pointer in: say WeakCompPtr<I>::Observe(p)
  template <typename U, typename J = I, EnableIfNotConvertible<U, J> = 0>
  explicit WeakCompPtr(const WeakCompPtr<U>&) = delete;  // no downcast: Lock(), then Query<To>()
  template <typename U, typename J = I, EnableIfConvertsOnlyWhileAlive<U, J> = 0>
  WeakCompPtr(const WeakCompPtr<U>& other) = delete;  // a virtual base: Lock() and convert that

  ~WeakCompPtr() { Dropped(link_); }

  // Each assignment takes its new weak reference before it gives up the old
  // one, as CompPtr's do; self-assignment is safe for the same reason.
  // NOLINTNEXTLINE(*-unhandled-self-assignment): copy-and-swap, see above
  WeakCompPtr& operator=(const WeakCompPtr& other) {
    WeakCompPtr(other).Swap(*this);
    return *this;
  }
  template <typename U, typename J = I, EnableIfConverts<U, J> = 0>
  WeakCompPtr& operator=(const WeakCompPtr<U>& other) {
    WeakCompPtr(other).Swap(*this);
    return *this;
  }
  WeakCompPtr& operator=(WeakCompPtr&& other) noexcept {
    WeakCompPtr(std::move(other)).Swap(*this);
    return *this;
  }
  template <typename U, typename J = I, EnableIfConverts<U, J> = 0>
  WeakCompPtr& operator=(WeakCompPtr<U>&& other) noexcept {
    WeakCompPtr(std::move(other)).Swap(*this);
    return *this;
  }
  template <typename U, typename J = I, EnableIfObserves<U, J> = 0>
  WeakCompPtr& operator=(const CompPtr<U>& strong) {
    WeakCompPtr(strong).Swap(*this);
    return *this;
  }
  template <typename U, typename J = I, EnableIfNotConvertible<U, J> = 0>
  WeakCompPtr& operator=(const WeakCompPtr<U>&) = delete;  // no downcast: Lock(), then Query<To>()
  template <typename U, typename J = I, EnableIfNotConvertible<U, J> = 0>
  WeakCompPtr& operator=(const CompPtr<U>&) = delete;  // no downcast: assign handle.Query<To>()
  WeakCompPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  /// A new strong reference to the object, or an empty handle once its last
  /// strong reference is gone. Ends the process if the count would pass
  /// INT32_MAX, as AddRef does.
  [[nodiscard]] CompPtr<I> Lock() const {
    if constexpr (refcount::detail::WeakCapable<I>::value) {
      REFCOUNT_TRACK_LOCKING(link_ == 0 ? nullptr : StartOf(link_));
      if (link_ == 0 || !Counts::Protocol::TryAddRef(CountsOf(link_).strong)) {
        return nullptr;
      }
      I* const comp = PointerOf(link_);
      REFCOUNT_TRACK_LOCKED();
      return CompPtr<I>::Adopt(comp);
    } else {
      return nullptr;
    }
  }

  /// Whether the object's last strong reference is gone, or the handle is
  /// empty. A hint: on other threads the last reference may go, or be locked,
  /// the moment this returns. Only Lock decides.
  [[nodiscard]] bool Expired() const noexcept {
    return link_ == 0 || CountsOf(link_).strong.load() <= 0;
  }

  /// Gives up what the handle observes, if anything, and leaves it empty.
  void Reset() noexcept { Dropped(std::exchange(link_, 0)); }

  void Swap(WeakCompPtr& other) noexcept { std::swap(link_, other.link_); }
  friend void swap(WeakCompPtr& left, WeakCompPtr& right) noexcept { left.Swap(right); }

  /// The identity of the object observed, alive or not: the address of its
  /// counts, which outlive it; null for an empty handle.
  [[nodiscard]] const void* Identity() const noexcept {
    return link_ == 0 ? nullptr : &CountsOf(link_);
  }

 private:
  template <typename U>
  friend class WeakCompPtr;
  friend class refcount::detail::ComparedByIdentity<WeakCompPtr, I>;
  friend struct std::hash<WeakCompPtr>;

  /// The interface's address, and its distance from its object's start in
  /// pointer sizes, in the low bits.
  using Link = std::uintptr_t;
  static constexpr std::size_t step = alignof(void*);
  static constexpr Link distanceBits = step - 1;

  /// What the handle keeps: within one type, the same for every weak handle
  /// to one object, and ordered as the objects are.
  [[nodiscard]] Link Held() const noexcept { return link_; }

  static I* PointerOf(Link link) noexcept {
    // NOLINTNEXTLINE(*-reinterpret-cast,performance-no-int-to-ptr): the link is a tagged pointer
    return reinterpret_cast<I*>(link & ~distanceBits);
  }
  static std::size_t DistanceOf(Link link) noexcept { return (link & distanceBits) * step; }
  /// The start of the object, where its count stands, reached without
  /// reading the object: its interface's address less that interface's
  /// distance from its start.
  static unsigned char* StartOf(Link link) noexcept {
    return static_cast<unsigned char*>(static_cast<void*>(PointerOf(link))) - DistanceOf(link);
  }
  static Counts& CountsOf(Link link) noexcept { return Counts::Creation::Of(StartOf(link)); }

  /// The link to `comp`, at `distance` bytes from its object's start.
  static Link LinkTo(I* comp, std::size_t distance) noexcept {
    static_assert(alignof(I) >= step, "a weak-capable interface holds a virtual-table pointer");
    if (distance % step != 0 || distance / step > distanceBits) {
      refcount::detail::Fatal::Fail(
          "refcount: a weak handle's interface must lie within 56 bytes of the start of its "
          "component: list the component's weak-capable interfaces first\n");
    }
    // NOLINTNEXTLINE(*-reinterpret-cast): the link is a pointer with a tag
    return reinterpret_cast<Link>(comp) | distance / step;
  }

  /// A new weak reference to `comp`, alive, or no link for null.
  static Link Observed(I* comp) {
    if constexpr (refcount::detail::WeakCapable<I>::value) {
      if (comp == nullptr) {
        return 0;
      }
      Counts& counts = refcount::detail::WeakAccess::CountsOf(*comp);
      const auto* const start =
          static_cast<unsigned char*>(static_cast<void*>(&counts)) + sizeof(Counts);
      const auto distance =
          static_cast<std::size_t>(static_cast<unsigned char*>(static_cast<void*>(comp)) - start);
      const Link link = LinkTo(comp, distance);
      counts.AddWeak();
      return link;
    } else {
      return 0;
    }
  }

  /// The link of `other`, a weak handle to a `U`, as a weak handle to an `I`:
  /// the pointer converted, which is allowed of an object whose life has
  /// ended where the base is not virtual, and the distance moved by as much
  /// as the conversion moved it.
  template <typename U>
  static Link Converted(typename WeakCompPtr<U>::Link other) noexcept {
    if (other == 0) {
      return 0;
    }
    U* const from = WeakCompPtr<U>::PointerOf(other);
    I* const to = from;
    const auto moved = static_cast<unsigned char*>(static_cast<void*>(to)) -
                       static_cast<unsigned char*>(static_cast<void*>(from));
    return LinkTo(to, WeakCompPtr<U>::DistanceOf(other) + static_cast<std::size_t>(moved));
  }

  static Link Added(Link link) {
    if (link != 0) {
      CountsOf(link).AddWeak();
    }
    return link;
  }
  static void Dropped(Link link) noexcept {
    if constexpr (refcount::detail::WeakCapable<I>::value) {
      if (link != 0) {
        CountsOf(link).ReleaseWeak();
      }
    }
  }

  Link link_ = 0;
};

namespace std {

/// Hashes a weak handle by what it keeps, as `==` compares weak handles of
/// one type: the same for every weak handle of that type to one object, alive
/// or not, without reading it. Weak handles to two interfaces of one object
/// are equal, but hash as their two links do (convert them to one type to
/// hash them alike).
template <typename I>
struct hash<WeakCompPtr<I>> {
  size_t operator()(const WeakCompPtr<I>& handle) const noexcept {
    return hash<uintptr_t>()(handle.Held());
  }
};

}  // namespace std

#endif  // REFCOUNT_COMPONENT_WEAK_COMP_PTR_HPP
