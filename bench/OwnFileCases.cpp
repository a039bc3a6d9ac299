// No component's class may be defined or included here: the loops below must
// call AddRef and Release through the virtual table, as a client does.

#include "OwnFileCases.hpp"

#include <boost/smart_ptr/intrusive_ptr.hpp>
#include "CaseInterfaces.hpp"
#include "CaseRegistry.hpp"
#include "Loops.hpp"
#include "OwnFileComponents.hpp"

#include "component/CompPtr.hpp"
#include "component/WeakCompPtr.hpp"

namespace bench {

namespace {

/// The objects the cases work on, each alive throughout.
struct Objects {
  const CompPtr<OwnFloorIComp> unchecked = MakeOwnFileUnchecked();
  const CompPtr<OwnIComp> comp = MakeOwnFileComp();
  const CompPtr<OwnContendedIComp> contended = MakeOwnFileContended();
  const CompPtr<OwnWeakIComp> weakCapable = MakeOwnFileWeak();
  // Members are initialised in the order they are declared, so the weak handles here and below
  // must come after the strong handle they are made from.
  const WeakCompPtr<OwnWeakIComp> weak = weakCapable;
  const Lockable<OwnWeakIComp> lockable{weakCapable};
  // The strong handle is a temporary that dies once this member is made, and no other is kept. The
  // object has then expired, and Lock takes its failing path each time.
  const Lockable<OwnWeakIComp> expired{MakeOwnFileWeak()};
  // Two handles to one object, so the first and second interface rows differ in the interface they
  // call through and not in the object.
  const OwnFileDual dual = MakeOwnFileDual();
  const CompPtr<OwnWeakSecondIComp> weakDual = MakeOwnFileWeakDual();
  const Lockable<OwnWeakSecondIComp> weakSecond{weakDual};
  const CompPtr<OwnIntegerIComp> integer = MakeOwnFileInteger();
  const CompPtr<OwnLocalIComp> local = MakeOwnFileLocal();
  const boost::intrusive_ptr<OwnFileUnsafeCounted> unsafe = MakeOwnFileUnsafeCounted();
};

}  // namespace

void RegisterOwnFileCases() {
  // Made on the first call and kept until the process ends, because the cases registered below
  // keep pointers into it and run after this function has returned.
  static const Objects o;
  // A pair case gets the bare interface pointer and owns no reference. The handle in `o` holds one
  // throughout, so the loop's Release never drops the last.
  AddCase("floor/dispatched_own_file", pairThroughTheInterface<OwnFloorIComp>, o.unchecked.Get());
  AddCase("AbstractRefCount/pair_own_file", pairThroughTheInterface<OwnIComp>, o.comp.Get());
  // A copy case gets the address of the handle itself, since copying that handle is what it times.
  AddCase("AbstractRefCount/CompPtr_copy_own_file", copyOfAHandle<CompPtr<OwnIComp>>, &o.comp);
  AddCase("ContendedRefCount/pair_own_file", pairThroughTheInterface<OwnContendedIComp>,
          o.contended.Get());
  AddCase("ContendedRefCount/CompPtr_copy_own_file", copyOfAHandle<CompPtr<OwnContendedIComp>>,
          &o.contended);
  AddCase("WeakRefCount/pair_own_file", pairThroughTheInterface<OwnWeakIComp>, o.weakCapable.Get());
  AddCase("SeveralInterfaces/pair_first_own_file", pairThroughTheInterface<OwnFirstIComp>,
          o.dual.first.Get());
  AddCase("SeveralInterfaces/pair_second_own_file", pairThroughTheInterface<OwnSecondIComp>,
          o.dual.second.Get());
  AddCase("WeakRefCount/WeakCompPtr_copy_own_file", copyOfAHandle<WeakCompPtr<OwnWeakIComp>>,
          &o.weak);
  AddCase("WeakRefCount/Lock_own_file", lockOfAWeakHandle<Lockable<OwnWeakIComp>>, &o.lockable);
  AddCase("WeakRefCount/Lock_expired_own_file", lockOfAWeakHandle<Lockable<OwnWeakIComp>>,
          &o.expired);
  AddCase("SeveralInterfaces/Lock_second_own_file", lockOfAWeakHandle<Lockable<OwnWeakSecondIComp>>,
          &o.weakSecond);
  AddCase("floor/integer_own_file", pairThroughTheInterface<OwnIntegerIComp>, o.integer.Get());
  AddCase("LocalRefCount/pair_own_file", pairThroughTheInterface<OwnLocalIComp>, o.local.Get());
  AddCase("LocalRefCount/CompPtr_copy_own_file", copyOfAHandle<CompPtr<OwnLocalIComp>>, &o.local);
  // The class is incomplete here, so the copies count through the two functions declared beside
  // it, found by argument-dependent lookup.
  AddCase("peer/intrusive_ptr_unsafe_copy_own_file",
          copyOfAHandle<boost::intrusive_ptr<OwnFileUnsafeCounted>>, &o.unsafe);
}

}  // namespace bench
