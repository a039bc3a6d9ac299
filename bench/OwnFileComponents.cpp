/*
 * Defines the components behind the own-file cases and hands them out as handles to their
 * interfaces, so that callers never name a counted class. Each function makes a new object, which
 * lives as long as the caller keeps a handle to it.
 */
#include "OwnFileComponents.hpp"

#include <array>
#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>
#include <cstddef>

#include "CaseInterfaces.hpp"
#include "Components.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/LocalRefCount.hpp"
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
  // Converts the one handle to each interface; both results own a reference, so either alone keeps
  // the object alive.
  return {comp, comp};
}

CompPtr<OwnWeakSecondIComp> MakeOwnFileWeakDual() {
  return MakeComp<Dual<WeakRefCount, OwnWeakFirstIComp, OwnWeakSecondIComp>>();
}

CompPtr<OwnIntegerIComp> MakeOwnFileInteger() { return MakeComp<Bare<Integer, OwnIntegerIComp>>(); }

CompPtr<OwnLocalIComp> MakeOwnFileLocal() { return MakeComp<Bare<LocalRefCount, OwnLocalIComp>>(); }

struct OwnFileUnsafeCounted
    : boost::intrusive_ref_counter<OwnFileUnsafeCounted, boost::thread_unsafe_counter> {
  // Pads the object to SearchComp's size, leaving room for the int-sized count in the base: for 24
  // bytes and a 4-byte int, 20 here.
  std::array<std::byte, sizeof(SearchComp) - sizeof(int)> bytes{};
};

void intrusive_ptr_add_ref(const OwnFileUnsafeCounted* counted) noexcept {
  // Qualified, so that it reaches Boost's function instead of calling itself.
  boost::sp_adl_block::intrusive_ptr_add_ref(counted);
}

void intrusive_ptr_release(const OwnFileUnsafeCounted* counted) noexcept {
  // Deletes the object when the count reaches 0, which needs the complete class.
  boost::sp_adl_block::intrusive_ptr_release(counted);
}

boost::intrusive_ptr<OwnFileUnsafeCounted> MakeOwnFileUnsafeCounted() {
  // The count starts at 0 and the handle raises it to 1.
  return {new OwnFileUnsafeCounted};
}

}  // namespace bench
