// Threads: the stacks of the threads that count, and what the program's own
// frames still hold when it calls exit(), so that the exit report leaves out
// what live stacks hold, as LeakSanitizer does.

#ifndef REFCOUNT_TRACKING_SRC_THREADS_HPP
#define REFCOUNT_TRACKING_SRC_THREADS_HPP

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace refcount::tracking::internal {

/// Addresses from `low` up to, not including, `high`.
struct Range {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

/// The stack of every thread that took or gave up a reference and has not
/// ended: while one runs, its frames may hold handles.
class Threads {
 public:
  /// Never destroyed, like the table.
  static Threads& Get();

  /// Enters the calling thread's stack, once; it leaves as the thread ends.
  /// Where that cannot be recorded, tracking switches off.
  void Enter() noexcept;

  /// Whether a thread other than the calling one is entered and has not
  /// ended.
  bool OthersRun();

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
  std::set<std::uintptr_t> stacks_;  // their low ends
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
