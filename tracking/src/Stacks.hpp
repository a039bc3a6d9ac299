// Stacks: captured as return addresses while the program runs, kept once
// each, and symbolised only when a report is made.

#ifndef REFCOUNT_TRACKING_SRC_STACKS_HPP
#define REFCOUNT_TRACKING_SRC_STACKS_HPP

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#if defined(REFCOUNT_HAVE_LIBBACKTRACE) && REFCOUNT_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace refcount::tracking::internal {

/// A stack's number in the table; 0 for none, where stacks are off.
using StackId = std::size_t;

struct Frame {
  std::string function;
  std::string place;  // file:line, or module+offset for addr2line
};

/// A readable name: demangled, without what marks a tracking build's names
/// of the model, which every one of them would carry.
std::string demangle(const char* name);

/// Whether a frame belongs to the component model, the standard library, the
/// C library's start of a thread or this library: a report names the first
/// frame outside them, where the user's code is.
bool isMachinery(const Frame& frame);

/// Return addresses to frames, with inlined frames, when a report is made.
class Symbolizer {
 public:
  std::vector<Frame> Frames(void* address);

 private:
#if defined(REFCOUNT_HAVE_LIBBACKTRACE) && REFCOUNT_HAVE_LIBBACKTRACE
  backtrace_state* state_ = nullptr;
  bool created_ = false;
#endif
};

/// Every stack seen, each kept once.
class Stacks {
 public:
  /// The stack of the caller's caller and further out, or 0 while stacks
  /// are off.
  StackId Capture(bool capture);

  /// The frames of a stack, innermost first, each frame that repeats the one
  /// before it once (a deleting destructor calls the complete one, at the
  /// same line); none for stack 0.
  std::vector<Frame> Frames(StackId id);

  /// The first function of a stack outside the machinery.
  std::string Caller(StackId id);

 private:
  std::vector<std::vector<void*>> stacks_;
  std::map<std::vector<void*>, StackId> ids_;
  Symbolizer symbolizer_;
};

}  // namespace refcount::tracking::internal

#endif  // REFCOUNT_TRACKING_SRC_STACKS_HPP
