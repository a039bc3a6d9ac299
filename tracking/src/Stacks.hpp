// Stacks: captured as return addresses while the program runs, kept once
// each, and symbolised only when a report is made.

#ifndef REFCOUNT_TRACKING_SRC_STACKS_HPP
#define REFCOUNT_TRACKING_SRC_STACKS_HPP

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#if defined(REFCOUNT_HAVE_LIBBACKTRACE) && REFCOUNT_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace refcount::tracking::internal {

/// A stack seen, kept for the rest of the run: its return addresses,
/// innermost first, and its number in the order stacks were first seen.
struct Stack {
  std::vector<void*> addresses;
  std::size_t hash = 0;
  unsigned long number = 0;
  const Stack* next = nullptr;  // another stack of the same hash
};

/// A stack of the table; null for none, where stacks are off.
using StackId = const Stack*;

/// The stacks' order, for what a report prints in order: none first, then as
/// they were first seen.
inline unsigned long numberOf(StackId stack) { return stack != nullptr ? stack->number : 0; }

struct Frame {
  std::string function;
  std::string place;  // file:line, or module+offset for addr2line
  bool ours = false;  // in this library's own code
};

/// A readable name: demangled, without what marks a tracking build's names
/// of the model, which every one of them would carry.
std::string demangle(const char* name);

/// Which frames belong to the component model, the standard library, the C
/// library's start of a thread or this library: a report names the first
/// frame outside them, where the user's code is.
class Machinery {
 public:
  bool Holds(const Frame& frame);

 private:
  /// Whether `file` is one of the model's headers, which a program compiled
  /// in wherever they were; the folder's answer is known once.
  bool IsModelHeader(std::string_view file);

  std::unordered_map<std::string, bool> modelFolders_;
};

/// Return addresses to frames, with inlined frames, when a report is made.
class Symbolizer {
 public:
  std::vector<Frame> Frames(void* address);

 private:
#if defined(REFCOUNT_HAVE_LIBBACKTRACE) && REFCOUNT_HAVE_LIBBACKTRACE
  /// Makes libbacktrace's state at the first call, and again once a module
  /// has been loaded since the newest was made, such as a plug-in loaded
  /// after a report: a state knows the modules loaded when it first read
  /// them, and no other.
  void Refresh();

  std::vector<backtrace_state*> states_;  // the newest last; none is ever freed
  bool refreshed_ = false;
  unsigned long long loads_ = 0;  // the modules loaded when the newest was made
#endif
};

/// Every stack seen, each kept once. Any thread may capture and read them at
/// once: a thread finds the stacks it captured lately without a lock, and
/// the others under the lock of their share of the stacks.
class Stacks {
 public:
  /// The stack of the caller's caller and further out, or null while stacks
  /// are off.
  StackId Capture(bool capture);

  /// The frames of a stack outside the machinery, innermost first, up to
  /// main, where it has one: what the C library does before main says
  /// nothing of a leak. A frame that repeats the one before it shows once (a
  /// deleting destructor calls the complete one, at the same line); none for
  /// no stack. Each stack is symbolised once, and its frames kept for the
  /// rest of the run.
  const std::vector<Frame>& Frames(StackId stack);

  /// The first function of a stack outside the machinery.
  std::string Caller(StackId stack);

  /// Takes and lets go of every lock of the stacks, for a fork.
  void LockAll();
  void UnlockAll();

 private:
  static constexpr std::size_t shareCount = 8;
  struct alignas(64) Share {
    std::mutex mutex;
    std::unordered_map<std::size_t, Stack*> byHash;  // the first of each hash
  };
  std::array<Share, shareCount> shares_;
  std::atomic<unsigned long> seen_{0};

  std::mutex symbolizing_;
  Symbolizer symbolizer_;
  Machinery machinery_;
  std::unordered_map<void*, std::vector<Frame>> symbols_;
  std::unordered_map<StackId, std::vector<Frame>> frames_;
};

}  // namespace refcount::tracking::internal

#endif  // REFCOUNT_TRACKING_SRC_STACKS_HPP
