// Threads: the stacks of the threads that count, and what the program's own
// frames still hold when it calls exit(), so that the exit report leaves out
// what live stacks hold, as LeakSanitizer does.

#ifndef REFCOUNT_TRACKING_SRC_THREADS_HPP
#define REFCOUNT_TRACKING_SRC_THREADS_HPP

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace refcount::tracking::internal {

/// Addresses from `low` up to, not including, `high`.
struct Range {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;

  [[nodiscard]] bool Holds(const void* address) const {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    return at >= low && at < high;
  }
};

/// The stack of every thread that took or gave up a reference and has not
/// ended: a handle on one of them is a live stack's.
class Threads {
 public:
  /// Never destroyed, like the table.
  static Threads& Get();

  /// Enters the calling thread's stack, once; it leaves as the thread ends.
  /// Nothing where that cannot be recorded: its handles then count as the
  /// heap's.
  void Enter() noexcept;

  /// The stacks of the threads other than the calling one.
  std::vector<Range> Others();

  /// In the child of a fork, whose only thread is the one that forked: the
  /// stacks of the parent's other threads are no thread's any more, and
  /// their memory is for the child's threads to reuse.
  void OnlyThisThread();

  /// For a fork, which must not copy the lock held.
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  Threads();

  static void Leave(void* low);

  std::mutex mutex_;
  std::map<std::uintptr_t, Range> stacks_;  // by their low end
};

/// The stack of the calling thread.
Range ownStack();

/// What the code that called exit() still holds as the exit report is made:
/// the frames of that function and of every function it was called from,
/// and that function's callee-saved registers as it called. None where the
/// C library called exit() because main returned, whose frames are gone.
struct ExitFrames {
  bool calledByTheProgram = false;
  Range frames;
  std::vector<std::uintptr_t> registers;
};
ExitFrames exitFrames();

}  // namespace refcount::tracking::internal

#endif  // REFCOUNT_TRACKING_SRC_THREADS_HPP
