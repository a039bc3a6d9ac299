// CountProtocol: the operations on a reference count, written once.
//
// AbstractRefCount, WeakRefCount and ContendedRefCount count their references
// with these functions, and WeakCompPtr locks and drops weak references with
// them. They are templates over the atomic type, and over what a fault does,
// for one reason: so that the very code the components run can also run under
// a model checker, with the checker's atomic type in place of std::atomic, and
// be checked in every interleaving of threads (tests/model/). LocalRefCount
// runs AddRef and Release over a plain count with the same operators
// (LocalRefCount.hpp), and so fails safe by the same test. A fault ends the
// process (Fatal.hpp), but not at once: the checker replaces the end with a
// record, and so sees what other threads can do between a faulty increment
// and the abort, which lasts as long as standard error takes the line. A copy
// of the protocol written for the checker would prove only the copy.
//
//   using Count = refcount::detail::CountProtocol<std::atomic<std::int32_t>>;
//   std::atomic<std::int32_t> count{1};
//   Count::AddRef(count);                        // 2
//   Count::Release(count, [&] { delete comp; });  // 1: nothing is destroyed
//   Count::Release(count, [&] { delete comp; });  // 0: comp is deleted
//
// Every read-modify-write is sequentially consistent, and says where it is
// made which order it needs, which is never more than acquire and release:
// the stronger order is the one nobody has to argue about, and on x86 it
// costs nothing more, since every locked read-modify-write is a full
// barrier. The plain loads and stores are the exception: each has the
// weakest order that its comment shows is enough. They spare a weak-capable
// object's creation and destruction the locked instructions that would count
// what no other thread can touch, and a sequentially consistent store would
// be a locked exchange on x86 again.
//
// The strong count's values:
//
//   1 .. INT32_MAX      alive, with that many references
//   0                   its last reference is gone
//   around INT32_MIN/4  dead and marked so, for objects that weak handles
//                       observe: the zone where stray increments land
//   INT32_MIN/2 + n     under construction, with n references, for objects
//                       that weak handles observe: not alive to a Lock yet
//   near INT32_MIN      wrapped: an AddRef went past INT32_MAX
//
// An object that weak handles observe is created and destroyed with two
// locked instructions, where no other thread shares it: its construction ends
// with a plain store of 1 unless its constructor still holds references it
// took to its own object, its last Release decrements the count and swaps the
// 0 for the dead mark, and the storage goes without a decrement of the weak
// count when no weak handle is left. Where others do share it, each step
// falls back to the locked instruction that counts them all.
//
// A Release on a dead object moves the count down and never to zero, so it
// cannot destroy twice; that holds while the memory is the object's, and a
// Release after the memory went back to the heap is a use-after-free that no
// count can see.

#ifndef REFCOUNT_COMPONENT_COUNT_PROTOCOL_HPP
#define REFCOUNT_COMPONENT_COUNT_PROTOCOL_HPP

#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>

#include "component/Fatal.hpp"
#include "component/Version.hpp"

namespace refcount::detail {

/// The strong and the weak count's operations, over an atomic 32-bit integer
/// type `Atomic` with std::atomic's operations (AddRef and Release also over
/// a plain one with its increment and decrement); `Failure::Fail` reports a
/// fault and, but under a model checker, ends the process.
template <typename Atomic, typename Failure = Fatal>
struct CountProtocol {
  /// Where the last Release of an object that weak handles observe leaves its
  /// strong count: far from zero, so that increments that should never have
  /// been made cannot bring it back to "alive", and far from INT32_MIN, so
  /// that such increments, or Releases too many, read as what they are.
  static constexpr std::int32_t dead = std::numeric_limits<std::int32_t>::min() / 4;

  /// What the strong count of an object that weak handles observe is offset
  /// by while its constructor runs: below zero, so that no Lock takes a
  /// reference to an object that is not yet one, or that is unwinding a
  /// constructor that threw, while AddRef and Release still count the
  /// references a constructor may take to its own object.
  static constexpr std::int32_t constructing = std::numeric_limits<std::int32_t>::min() / 2;

  /// Takes one more strong reference. Ends the process if the count would
  /// pass INT32_MAX or the object's last reference is gone.
  static void AddRef(Atomic& count) {
    // A legitimate AddRef is made by a holder of a reference, so the count it
    // makes is at least 2. One test of the count it made catches both faults:
    // 1 means the count was 0, so the object's last reference is gone (it is
    // being destroyed, or has been); around `dead` means the same of an
    // object that weak handles observe; INT32_MIN and just above mean it
    // passed INT32_MAX and wrapped. That needs the value the increment made
    // (`lock xadd` and a compare, where a test of the sign could branch on the
    // flags of a `lock add`), and it spares the last Release of a plain
    // object any store of its own: the count it leaves, 0, is its mark.
    //
    // Order: relaxed would do, as a new reference is made from one its holder
    // has, which keeps the object alive meanwhile; sequentially consistent,
    // as every read-modify-write here.
    const std::int32_t made = ++count;
    if (made <= 1 && !UnderConstruction(made)) {
      FailAddRef(made);
    }
  }

  /// Gives an object whose constructor has returned its references, from
  /// `constructing` plus their number to their number. Where the constructor
  /// holds no reference to its own object, the common case, it takes no
  /// locked instruction.
  static void Constructed(Atomic& count) {
    // Only the holder of a reference may move the count, a Lock never moves
    // one below 1, and until the object is returned the creator's reference
    // is the constructing thread's. So `constructing + 1` means that nobody
    // else holds one: every reference the constructor took has been given
    // back, on this thread or on another that it synchronized with (a thread
    // joined, a future waited for). Nobody else may move the count until the
    // creator shares the object, and a plain store ends the construction.
    //
    // The load is acquire: where it reads the decrement of a reference given
    // back on another thread, that thread's use of the object then happens
    // before the Release that destroys it, whose acquire reads from the store
    // below or from what came after it. The store is no read-modify-write, so
    // the release sequences of the decrements before it end there; without
    // the load's acquire, a use through such a reference would race with the
    // destructor. The store is release, so that the constructor's writes
    // happen before the use of every reference taken from it: a Lock, whose
    // acquiring swap reads this 1 or a count after it, and the destroying
    // Release.
    //
    // A thread that holds no reference may still increment the count here,
    // having been given a bare pointer (a fault, which no count can tell from
    // a legitimate increment). It never makes the object alive to a Lock
    // before this store, since one increment leaves the count far below 1;
    // but if it lands between the load and the store, the store writes over
    // it, and the Release its maker gives later destroys the object early, as
    // a Release by a holder of none does.
    if (count.load(std::memory_order_acquire) == constructing + 1) {
      count.store(1, std::memory_order_release);
      return;
    }
    // The constructor took references that are still held, and their holders
    // may give them up, or take more, at any moment: one increment by the
    // offset keeps every one of theirs. Release is what it needs, as the
    // store's, and no acquire: the release sequences of their decrements run
    // on through it; sequentially consistent.
    count.fetch_add(-constructing);
  }

  /// Gives up one strong reference. The Release that gives up the last one
  /// calls `destroy`.
  template <typename Destroy>
  static void Release(Atomic& count, Destroy destroy) {
    // The test uses the value this decrement produced, never a second load:
    // when the last references are given up on several threads at once,
    // exactly one decrement produces 0, so exactly one Release destroys. A
    // Release on a dead object takes the count below 0, from where only a
    // faulty AddRef, which ends the process, could bring it back: it cannot
    // destroy twice.
    //
    // Order: release, so that this holder's use of the object happens before
    // the destructor, and acquire for the one that produces 0, so that the
    // destructor runs after every other holder's use, which their
    // decrements released; sequentially consistent.
    if (--count == 0) {
      destroy();
    }
  }

  /// Gives up one strong reference of an object that weak handles observe.
  /// The last one marks the count dead before it calls `destroy`: an increment
  /// made by mistake from then on (an AddRef in the destructor, which ends the
  /// process a moment later) takes the count from `dead` to `dead + 1`, which a
  /// Lock on another thread still reads as gone. Had the count been left at 0,
  /// that increment would make it 1, and every Lock until the abort would take
  /// a reference to the dying object.
  template <typename Destroy>
  static void ReleaseMarked(Atomic& count, Destroy destroy) {
    // The mark is a compare-and-swap from the 0 the decrement made: a faulty
    // increment on another thread may come between the two (an AddRef by a
    // thread that holds no strong reference), and a Lock after it would read
    // 1, take the object, and have a plain store of the mark written over its
    // reference. Then the swap fails, and nothing is destroyed: the object
    // has a reference again, and the faulty AddRef is ending the process.
    //
    // A swap from 1 straight to the mark would give up a sole holder's
    // reference with one locked instruction instead of two, but only after a
    // load that says the count is 1, which every other Release would make
    // too: under contention, that load fetches the count's cache line once to
    // read it and the decrement again to write it (docs/costs.md).
    //
    // Order: a swap that succeeds reads the 0 of this thread's own decrement,
    // which acquired the other holders' uses already, so relaxed would do;
    // sequentially consistent.
    Release(count, [&] {
      std::int32_t last = 0;
      if (count.compare_exchange_strong(last, dead)) {
        destroy();
      }
    });
  }

  /// Takes one more strong reference if the object still has one, as a weak
  /// handle's Lock does; false once the last is gone. Ends the process if the
  /// count would pass INT32_MAX.
  static bool TryAddRef(Atomic& count) {
    // Never an increment first and an undo on zero: between the two, the count
    // says "alive" about an object that is being destroyed, and a second
    // locker that reads it would take a reference to it. A count that has
    // reached zero is never moved by a Lock, nor is one that has been marked
    // dead, however a faulty increment has moved it since, nor one that is
    // still offset for a constructor.
    //
    // The load is relaxed: it is the swap's first guess, and the swap reads
    // the count anew and alone decides. The swap needs acquire, so that the
    // use of the reference it takes happens after the object's construction,
    // which the end of construction released, and after what holders that
    // have let go did with it, which their decrements released; no release,
    // as the Lock's holder releases its use with its own Release. Sequentially
    // consistent; its failure reads only the next guess, so it is relaxed.
    std::int32_t seen = count.load(std::memory_order_relaxed);
    do {
      if (seen <= 0) {
        return false;
      }
      if (seen == std::numeric_limits<std::int32_t>::max()) {
        FailAddRef(std::numeric_limits<std::int32_t>::min());  // the count it would wrap to
        return false;
      }
    } while (!count.compare_exchange_weak(seen, seen + 1, std::memory_order_seq_cst,
                                          std::memory_order_relaxed));
    return true;
  }

  /// Takes one more weak reference. Ends the process if the weak count would
  /// pass INT32_MAX, which would free the storage under its holders.
  static void AddWeak(Atomic& weak) {
    // Order: relaxed would do, as the new reference is made from one its
    // holder has, strong or weak, which keeps the storage meanwhile;
    // sequentially consistent.
    if (++weak < 0) {
      Failure::Fail("refcount: a weak reference would take the weak count past INT32_MAX\n");
    }
  }

  /// Gives up one weak reference. The last one calls `deallocate`: the
  /// storage of the counts is then no one's.
  template <typename Deallocate>
  static void ReleaseWeak(Atomic& weak, Deallocate deallocate) {
    // Order: release, so that this holder's reads of the counts happen before
    // the storage goes, and acquire for the one that produces 0, which frees
    // it after every other holder's; sequentially consistent.
    if (--weak == 0) {
      deallocate();
    }
  }

  /// Gives up the weak reference that the strong references hold together,
  /// once the last of them is gone: the last weak reference deallocates.
  template <typename Deallocate>
  static void ReleaseWeakOfTheStrong(Atomic& weak, Deallocate deallocate) {
    // The strong count is dead, so no strong reference is left to make a weak
    // one from. If the weak count reads 1, no weak handle is left either, so
    // none can be made, and this reference is the last: the storage goes
    // without a decrement that nobody could see. Acquire, so that where the
    // 1 was made by a weak handle's decrement on another thread, that
    // handle's reads of the counts, which its decrement released, happen
    // before the storage goes. Where a weak handle is left, its holder may
    // let go at any moment, and the decrement decides who deallocates.
    if (weak.load(std::memory_order_acquire) == 1) {
      deallocate();
    } else {
      ReleaseWeak(weak, deallocate);
    }
  }

  /// Gives up one strong reference of an object whose `counts` have a
  /// `strong` and a `weak` count, and whose strong references hold one weak
  /// reference together: at the last, marks the strong count dead, destroys
  /// the object, then gives up that weak reference, which deallocates the
  /// storage if no weak handle holds it any more. So the destructor runs
  /// exactly at the last strong reference, and the counts outlive it for as
  /// long as a weak handle can read them.
  template <typename Counts, typename Destroy, typename Deallocate>
  static void ReleaseStrongOfWeak(Counts& counts, Destroy destroy, Deallocate deallocate) {
    ReleaseMarked(counts.strong, [&] {
      destroy();
      ReleaseWeakOfTheStrong(counts.weak, deallocate);
    });
  }

  /// What a constructor that throws leaves behind, in an object whose
  /// `counts` a weak handle may already read: the strong count marked dead,
  /// and the weak reference of the strong ones given up, so that the storage
  /// goes back now or with the last weak handle made during construction.
  /// Ends the process if a strong reference escaped the constructor: its
  /// holder has a pointer to an object that never was.
  template <typename Counts, typename Deallocate>
  static void AbandonWeak(Counts& counts, Deallocate deallocate) {
    Abandon(counts.strong, constructing + 1);
    ReleaseWeakOfTheStrong(counts.weak, deallocate);
  }

  /// The same for a strong count alone, which held `created` when the
  /// constructor began: marks it dead, and ends the process if a reference
  /// escaped the constructor that threw.
  static void Abandon(Atomic& count, std::int32_t created) {
    // An exchange, not a load and a store: a reference that escaped may be
    // given up or copied on another thread meanwhile. Acquire is what it
    // needs, so that the uses of references given back before it happen
    // before the storage goes; sequentially consistent.
    if (count.exchange(dead) != created) {
      Failure::Fail(
          "refcount: a reference to a component escaped its constructor, which then threw\n");
    }
  }

  /// Ends the process if the `references` that a count kept inside its
  /// object holds, as the object's destructor reads them, say that others
  /// still hold references to it, before its storage goes: 0 after the last
  /// Release, or the creator's 1 while a constructor that threw unwinds, are
  /// the only counts a destructor may see. More means that the object is
  /// deleted directly, that a reference escaped that constructor, or that the
  /// object has a second count, whose last Release is destroying it under
  /// this one's references. The count's own load, for an atomic one a
  /// relaxed one, no locked instruction: what it must see happened before
  /// whatever made the destroying thread destroy (the constructor's own
  /// Retain, the Release of the other count).
  static void Destroying(std::int32_t references) {
    if (references > 1) {
      Failure::Fail(
          "refcount: a component is being destroyed while others hold references to it: it "
          "was deleted directly, a reference escaped a constructor that threw, or it has two "
          "counts\n");
    }
  }

  /// Ends the process if the creator's 1, which Destroying lets pass, is
  /// read with no exception in flight, which unwinds a constructor that
  /// threw: the object is deleted directly, or the other count's last
  /// Release destroys it while the reference its creation gave this count
  /// is held, as by a handle that adopted it. Asked after a tracking build's
  /// record of the destruction, which names the holders.
  static void DestroyingCreated(std::int32_t references) {
    // The exceptions are asked of the creator's count alone, which a correct
    // program's destructor sees only while a constructor's exception unwinds.
    if (references == 1 && std::uncaught_exceptions() == 0) {
      Failure::Fail(
          "refcount: a component is being destroyed while its creator's reference is held: it "
          "was deleted directly, or it has two counts\n");
    }
  }

  /// Whether `made`, below 1, is the count of an object under construction.
  /// Each zone of the count's values ends halfway to the next, so that a great
  /// many racing AddRefs or Releases cannot carry a count into another.
  static constexpr bool UnderConstruction(std::int32_t made) {
    return made > constructing / 2 + std::numeric_limits<std::int32_t>::min() / 2 &&
           made <= constructing / 2 + dead / 2;
  }

  /// Reports the fault that made an increment fail, from the count it made:
  /// a count that was 0 or `dead`, or below either after Releases too many,
  /// is near them; a wrapped one is near INT32_MIN.
  static void FailAddRef(std::int32_t made) noexcept {
    Failure::Fail(made > constructing / 2 + dead / 2
                      ? "refcount: AddRef on an object whose last reference is gone\n"
                      : "refcount: AddRef would take the reference count past INT32_MAX\n");
  }
};

}  // namespace refcount::detail

#endif  // REFCOUNT_COMPONENT_COUNT_PROTOCOL_HPP
