// IComp: the interface through which a client uses a component.
//
// A client never sees a component's class. It holds a pointer to this abstract
// interface and uses four virtual operations: `Execute`, the component's one
// call, whose result and argument types are the template's parameters;
// `AddRef` and `Release`, the two halves of intrusive reference counting; and
// `SetVerbose`, a switch for the component's messages. The interface holds no
// data and no lifetime policy: AbstractRefCount (AbstractRefCount.hpp) mixes
// the count in once for every interface, so a component writes only its own
// operations.
//
// search/SearchComp.hpp names the search's interface
//
//   using SearchIComp = IComp<std::vector<std::string>, const std::string&,
//                             const std::vector<std::string>&>;
//
// and a client that includes it uses the search through that interface alone:
//
//   SearchIComp* comp = CreateComp<SearchComp>();  // created holding 1 reference
//   SearchIComp* ref = comp->AddRef();             // 2
//   comp->Release();                               // 1: the object lives on
//   ref->Release();                                // 0: the object is destroyed
//
// Each pointer a client holds stands for one reference, and each reference is
// given up by exactly one Release. Clients never delete a component: the
// destructor is protected, so `delete comp` does not compile.

#ifndef REFCOUNT_COMPONENT_ICOMP_HPP
#define REFCOUNT_COMPONENT_ICOMP_HPP

#include "component/TrackingHooks.hpp"
#include "component/Version.hpp"

/// The abstract interface of a component whose call takes an `A1` and an `A2`
/// and returns an `R`.
template <typename R, typename A1, typename A2>
struct REFCOUNT_ABI IComp {
 protected:
  // Declared first because declaration order is virtual-table order: the
  // destructor takes the first entry, the operations follow as listed below.
  // Protected, because only the component's own last Release may destroy it.
  virtual ~IComp() = default;  // a component goes at its last Release: never delete one

  IComp() = default;

 public:
  // A component is an identity, not a value: copying one would copy its count.
  IComp(const IComp&) = delete;             // a component is not a value: hold a handle
  IComp& operator=(const IComp&) = delete;  // a component is not a value: hold a handle

  /// Performs the component's one operation.
  virtual R Execute(A1 first, A2 second) = 0;

  /// Takes one more reference; returns the pointer it was called on, which now
  /// stands for the new reference.
  virtual IComp* AddRef() = 0;

  /// Gives up one reference. The Release that gives up the last one destroys
  /// the object; no pointer to it may be used after that.
  virtual void Release() = 0;

  /// Switches the component's messages, its destruction messages among them,
  /// on or off.
  virtual void SetVerbose(bool on) = 0;
};

#endif  // REFCOUNT_COMPONENT_ICOMP_HPP
