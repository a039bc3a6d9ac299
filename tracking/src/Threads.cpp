#include "Threads.hpp"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <unwind.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Table.hpp"

namespace refcount::tracking::internal {
namespace {

// The low end of the calling thread's stack once it is entered, plus one;
// 0 before.
thread_local std::uintptr_t entered = 0;  // NOLINT(*-avoid-non-const-global-variables)

// What the key's destructor is given as a thread ends: its stack's low end,
// plus one, so that it is never null.
pthread_key_t leaving{};  // NOLINT(*-avoid-non-const-global-variables)

}  // namespace

Range ownStack() {
  pthread_attr_t attributes;
  Range range;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
      range.low = reinterpret_cast<std::uintptr_t>(low);
      range.high = range.low + size;
    }
    pthread_attr_destroy(&attributes);
  }
  return range;
}

Threads& Threads::Get() {
  static auto* const threads = new Threads;  // NOLINT(*-avoid-non-const-global-variables)
  return *threads;
}

Threads::Threads() { pthread_key_create(&leaving, &Leave); }

void Threads::Enter() noexcept {
  if (entered != 0) {
    return;
  }
  try {
    const Range stack = ownStack();
    if (stack.high == 0) {
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stacks_.insert(stack.low);
    }
    entered = stack.low + 1;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a number, carried as the key's value
    pthread_setspecific(leaving, reinterpret_cast<void*>(entered));
  } catch (...) {
    // Not entered, it would count as ended, and what its frames hold as
    // leaked where main returns while it runs.
    switchOff();
  }
}

void Threads::Leave(void* low) {
  Threads& threads = Get();
  const std::lock_guard<std::mutex> lock(threads.mutex_);
  threads.stacks_.erase(reinterpret_cast<std::uintptr_t>(low) - 1);
  entered = 0;
}

bool Threads::OthersRun() {
  const Range own = ownStack();
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(stacks_.begin(), stacks_.end(),
                     [&own](std::uintptr_t low) { return low != own.low; });
}

void Threads::OnlyThisThread() {
  const auto own = entered - 1;
  for (auto stack = stacks_.begin(); stack != stacks_.end();) {
    stack = *stack == own ? std::next(stack) : stacks_.erase(stack);
  }
}

namespace {

/// The frames of a walk up the stack from the exit report to exit() and the
/// function that called it.
struct Walk {
  std::uintptr_t exitStart = 0;
  std::uintptr_t exitEnd = 0;
  void* exitModule = nullptr;
  bool inExit = false;  // the frame before was exit()'s
  ExitFrames found;
};

/// The callee-saved registers, by their DWARF numbers: what a function still
/// has in them as it calls, and which the functions it calls save and give
/// back.
#if defined(__x86_64__)
constexpr int calleeSaved[] = {3, 6, 12, 13, 14, 15};  // rbx, rbp, r12 to r15
#elif defined(__aarch64__)
constexpr int calleeSaved[] = {19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};  // x19 to x29
#else
constexpr int calleeSaved[] = {-1};  // none known: what they hold is taken as gone
#endif

_Unwind_Reason_Code onFrame(_Unwind_Context* context, void* data) {
  auto& walk = *static_cast<Walk*>(data);
  int beforeInstruction = 0;
  const std::uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
  const std::uintptr_t at = ip - (beforeInstruction != 0 ? 0 : 1);  // inside the call
  if (!walk.inExit) {
    walk.inExit = at >= walk.exitStart && at < walk.exitEnd;
    if (walk.inExit) {
      walk.found.frames.low = _Unwind_GetCFA(context);
    }
    return _URC_NO_REASON;
  }
  // The caller of exit(): the C library's own where main returned.
  Dl_info caller{};
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a code address, as dladdr takes it
  if (dladdr(reinterpret_cast<void*>(at), &caller) != 0 && caller.dli_fbase == walk.exitModule) {
    return _URC_END_OF_STACK;
  }
  walk.found.calledByTheProgram = true;
  for (const int reg : calleeSaved) {
    if (reg >= 0) {
      walk.found.registers.push_back(_Unwind_GetGR(context, reg));
    }
  }
  return _URC_END_OF_STACK;
}

/// The stack from `at`, an address in a live frame, up: to the end of the
/// calling thread's own stack, or, where the frame runs on a stack of its
/// own (a fiber's, a coroutine's, a signal handler's), to the end of the
/// readable mapping that holds it, which may hold more than that stack. None
/// where no mapping holds it.
Range stackFrom(std::uintptr_t at) {
  if (const Range own = ownStack(); at >= own.low && at < own.high) {
    return {at, own.high};
  }
  std::ifstream maps("/proc/self/maps");
  // Each line: "low-high perms ...", the addresses in hexadecimal.
  for (std::string line; std::getline(maps, line);) {
    char* end = nullptr;
    const std::uintptr_t low = std::strtoull(line.c_str(), &end, 16);
    if (*end != '-') {
      continue;
    }
    const std::uintptr_t high = std::strtoull(end + 1, &end, 16);
    if (at >= low && at < high) {
      return std::string_view(end).rfind(" r", 0) == 0 ? Range{at, high} : Range{};
    }
  }
  return {};
}

}  // namespace

ExitFrames exitFrames() {
  Walk walk;
  Dl_info info{};
  void* symbol = nullptr;
  void* const exitAddress = dlsym(RTLD_DEFAULT, "exit");
  if (exitAddress == nullptr || dladdr1(exitAddress, &info, &symbol, RTLD_DL_SYMENT) == 0 ||
      symbol == nullptr) {
    return {};
  }
  walk.exitStart = reinterpret_cast<std::uintptr_t>(exitAddress);
  walk.exitEnd = walk.exitStart + static_cast<const ElfW(Sym)*>(symbol)->st_size;
  walk.exitModule = info.dli_fbase;
  _Unwind_Backtrace(&onFrame, &walk);
  if (!walk.found.calledByTheProgram) {
    return {};
  }
  walk.found.frames = stackFrom(walk.found.frames.low);
  return walk.found;
}

}  // namespace refcount::tracking::internal
