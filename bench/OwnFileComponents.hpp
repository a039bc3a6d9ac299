// The components of the cases in a file of their own. OwnFileComponents.cpp
// defines and makes them; the loops that use them (OwnFileCases.cpp) know
// them by their interfaces alone, as a client knows a plug-in's components.
// The build compiles that file without link-time optimisation, so that no
// compiler and no linker sees the class behind an interface where a loop
// calls it: every AddRef and Release there is a call through the virtual
// table, as in a client. Beside a loop (Cases.cpp), g++ sees the one class
// that implements an interface and inlines its AddRef and Release behind a
// check of the virtual-table slot.

#ifndef REFCOUNT_BENCH_OWN_FILE_COMPONENTS_HPP
#define REFCOUNT_BENCH_OWN_FILE_COMPONENTS_HPP

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include "CaseInterfaces.hpp"
#include "component/CompPtr.hpp"

namespace bench {

/// The two interfaces of one component.
struct OwnFileDual {
  CompPtr<OwnFirstIComp> first;
  CompPtr<OwnSecondIComp> second;
};

/// A component on the unchecked count, the floor the others are held to.
CompPtr<OwnFloorIComp> MakeOwnFileUnchecked();

/// A component on AbstractRefCount.
CompPtr<OwnIComp> MakeOwnFileComp();

/// A component on ContendedRefCount.
CompPtr<OwnContendedIComp> MakeOwnFileContended();

/// A component on WeakRefCount.
CompPtr<OwnWeakIComp> MakeOwnFileWeak();

/// A component on AbstractRefCount with two interfaces.
OwnFileDual MakeOwnFileDual();

/// A component on WeakRefCount with two interfaces, by its second.
CompPtr<OwnWeakSecondIComp> MakeOwnFileWeakDual();

/// A component on the hand-written integer count, the floor of LocalRefCount.
CompPtr<OwnIntegerIComp> MakeOwnFileInteger();

/// A component on LocalRefCount.
CompPtr<OwnLocalIComp> MakeOwnFileLocal();

/// boost::intrusive_ptr's object with the count for one thread, which the
/// loops know by name alone, as a client that cannot see a class does: they
/// call its count's functions, defined beside it.
struct OwnFileUnsafeCounted;
void intrusive_ptr_add_ref(const OwnFileUnsafeCounted* counted) noexcept;
void intrusive_ptr_release(const OwnFileUnsafeCounted* counted) noexcept;
boost::intrusive_ptr<OwnFileUnsafeCounted> MakeOwnFileUnsafeCounted();

}  // namespace bench

#endif  // REFCOUNT_BENCH_OWN_FILE_COMPONENTS_HPP
