// LocalRefCount: reference counting for a component that one thread uses.
//
// The other counts are atomic: each AddRef and each Release is a locked
// instruction, a full barrier that costs several nanoseconds even when no
// other thread ever looks at the count. A component that never leaves its
// thread (a parser's node, a document's element, the state of a request that
// one worker handles from start to end) pays for a safety it does not use.
// LocalRefCount counts with a plain integer instead, as LLVM's
// RefCountedBase, boost's thread_unsafe_counter and the RefCounted of
// Chromium and WebKit do. A component derives from it where it would derive
// from AbstractRefCount, and is written the same way:
//
//   #include "component/LocalRefCount.hpp"
//
//   class Token final : public LocalRefCount<IComp<int, int, int>> {
//    public:
//     int Execute(int a, int b) override { return a + b; }
//     void SetVerbose(bool on) override { verbose = on; }
//
//    private:
//     ~Token() override = default;  // only the last Release destroys it
//   };
//
// It keeps every promise of AbstractRefCount but one: a count that starts at
// 1, an AddRef that returns the pointer it was called on, a Release that
// destroys at zero, the `verbose` flag and the destruction message after the
// derived one, one count for several interfaces, `LocalRefCount<I, More...>`,
// Query, the handles, CreateComp and MakeComp, and the tracking build. The
// one it gives up: the references to a component are taken and given up on
// one thread at a time.
//
// The count fails safe as the atomic ones do, by the same code:
// CountProtocol's AddRef and Release (CountProtocol.hpp), run over a plain
// count instead of an atomic one. AddRef ends the process with one line when
// the count would pass INT32_MAX and when the object's last reference is
// gone, by one test of the count the increment made; the count counts in
// unsigned arithmetic, so that passing INT32_MAX wraps to INT32_MIN, where
// that test sees it, instead of being the undefined behaviour of a signed
// overflow. What the test costs: AddRef makes the new count in a register,
// stores it and compares it with 1, a branch that is never taken, where an
// unchecked integer count adds to memory in one instruction; Release is the
// unchecked count's decrement and test against zero, and stores nothing of
// its own, since the 0 it leaves is the mark of a dead object. So the checks
// are a few instructions in AddRef, none of them on the chain of the count's
// loads and stores that sets the pace of a pair (docs/costs.md).
//
// Checked where assertions are on. Most peers check nothing, and a count for
// one thread that two threads change loses increments and decrements without
// a sound: an object freed under its holders, or one that lives for ever. In
// a build without NDEBUG, and in every tracking build, a component belongs
// to the thread that created it, and an AddRef or a Release on another
// thread ends the process with one line that names its class, before the
// count is touched:
//
//   refcount: AddRef of a Token on a thread it does not belong to (hand it
//   over with HandOverComp first)
//
// Handing over. A component may move to another thread whole, as a job that
// is passed through a queue does: its last user on this thread hands it
// over, and from then on the next thread to take or give up a reference to
// it is the one it belongs to, as Chromium's SequenceChecker is after
// DetachFromSequence. A handle to any of its interfaces is all it takes:
//
//   CompPtr<JobIComp> job = MakeComp<Job>();
//   job->Execute(...);                          // on this thread
//   queue.Push(HandOverComp(std::move(job)));   // now the worker's, once it
//                                               // takes the job
//
// A hand-over promises that nothing on this thread will use the component
// again: no other handle or raw pointer that this thread keeps, since the
// next change through one of them would take the component back, and its
// new thread's next change would end the process. Hand over the last
// reference, and move it on. HandOverComp of a component on another count
// does nothing: such a component belongs to no thread.
//
// What the check needs, and costs. The thread a component belongs to is kept
// in the three bytes of padding that the count's alignment leaves after the
// `verbose` flag: a component on LocalRefCount is exactly as large as one on
// AbstractRefCount (16 bytes with no members of its own), checked or not. So
// the thread is 24 bits of its pthread_t, hashed: a thread that happens to
// share them with the owner, one pair of threads in 16 million, gets past
// the check; no correct program ever fails it. A thread that has exited may
// leave its pthread_t to a new one, which then gets past the check too, as
// with every check by thread identity. Checked, every change also asks for
// the calling thread's identity, a call into the C library and a multiply.
//
// Checked and unchecked translation units in one program. A class whose
// layout differs with NDEBUG breaks a program that mixes the two builds: the
// linker keeps one copy of each inline function, and one translation unit's
// constructor writes where the other's allocation ends. An ABI tag, as a
// tracking build uses, would change only the library's own names: a user's
// component is compiled under one name in both builds, and its constructor
// and virtual table are the copies the linker kept, whatever the tag. So the
// layout does not change: both builds keep the owner in the same bytes, an
// unchecked constructor leaves it to the first checked change to claim, and
// an unchecked hand-over hands over too. Every copy of every function is then
// correct on every object, and a program that mixes the builds checks the
// changes that run checked copies (tests/mixing/local_checked.cpp).
//
// What it refuses, in one line each: a weak-capable interface, since it
// keeps no counts that a weak handle could observe (CreateComp.hpp); and a
// CompSlot of a component class on it, since a slot is a place that threads
// share (CompSlot.hpp). A CompSlot of an interface cannot know what counts
// its components have, so it holds one on LocalRefCount, and the thread
// check ends the process at the first change of its count that a Load on
// another thread makes, or that the reference it took makes when it goes (a
// Visit that changes no count is not checked).

#ifndef REFCOUNT_COMPONENT_LOCAL_REF_COUNT_HPP
#define REFCOUNT_COMPONENT_LOCAL_REF_COUNT_HPP

#include <pthread.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CountProtocol.hpp"
#include "component/Fatal.hpp"
#include "component/Interfaces.hpp"
#include "component/TrackingHooks.hpp"
#include "component/Version.hpp"

namespace refcount::detail {

/// A count that one thread changes: std::atomic's increment and decrement,
/// as CountProtocol uses them, on a plain integer. It counts in unsigned
/// arithmetic, whose wrap is defined, and reads the result as signed, which
/// g++ and clang++ define as the same bits (C++20 does too): so one past
/// INT32_MAX reads INT32_MIN.
class LocalCount {
 public:
  explicit constexpr LocalCount(std::int32_t initial) noexcept
      : value_(static_cast<std::uint32_t>(initial)) {}

  std::int32_t operator++() noexcept { return static_cast<std::int32_t>(++value_); }
  std::int32_t operator--() noexcept { return static_cast<std::int32_t>(--value_); }
  /// The count, as a tracking build reads it.
  [[nodiscard]] std::int32_t load() const noexcept { return static_cast<std::int32_t>(value_); }

 private:
  std::uint32_t value_;
};

/// Whether this translation unit checks the thread of every change of a
/// count for one thread: without NDEBUG, and in every tracking build.
#if !defined(NDEBUG) || (defined(REFCOUNT_TRACKING) && REFCOUNT_TRACKING)
inline constexpr bool threadChecked = true;
#else
inline constexpr bool threadChecked = false;
#endif

/// The calling thread, as 24 bits of a hash of its pthread_t, never 0: the
/// same thread has the same bits in every part of the program, and the
/// multiply spreads threads whose pthread_t differ only above or below them.
inline std::uint32_t ThisThread() noexcept {
  const pthread_t self = ::pthread_self();
  std::uint64_t bits = 0;
  static_assert(sizeof(self) <= sizeof(bits));
  std::memcpy(&bits, &self, sizeof(self));
  const auto hashed = static_cast<std::uint32_t>((bits * 0x9E3779B97F4A7C15U) >> 40U);
  return hashed != 0 ? hashed : 1;
}

/// The thread that a component on LocalRefCount belongs to, in three bytes
/// that stand where a component on AbstractRefCount has padding. A public
/// base of every LocalRefCount, and the same class in every build, so that
/// a hand-over finds it from any interface, in code built either way.
class ThreadBound {
 public:
  ThreadBound(const ThreadBound&) = delete;             // a component is not a value
  ThreadBound& operator=(const ThreadBound&) = delete;  // a component is not a value

 protected:
  ThreadBound() noexcept = default;
  ~ThreadBound() = default;

  /// Where checked: ends the process, naming the class of `comp`, unless
  /// the calling thread is the one the component belongs to, or it belongs
  /// to none, when the calling thread claims it. `change` begins the line.
  template <typename Comp>
  void ExpectItsThread(const char* change, const Comp& comp) noexcept {
    if constexpr (threadChecked) {
      if (const std::uint32_t self = ThisThread(); OwnerThread() != self) {
        ClaimThreadFor(self, change, comp);
      }
    }
  }

 private:
  friend struct HandOver;

  /// No thread: a component handed over, or made by unchecked code.
  static constexpr std::uint32_t noThread = 0;
  using ThreadBytes = std::array<unsigned char, 3>;

  template <typename Comp>
  void ClaimThreadFor(std::uint32_t self, const char* change, const Comp& comp) noexcept {
    if (OwnerThread() != noThread) {
      Fatal::Fail(change, typeid(comp),
                  " on a thread it does not belong to (hand it over with HandOverComp first)\n");
    }
    ownerThread_ = ThreadBytesOf(self);
  }

  static constexpr ThreadBytes ThreadBytesOf(std::uint32_t thread) noexcept {
    return {static_cast<unsigned char>(thread), static_cast<unsigned char>(thread >> 8U),
            static_cast<unsigned char>(thread >> 16U)};
  }
  [[nodiscard]] std::uint32_t OwnerThread() const noexcept {
    return static_cast<std::uint32_t>(ownerThread_[0]) |
           static_cast<std::uint32_t>(ownerThread_[1]) << 8U |
           static_cast<std::uint32_t>(ownerThread_[2]) << 16U;
  }

  /// The creating thread where checked; none where not, so that a checked
  /// change claims a component that unchecked code made.
  ThreadBytes ownerThread_ = ThreadBytesOf(threadChecked ? ThisThread() : noThread);
};

/// The hand-over of a component on LocalRefCount to the next thread that
/// changes its count.
struct HandOver {
  /// Hands over the component `comp` points to, if its count is for one
  /// thread: found statically where `I` is such a component, and by the
  /// object's run-time type from an interface. Ends the process, naming its
  /// class, if checked and it belongs to another thread.
  template <typename I>
  static void Of(I* comp) noexcept {
    ThreadBound* bound = nullptr;
    if constexpr (std::is_base_of_v<ThreadBound, I>) {
      bound = comp;
    } else if constexpr (std::is_polymorphic_v<I>) {
      bound = dynamic_cast<ThreadBound*>(comp);
    }
    if (bound == nullptr) {
      return;
    }
    if constexpr (threadChecked) {
      if (const std::uint32_t owner = bound->OwnerThread();
          owner != ThreadBound::noThread && owner != ThisThread()) {
        Fatal::Fail("refcount: HandOverComp of a ", typeid(*comp),
                    " on a thread it does not belong to\n");
      }
    }
    bound->ownerThread_ = ThreadBound::ThreadBytesOf(ThreadBound::noThread);
  }
};

}  // namespace refcount::detail

/// Mixes a reference count for one thread into the interface `I`, and into
/// each of `More`. Their own operations stay pure: the class is a base, never
/// a component of its own.
template <typename I, typename... More>
class REFCOUNT_ABI LocalRefCount
    : public refcount::detail::InterfaceList<I, More...>::template Base<false>,
      public refcount::detail::ThreadBound {
  /// What AddRef returns: the one interface, or, with several, this class,
  /// which converts to each of them.
  using Counted =
      typename refcount::detail::InterfaceList<I, More...>::template Counted<LocalRefCount>;

 public:
  using TrackedCount = LocalRefCount;
  /// The interfaces it counts for, which CreateComp checks, and whether weak
  /// handles can observe its count: they cannot.
  using Interfaces = refcount::detail::InterfaceList<I, More...>;
  static constexpr bool observable = false;

  LocalRefCount(const LocalRefCount&) = delete;  // it would copy the count: hold a handle
  LocalRefCount& operator=(const LocalRefCount&) = delete;  // as the copy: hold a handle

  // An interface may overload AddRef and Release with operations of its own,
  // which its component implements: the count implements the root's alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  /// Takes one more reference and returns `this`. Ends the process if the
  /// count would pass INT32_MAX or the object's last reference is gone, and,
  /// where checked, if the component belongs to another thread.
  Counted* AddRef() override {
    if constexpr (Interfaces::countable) {
      ExpectItsThread("refcount: AddRef of a ", *this);
      REFCOUNT_TRACK_CHANGE(addRef, refCount.load());
      Count::AddRef(refCount);
      return this;
    } else {
      refcount::detail::RefusedButCreated();
    }
  }

  /// Gives up one reference; deletes the object when it was the last. Ends
  /// the process, where checked, if the component belongs to another thread.
  void Release() override {
    ExpectItsThread("refcount: Release of a ", *this);
    REFCOUNT_TRACK_CHANGE(release, refCount.load());
    Count::Release(refCount, [&] {
      REFCOUNT_TRACK_DESTROYING();
      delete this;  // through the virtual destructor: the derived one runs first
    });
  }
#pragma GCC diagnostic pop

 protected:
  REFCOUNT_TRACKED_CONSTRUCTOR(LocalRefCount)

  /// Runs after the derived destructor's body, so its message comes last.
  ~LocalRefCount() override {  // a component goes at its last Release: never delete one
    static_assert(sizeof(LocalRefCount) == sizeof(AbstractRefCount<I, More...>),
                  "the thread a component belongs to takes no byte: it stands in the padding "
                  "after `verbose`, which an interface with members of its own may leave too "
                  "small");
    Count::Destroying(refCount.load());
    REFCOUNT_TRACK_DESTRUCTION(refCount.load());
    Count::DestroyingCreated(refCount.load());
    if (verbose) {
      std::cout << "\n  destroying Reference Counted Instance";
    }
  }

  /// Whether the destructors announce themselves. The derived class owns the
  /// setter, so the flag is open to it.
  bool verbose = false;  // one flag, and one count, for all of a component's interfaces

 private:
  using Count = refcount::detail::CountProtocol<refcount::detail::LocalCount>;

  /// Starts at 1: the creator holds the first reference.
  refcount::detail::LocalCount refCount{1};
};

REFCOUNT_ABI_NAMESPACE_BEGIN

/// Hands the component `comp` points to over to the next thread that takes
/// or gives up a reference to it, and returns `comp`; nothing else on this
/// thread may use the component from then on. Does nothing for null, or for
/// a component on another count. Ends the process, where checked, if the
/// component belongs to another thread.
template <typename I>
I* HandOverComp(I* comp) noexcept {
  refcount::detail::HandOver::Of(comp);
  return comp;
}

/// The same for the component `handle` holds, which it returns with its
/// reference, to be moved on to the thread the component goes to:
/// `queue.Push(HandOverComp(std::move(job)))`.
template <typename I>
[[nodiscard]] CompPtr<I> HandOverComp(CompPtr<I> handle) noexcept {
  HandOverComp(handle.Get());
  return handle;
}

REFCOUNT_ABI_NAMESPACE_END

#endif  // REFCOUNT_COMPONENT_LOCAL_REF_COUNT_HPP
