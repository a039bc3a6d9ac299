// The components the benchmark measures: one per kind of count, each on an
// interface of its own (CaseInterfaces.hpp), the floors' unchecked count, and
// the peers' objects of a component's size.

#ifndef REFCOUNT_BENCH_COMPONENTS_HPP
#define REFCOUNT_BENCH_COMPONENTS_HPP

#include <array>
#include <atomic>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>
#include <cstddef>
#include <cstdint>

#include "CaseInterfaces.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/LocalRefCount.hpp"
#include "component/WeakRefCount.hpp"
#include "search/SearchComp.hpp"

namespace bench {

#if defined(__x86_64__)
static_assert(sizeof(SearchComp) == 16,
              "a component is a virtual-table pointer, the verbose flag and the count");
#endif

/// An object of a component's size, for std::shared_ptr to manage.
struct Payload {
  std::array<std::byte, sizeof(SearchComp)> bytes{};
};

/// boost::intrusive_ptr's object: the non-virtual peer, its thread-safe count
/// in a base, the rest of a component's size beside it.
struct BoostCounted : boost::intrusive_ref_counter<BoostCounted, boost::thread_safe_counter> {
  std::array<std::byte, sizeof(SearchComp) - sizeof(int)> bytes{};
};

/// boost::intrusive_ptr's object with the count for one thread, the peer of
/// LocalRefCount, of the same size.
struct BoostUnsafeCounted
    : boost::intrusive_ref_counter<BoostUnsafeCounted, boost::thread_unsafe_counter> {
  std::array<std::byte, sizeof(SearchComp) - sizeof(int)> bytes{};
};

/// A reference count written by hand, without the model's checks, on a
/// count of type `Count`: the same layout and the same virtual dispatch as
/// the model's counts, so that the pair through it is the floor that
/// dispatch leaves, and the difference to the real pair is what the checks
/// cost.
template <typename Count, typename I>
class HandWrittenRefCount : public I {
 public:
  I* AddRef() override {
    ++refCount;
    return this;
  }
  void Release() override {
    if (--refCount == 0) {
      delete this;
    }
  }

 protected:
  bool verbose = false;

 private:
  Count refCount{1};
};

/// The call signature of an interface.
template <typename I>
struct Signature;
template <typename R, typename A1, typename A2, template <typename...> class I>
struct Signature<I<R, A1, A2>> {
  using Result = R;
  using First = A1;
  using Second = A2;
};

/// A component of `Count`'s kind on `I`, and nothing else.
template <template <typename, typename...> class Count, typename I>
class Bare final : public Count<I> {
 public:
  using Call = Signature<I>;

  typename Call::Result Execute(typename Call::First /*first*/,
                                typename Call::Second /*second*/) override {
    return {};
  }
  void SetVerbose(bool on) override { this->verbose = on; }

 private:
  ~Bare() override = default;
};

/// The atomic counts' floor: an atomic count, unchecked.
template <typename I>
using Unchecked = HandWrittenRefCount<std::atomic<std::int32_t>, I>;

/// The floor of the count for one thread: a plain integer, as anyone would
/// write it by hand.
template <typename I>
using Integer = HandWrittenRefCount<int, I>;

/// A component of `Count`'s kind on the two interfaces `First` and `Second`,
/// and nothing else; its second interface's AddRef and Release move `this`
/// to the count first.
template <template <typename, typename...> class Count, typename First, typename Second>
class Dual final : public Count<First, Second> {
 public:
  using FirstCall = Signature<First>;
  using SecondCall = Signature<Second>;

  typename FirstCall::Result Execute(typename FirstCall::First /*first*/,
                                     typename FirstCall::Second /*second*/) override {
    return {};
  }
  typename SecondCall::Result Execute(typename SecondCall::First /*first*/,
                                      typename SecondCall::Second /*second*/) override {
    return {};
  }
  void SetVerbose(bool on) override { this->verbose = on; }

 private:
  ~Dual() override = default;
};

/// Two interfaces on one AbstractRefCount.
using DualComp = Dual<AbstractRefCount, FirstIComp, SecondIComp>;
/// Two weak-capable interfaces on one WeakRefCount, for a weak handle to the
/// second.
using WeakDual = Dual<WeakRefCount, WeakFirstIComp, WeakSecondIComp>;

/// What a slot holds here: a component that many threads reference, as a
/// configuration is, so on a count of its own line.
using SlotComp = Bare<ContendedRefCount, SlotIComp>;

}  // namespace bench

#endif  // REFCOUNT_BENCH_COMPONENTS_HPP
