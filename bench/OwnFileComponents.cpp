#include "OwnFileComponents.hpp"

#include "CaseInterfaces.hpp"
#include "Components.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/WeakRefCount.hpp"

namespace bench {

CompPtr<OwnFloorIComp> MakeOwnFileUnchecked() { return MakeComp<Bare<Unchecked, OwnFloorIComp>>(); }

CompPtr<OwnIComp> MakeOwnFileComp() { return MakeComp<Bare<AbstractRefCount, OwnIComp>>(); }

CompPtr<OwnContendedIComp> MakeOwnFileContended() {
  return MakeComp<Bare<ContendedRefCount, OwnContendedIComp>>();
}

CompPtr<OwnWeakIComp> MakeOwnFileWeak() { return MakeComp<Bare<WeakRefCount, OwnWeakIComp>>(); }

OwnFileDual MakeOwnFileDual() {
  const CompPtr<Dual<AbstractRefCount, OwnFirstIComp, OwnSecondIComp>> comp =
      MakeComp<Dual<AbstractRefCount, OwnFirstIComp, OwnSecondIComp>>();
  return {comp, comp};
}

CompPtr<OwnWeakSecondIComp> MakeOwnFileWeakDual() {
  return MakeComp<Dual<WeakRefCount, OwnWeakFirstIComp, OwnWeakSecondIComp>>();
}

}  // namespace bench
