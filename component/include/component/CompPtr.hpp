// CompPtr: a handle that owns one reference to a component.
//
// With bare pointers every AddRef and Release is written by hand, and every
// early return or exception between them leaks a reference or gives one up
// twice. A CompPtr holds one reference and gives it up when it goes away, so
// the count follows the handles that exist:
//
//   #include "search/SearchComp.hpp"
//
//   CompPtr<SearchIComp> comp = MakeComp<SearchComp>();  // count 1
//   CompPtr<SearchIComp> ref = comp;                     // 2
//   comp.Reset();                                        // 1: the object lives on
//   ref->Execute("foo/bar", {"*.*"});
//   // 0 when ref goes out of scope: the object is destroyed
//
// A raw pointer becomes a handle only by saying what its reference is:
// `Adopt` takes over the reference the pointer already stands for (from
// CreateComp, AddRef or Detach), `Retain` takes a new one. There is no
// constructor from a raw pointer, because a handle that guessed would leak or
// release twice whenever the guess was wrong.
//
// A handle is one pointer, and works for any `I` with AddRef and Release: an
// IComp instantiation, or a component class itself, even as a member of that
// class. A handle to a component converts to a handle to any of its
// interfaces, and `Query<To>()` asks the component behind one interface for
// another:
//
//   CompPtr<ReaderIComp> reader = MakeComp<File>();
//   if (CompPtr<WriterIComp> writer = reader.Query<WriterIComp>()) { ... }
//
// Handles compare and order by the object they hold, so that handles to two
// interfaces of one component are equal; two handles of one type compare the
// pointers they hold, which already are the identity, and hash as those
// pointers do. They serve as keys of std::map and std::unordered_set and sort
// with std::sort at the raw pointers' cost. Like std::shared_ptr, distinct
// handles to one object may be copied and destroyed on any threads; one
// handle is not to be written on one thread while it is used on another.

#ifndef REFCOUNT_COMPONENT_COMP_PTR_HPP
#define REFCOUNT_COMPONENT_COMP_PTR_HPP

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include "component/CreateComp.hpp"
#include "component/TrackingHooks.hpp"
#include "component/Version.hpp"

namespace refcount::detail {

/// The identity of the object at `comp`: the address of the whole object,
/// which every interface of a component shares; null for null.
template <typename T>
const void* IdentityOf(const T* comp) noexcept {
  if constexpr (std::is_polymorphic_v<T>) {
    return dynamic_cast<const void*>(comp);
  } else {
    return comp;
  }
}

/// The comparisons of the handles of one kind, CompPtr or WeakCompPtr, by
/// the identity of the object each holds, written once for both kinds:
/// friends of each handle's base, which only the lookup of a handle argument
/// finds, so that none of them stands beside a user's own operators at
/// global scope. Each deduces both of its handles, so that nothing is
/// converted into a comparison, and is defined by the base of its left handle
/// (of its one handle, against null) alone, so that no two bases define it
/// twice.
///
/// Two handles of one type compare what they hold, a pointer to one
/// interface, which is already the identity: an object holds each of its
/// interfaces once (a count refuses a list that names one twice), so two
/// such pointers are equal exactly when their objects are, and, objects
/// never overlapping, order as their objects do. Only handles of two types
/// ask each object for its identity, `Identity()`, which reads it.
template <template <typename> class Handle, typename I>
class ComparedByIdentity {
  template <typename T>
  using EnableIfOwn = std::enable_if_t<std::is_same_v<T, I>, int>;

  /// What `handle` holds: its interface's pointer, or a value of it that
  /// orders as the pointer does; the value of an empty handle for none.
  static auto Held(const Handle<I>& handle) noexcept { return handle.Held(); }
  static bool Empty(const Handle<I>& handle) noexcept {
    return Held(handle) == decltype(Held(handle)){};
  }

  /// Handles are equal when they hold the same object, through whatever
  /// interfaces, or are both empty.
  template <typename T, typename U, EnableIfOwn<T> = 0>
  friend bool operator==(const Handle<T>& left, const Handle<U>& right) noexcept {
    if constexpr (std::is_same_v<T, U>) {
      return Held(left) == Held(right);
    } else {
      return left.Identity() == right.Identity();
    }
  }
  template <typename T, typename U, EnableIfOwn<T> = 0>
  friend bool operator!=(const Handle<T>& left, const Handle<U>& right) noexcept {
    return !(left == right);
  }
  template <typename T, EnableIfOwn<T> = 0>
  friend bool operator==(const Handle<T>& handle, std::nullptr_t) noexcept {
    return Empty(handle);
  }
  template <typename T, EnableIfOwn<T> = 0>
  friend bool operator==(std::nullptr_t, const Handle<T>& handle) noexcept {
    return Empty(handle);
  }
  template <typename T, EnableIfOwn<T> = 0>
  friend bool operator!=(const Handle<T>& handle, std::nullptr_t) noexcept {
    return !Empty(handle);
  }
  template <typename T, EnableIfOwn<T> = 0>
  friend bool operator!=(std::nullptr_t, const Handle<T>& handle) noexcept {
    return !Empty(handle);
  }

  /// Handles order as the identities of their objects do, in the total order
  /// of std::less, so that the order agrees with `==`, whatever interfaces
  /// the handles hold; an empty handle first.
  template <typename T, typename U, EnableIfOwn<T> = 0>
  friend bool operator<(const Handle<T>& left, const Handle<U>& right) noexcept {
    if constexpr (std::is_same_v<T, U>) {
      return std::less<>()(Held(left), Held(right));
    } else {
      return std::less<>()(left.Identity(), right.Identity());
    }
  }
  template <typename T, typename U, EnableIfOwn<T> = 0>
  friend bool operator>(const Handle<T>& left, const Handle<U>& right) noexcept {
    return right < left;
  }
  template <typename T, typename U, EnableIfOwn<T> = 0>
  friend bool operator<=(const Handle<T>& left, const Handle<U>& right) noexcept {
    return !(right < left);
  }
  template <typename T, typename U, EnableIfOwn<T> = 0>
  friend bool operator>=(const Handle<T>& left, const Handle<U>& right) noexcept {
    return !(left < right);
  }
};

}  // namespace refcount::detail

REFCOUNT_TRACKED_HANDLE_BEGIN

/// Owns one reference to an `I`, or nothing.
template <typename I>
class REFCOUNT_ABI CompPtr : public refcount::detail::ComparedByIdentity<CompPtr, I> {
  template <typename U>
  using EnableIfConvertible = std::enable_if_t<std::is_convertible_v<U*, I*>, int>;
  template <typename U>
  using EnableIfNotConvertible = std::enable_if_t<!std::is_convertible_v<U*, I*>, int>;

 public:
  using element_type = I;

  /// An empty handle.
  constexpr CompPtr() noexcept = default;
  // NOLINTNEXTLINE(*-explicit-*): converts as a null pointer does
  constexpr CompPtr(std::nullptr_t) noexcept {}

  /// Takes over the reference that `comp` stands for; none is added. Null
  /// gives an empty handle.
  [[nodiscard]] static CompPtr Adopt(I* comp) noexcept {
    CompPtr handle;
    handle.comp_ = comp;
    REFCOUNT_TRACK_ADOPTED(comp, &handle);
    return handle;
  }

  /// Takes a new reference to `comp`, which the caller's reference keeps
  /// alive meanwhile. Null gives an empty handle.
  [[nodiscard]] static CompPtr Retain(I* comp) {
    REFCOUNT_TRACK_RETAINING();
    return Adopt(Retained(comp));
  }

  /// Takes one more reference to what `other` holds.
  CompPtr(const CompPtr& other)
      : comp_(Retained(other.comp_ REFCOUNT_TRACK_HOLDER_ARGUMENT(this))) {}
  // NOLINTNEXTLINE(*-explicit-*): converts where U* converts to I*
  template <typename U, EnableIfConvertible<U> = 0>
  CompPtr(const CompPtr<U>& other)
      : comp_(Retained(other.comp_ REFCOUNT_TRACK_HOLDER_ARGUMENT(this))) {}

  /// Takes over the reference `other` holds and leaves `other` empty.
  CompPtr(CompPtr&& other) noexcept : comp_(std::exchange(other.comp_, nullptr)) {
    REFCOUNT_TRACK_MOVED(comp_, &other, this);
  }
  // NOLINTNEXTLINE(*-explicit-*): converts where U* converts to I*
  template <typename U, EnableIfConvertible<U> = 0>
  CompPtr(CompPtr<U>&& other) noexcept : comp_(std::exchange(other.comp_, nullptr)) {
    REFCOUNT_TRACK_MOVED(comp_, &other, this);
  }

  // The refusals are deleted declarations, so that every trait says what
  // compiles, and exist for their lines, which both compilers quote under
  // their first error when one is chosen. A deleted constructor still takes
  // part in overload resolution, where it makes any other conversion of the
  // argument ambiguous, so each is a candidate only where the handles' own
  // conversions give the call no other meaning. A raw pointer to what the
  // handle could hold is refused wherever it is converted; a handle it does
  // not convert from only where the conversion is named (`CompPtr<To>(from)`,
  // static_cast), since a call overloaded on a handle to a base as well as on
  // one to a derived type takes it as the base, as std::shared_ptr does, and
  // where it is assigned, by an assignment of its own, which no user's
  // overload meets.
  template <typename U, EnableIfConvertible<U> = 0>
  CompPtr(U* raw) = delete;  // no raw pointer in: say CompPtr<I>::Adopt(p) or ::Retain(p)
  template <typename U, EnableIfNotConvertible<U> = 0>
  explicit CompPtr(const CompPtr<U>& other) = delete;  // no downcast: say handle.Query<To>()

  /// Gives up the reference held, if any. Unlike Reset, leaves the pointer
  /// as it is: nothing can read a handle that is going away, and a store the
  /// optimiser cannot always drop is the one cost a copy has beyond its pair.
  ~CompPtr() {
    if (comp_ != nullptr) {
      REFCOUNT_TRACK_HOLDER(this, comp_);
      Released(comp_);
    }
  }

  // Each assignment builds the new handle first and gives up the old reference
  // last: the old object may be all that keeps the new one alive, as when a
  // handle is assigned a member of the object it holds. Self-assignment is
  // safe for the same reason.
  // NOLINTNEXTLINE(*-unhandled-self-assignment): copy-and-swap, see above
  CompPtr& operator=(const CompPtr& other) {
    CompPtr(other).Swap(*this);
    return *this;
  }
  template <typename U, EnableIfConvertible<U> = 0>
  CompPtr& operator=(const CompPtr<U>& other) {
    CompPtr(other).Swap(*this);
    return *this;
  }
  CompPtr& operator=(CompPtr&& other) noexcept {
    CompPtr(std::move(other)).Swap(*this);
    return *this;
  }
  template <typename U, EnableIfConvertible<U> = 0>
  CompPtr& operator=(CompPtr<U>&& other) noexcept {
    CompPtr(std::move(other)).Swap(*this);
    return *this;
  }
  template <typename U, EnableIfNotConvertible<U> = 0>
  CompPtr& operator=(const CompPtr<U>& other) = delete;  // no downcast: say handle.Query<To>()
  CompPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  /// The component, or null. Not on a temporary handle, whose reference is
  /// gone before the pointer could be used.
  [[nodiscard]] I* Get() const& noexcept { return comp_; }
  [[nodiscard]] I* Get() const&& = delete;  // the temporary gives up its reference: keep it

  I* operator->() const noexcept { return comp_; }
  I& operator*() const noexcept { return *comp_; }
  explicit operator bool() const noexcept { return comp_ != nullptr; }

  /// Gives up the reference held, if any, and leaves the handle empty.
  void Reset() noexcept {
    if (I* const old = std::exchange(comp_, nullptr)) {
      REFCOUNT_TRACK_HOLDER(this, old);
      Released(old);
    }
  }

  /// The identity of the object held: the address of the whole object, which
  /// every interface of a component shares; null for an empty handle.
  [[nodiscard]] const void* Identity() const noexcept {
    return refcount::detail::IdentityOf(comp_);
  }

  /// A new reference to the same object as the interface `To`, or an empty
  /// handle where the object does not implement it (or this one is empty).
  /// Asks the object's run-time type, so the build needs RTTI; the answer is
  /// the same for every handle to the object, also across shared libraries,
  /// and a query for an interface the handle already converts to never fails.
  template <typename To>
  [[nodiscard]] CompPtr<To> Query() const {
    static_assert(std::is_polymorphic_v<I> && std::is_polymorphic_v<To>,
                  "Query asks an interface for another interface: both must be polymorphic");
    return CompPtr<To>::Retain(dynamic_cast<To*>(comp_));
  }

  /// Leaves the handle empty and returns what it held, with its reference:
  /// the caller now owns that reference, and discarding it leaks.
  [[nodiscard]] I* Detach() noexcept {
    REFCOUNT_TRACK_DETACHED(comp_, this);
    return std::exchange(comp_, nullptr);
  }

  void Swap(CompPtr& other) noexcept {
    REFCOUNT_TRACK_SWAPPED(comp_, this, other.comp_, &other);
    std::swap(comp_, other.comp_);
  }
  friend void swap(CompPtr& left, CompPtr& right) noexcept { left.Swap(right); }

 private:
  template <typename U>
  friend class CompPtr;
  friend class refcount::detail::ComparedByIdentity<CompPtr, I>;
  // A slot keeps a handle's reference, and hands one out, as its own: the
  // reference neither leaves for the caller nor comes from it.
  template <typename U>
  friend class CompSlot;

  /// What the handle holds, which its comparisons within one type compare.
  [[nodiscard]] I* Held() const noexcept { return comp_; }

  /// `comp`, with a new reference taken: in a tracking build on behalf of
  /// the handle at `holder`, or raw without one.
  static I* Retained(I* comp REFCOUNT_TRACK_HOLDER_PARAMETER(holder)) {
    if constexpr (refcount::detail::OneCount<I>::value) {
      if (comp != nullptr) {
        REFCOUNT_TRACK_HOLDER(holder.address, comp);
        comp->AddRef();
      }
    }
    return comp;
  }
  /// Gives up the reference `comp` holds. A type without one count is refused
  /// once, by OneCount, and not again here.
  static void Released(I* comp) noexcept {
    if constexpr (refcount::detail::OneCount<I>::value) {
      comp->Release();
    }
  }

  I* comp_ = nullptr;
};

REFCOUNT_TRACKED_HANDLE_END

REFCOUNT_ABI_NAMESPACE_BEGIN

/// Creates a `Comp` from `args` with CreateComp and returns the handle that
/// adopts its first reference.
template <typename Comp, typename... Args>
[[nodiscard]] CompPtr<Comp> MakeComp(Args&&... args) {
  return CompPtr<Comp>::Adopt(CreateComp<Comp>(std::forward<Args>(args)...));
}

REFCOUNT_ABI_NAMESPACE_END

namespace std {

/// Hashes a handle by what it holds, as `==` compares handles of one type:
/// handles to two interfaces of one object are equal, but hash as the two
/// pointers do (convert them to one type to hash them alike).
template <typename I>
struct hash<CompPtr<I>> {
  size_t operator()(const CompPtr<I>& handle) const noexcept { return hash<I*>()(handle.Get()); }
};

}  // namespace std

#endif  // REFCOUNT_COMPONENT_COMP_PTR_HPP
