// IRefCounted: the base of a counted interface of the user's own shape.
//
// An IComp has one call, Execute, and a verbose switch. An interface of
// several operations, or of operations whose names say what they do, derives
// from IRefCounted instead, naming itself:
//
//   struct IDocument : IRefCounted<IDocument> {
//     virtual std::string Title() const = 0;
//     virtual void Rename(std::string title) = 0;
//   };
//
//   class Document final : public AbstractRefCount<IDocument> {
//    public:
//     std::string Title() const override { return title_; }
//     void Rename(std::string title) override { title_ = std::move(title); }
//
//    private:
//     ~Document() override = default;  // only the last Release destroys it
//     std::string title_;
//   };
//
//   CompPtr<IDocument> document = MakeComp<Document>();
//
// IRefCounted declares only what every counted interface has: AddRef, which
// returns the pointer it was called on as the interface named, Release, and a
// protected virtual destructor. Each count (AbstractRefCount, WeakRefCount,
// ContendedRefCount, LocalRefCount) implements the first two, and everything
// that works with an IComp works with such an interface: CreateComp,
// MakeComp, CompPtr, Query, CompSlot, several interfaces in one count
// (Interfaces.hpp), HandOverComp, and the tracking build. There is no
// Execute to write and no SetVerbose; the count's `verbose` flag is still
// there for a component that wants its messages.
//
// IWeakRefCounted is the same for an interface that weak references may
// observe (WeakCompPtr.hpp), on WeakRefCount: it declares, as IWeakComp does,
// the CountsOf that only WeakRefCount can implement (IWeakComp.hpp says why).
//
//   struct IObserver : IWeakRefCounted<IObserver> {
//     virtual void Changed(const IDocument& document) = 0;
//   };
//
// `Self` is the interface itself, or one of its bases: AddRef returns a
// `Self*`, which must be the interface a reference was taken through or
// convert from it. An interface derived from another, `struct IRichDocument :
// IDocument`, works as the one it derives from; docs/interfaces.md shows the
// one line that makes AddRef through it return it.

#ifndef REFCOUNT_COMPONENT_IREF_COUNTED_HPP
#define REFCOUNT_COMPONENT_IREF_COUNTED_HPP

#include "component/IWeakComp.hpp"
#include "component/TrackingHooks.hpp"
#include "component/Version.hpp"

/// The base of a counted interface `Self` of any shape.
template <typename Self>
struct REFCOUNT_ABI IRefCounted {
 protected:
  // Declared first, as in IComp: the destructor takes the first entry of the
  // virtual table, AddRef and Release follow.
  virtual ~IRefCounted() = default;  // a component goes at its last Release: never delete one

  IRefCounted() = default;

 public:
  // A component is an identity, not a value: copying one would copy its count.
  IRefCounted(const IRefCounted&) = delete;             // a component is not a value: hold a handle
  IRefCounted& operator=(const IRefCounted&) = delete;  // a component is not a value: hold a handle

  /// Takes one more reference; returns the pointer it was called on, as the
  /// interface `Self`, which now stands for the new reference.
  virtual Self* AddRef() = 0;

  /// Gives up one reference. The Release that gives up the last one destroys
  /// the object; no pointer to it may be used after that.
  virtual void Release() = 0;
};

/// The base of a counted interface `Self` of any shape that weak references
/// may observe.
template <typename Self>
struct REFCOUNT_ABI IWeakRefCounted : IRefCounted<Self> {
  /// The object's counts, for WeakCompPtr; implemented by WeakRefCount alone.
  virtual refcount::detail::WeakCounts& CountsOf(refcount::detail::WeakAccess::Key key) = 0;

 protected:
  IWeakRefCounted() = default;
  ~IWeakRefCounted() override = default;
};

#endif  // REFCOUNT_COMPONENT_IREF_COUNTED_HPP
