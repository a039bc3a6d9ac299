#include "Stacks.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace refcount::tracking::internal {
namespace {

// Constants, not static std::strings: the exit report demangles after the
// static objects are destroyed. The tag of the model's classes, and the
// namespace of CreateComp and MakeComp, in a tracking build.
constexpr std::string_view abiMarks[] = {"[abi:refcount_tracked]", "refcount_tracked::"};

std::string withoutAbiMarks(std::string name) {
  for (const std::string_view mark : abiMarks) {
    for (std::size_t at = name.find(mark); at != std::string::npos; at = name.find(mark, at)) {
      name.erase(at, mark.size());
    }
  }
  return name;
}

bool isIdentifier(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/// A demangled function's qualified name and what follows it, without the
/// result type that the name of a function template begins with ("Task*
/// CreateComp<Task>()", "void std::thread::_State_impl<...>::_M_run()"): the
/// machinery is known by the start of its qualified names.
std::string_view withoutResultType(std::string_view function) {
  std::size_t start = 0;
  int depth = 0;
  bool inOperator = false;  // an operator's name may hold spaces, brackets, < and >
  for (std::size_t at = 0; at < function.size(); ++at) {
    const char c = function[at];
    if (!inOperator && function.compare(at, 8, "operator") == 0 &&
        (at == 0 || !isIdentifier(function[at - 1])) &&
        (at + 8 == function.size() || !isIdentifier(function[at + 8]))) {
      inOperator = true;
      at += 8;
      if (function.compare(at, 2, "()") == 0) {
        ++at;
        continue;
      }
      while (at < function.size() &&
             std::string_view("<>=!+-*/%^&|~,[]").find(function[at]) != std::string_view::npos) {
        ++at;
      }
      --at;
    } else if (c == '<' || c == '{' || c == '[') {
      ++depth;
    } else if (c == '>' || c == '}' || c == ']') {
      --depth;
    } else if (c == '(' && depth == 0) {
      constexpr std::string_view anonymous = "(anonymous namespace)";
      if (function.compare(at, anonymous.size(), anonymous) != 0) {
        break;  // the parameters
      }
      at += anonymous.size() - 1;
    } else if (c == ' ' && depth == 0 && !inOperator) {
      start = at + 1;
    }
  }
  return function.substr(start);
}

/// The module that holds `pc`, and the offset in it, as addr2line reads them.
std::string modulePlace(std::uintptr_t pc) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(pc), &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  char offset[32];
  std::snprintf(offset, sizeof(offset), "+0x%lx",
                static_cast<unsigned long>(pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
  return std::string(info.dli_fname) + offset;
}

bool isModulePlace(const std::string& place) { return place.find("+0x") != std::string::npos; }

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

/// Whether `folder` is where the model's headers were as a program was
/// compiled: a folder named component beside TrackingHooks.hpp, in the
/// source tree, installed or a subdirectory's, however it is named above.
/// Where it cannot be found now, moved or named relative to where the
/// program was built, whether it ends as the model's folders do.
bool isModelFolder(const std::string& folder) {
  struct stat found {};
  if (stat(folder.c_str(), &found) == 0) {
    return (folder == "component" || endsWith(folder, "/component")) &&
           access((folder + "/TrackingHooks.hpp").c_str(), F_OK) == 0;
  }
  return endsWith(folder, "component/include/component") ||
         endsWith(folder, "include/refcount/component");
}

/// This library's own module, which a frame of its own lies in.
const void* ownModule() {
  static const void* const base = [] {
    static const char marker = 0;
    Dl_info info{};
    return dladdr(&marker, &info) != 0 ? info.dli_fbase : nullptr;
  }();
  return base;
}

/// Whether `frame` only repeats the frame it called, as a deleting
/// destructor that calls the complete one does: the same function at the
/// same line, or at two addresses of the same name where there are no lines.
bool isRepeated(const Frame& frame, const Frame& callee) {
  return frame.function == callee.function &&
         (frame.place == callee.place ||
          (isModulePlace(frame.place) && isModulePlace(callee.place)));
}

#if defined(REFCOUNT_HAVE_LIBBACKTRACE) && REFCOUNT_HAVE_LIBBACKTRACE
int onFrame(void* data, std::uintptr_t /*pc*/, const char* file, int line, const char* function) {
  auto& frames = *static_cast<std::vector<Frame>*>(data);
  if (function != nullptr) {
    frames.push_back({demangle(function), file != nullptr
                                              ? std::string(file) + ":" + std::to_string(line)
                                              : std::string()});
  }
  return 0;
}
void onSymbol(void* data, std::uintptr_t /*pc*/, const char* symbol, std::uintptr_t /*value*/,
              std::uintptr_t /*size*/) {
  if (symbol != nullptr) {
    static_cast<std::vector<Frame>*>(data)->push_back({demangle(symbol), ""});
  }
}
void onError(void* /*data*/, const char* /*message*/, int /*errnum*/) {}

/// How many modules the process has loaded so far, the program among them.
unsigned long long loadsSoFar() {
  unsigned long long loads = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t size, void* data) {
        if (size >= offsetof(dl_phdr_info, dlpi_adds) + sizeof(info->dlpi_adds)) {
          *static_cast<unsigned long long*>(data) = info->dlpi_adds;
        }
        return 1;  // one module tells
      },
      &loads);
  return loads;
}
#endif

}  // namespace

std::string demangle(const char* name) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return withoutAbiMarks(status == 0 && demangled ? demangled.get() : name);
}

bool Machinery::Holds(const Frame& frame) {
  if (frame.ours) {
    return true;
  }
  static constexpr const char* names[] = {
      "AbstractRefCount<", "WeakRefCount<",      "ContendedRefCount<", "LocalRefCount<",
      "CompPtr<",          "WeakCompPtr<",       "CreateComp<",        "MakeComp<",
      "CompSlot<",         "refcount::detail::", "refcount::tracking", "std::"};
  // The C library's, and names reserved to the implementation (a
  // sanitizer's thread start among them), whatever their file.
  static constexpr const char* threadStart[] = {"start_thread", "clone", "clone3"};
  const std::string_view function = withoutResultType(frame.function);
  if (function.rfind("__", 0) == 0 ||
      std::any_of(std::begin(threadStart), std::end(threadStart),
                  [&](const char* name) { return function == name; })) {
    return true;
  }
  // By its file where it has one, as an inlined frame's name is
  // unqualified; else by its name.
  if (!frame.place.empty() && !isModulePlace(frame.place)) {  // file:line
    const std::string_view file = std::string_view(frame.place).substr(0, frame.place.rfind(':'));
    return file.find("/include/c++/") != std::string_view::npos || IsModelHeader(file);
  }
  return function.empty() ||
         std::any_of(std::begin(names), std::end(names),
                     [&](const char* prefix) { return function.rfind(prefix, 0) == 0; });
}

bool Machinery::IsModelHeader(std::string_view file) {
  // A header, as every file of the model is: the layout alone, where the
  // folder is not found, would take a program's own source in a folder so
  // named, which clang names relative to where it was built, for the model's.
  if (!endsWith(file, ".hpp")) {
    return false;
  }
  const std::size_t slash = file.rfind('/');
  auto [known, added] = modelFolders_.try_emplace(
      std::string(file.substr(0, slash == std::string_view::npos ? 0 : slash)));
  if (added) {
    known->second = isModelFolder(known->first);
  }
  return known->second;
}

#if defined(REFCOUNT_HAVE_LIBBACKTRACE) && REFCOUNT_HAVE_LIBBACKTRACE
void Symbolizer::Refresh() {
  // A state can be neither freed nor told of a module loaded after it: a
  // new one stands beside it.
  const unsigned long long loads = loadsSoFar();
  if (refreshed_ && loads == loads_) {
    return;
  }
  states_.reserve(states_.size() + 1);
  refreshed_ = true;
  loads_ = loads;
  if (backtrace_state* const state = backtrace_create_state(nullptr, 1, &onError, nullptr)) {
    states_.push_back(state);
  }
}
#endif

std::vector<Frame> Symbolizer::Frames(void* address) {
  const auto pc = reinterpret_cast<std::uintptr_t>(address) - 1;  // inside the call
  Dl_info info{};
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a code address, as dladdr takes it
  const bool loaded = dladdr(reinterpret_cast<void*>(pc), &info) != 0;
  std::vector<Frame> frames;
#if defined(REFCOUNT_HAVE_LIBBACKTRACE) && REFCOUNT_HAVE_LIBBACKTRACE
  Refresh();
  // The newest state knows every module loaded now; the older ones may know
  // the module of an address that no module holds any more, unloaded since.
  const std::size_t asked = loaded ? std::min<std::size_t>(states_.size(), 1) : states_.size();
  for (std::size_t newer = 0; newer < asked && frames.empty(); ++newer) {
    backtrace_state* const state = states_[states_.size() - 1 - newer];
    backtrace_pcinfo(state, pc, &onFrame, &onError, &frames);
    if (frames.empty()) {  // no debug information: the symbol table
      backtrace_syminfo(state, pc, &onSymbol, &onError, &frames);
    }
  }
#endif
  if (frames.empty()) {
    frames.push_back({loaded && info.dli_sname != nullptr ? demangle(info.dli_sname) : "", ""});
  }
  // Where there is no file and line, the module and the offset, which
  // addr2line turns into them with the module's debug information.
  const bool ours = loaded && info.dli_fbase == ownModule();
  for (Frame& frame : frames) {
    if (frame.place.empty()) {
      frame.place = modulePlace(pc);
    }
    frame.ours = ours;
  }
  return frames;
}

namespace {

constexpr std::size_t cachedStacks = 64;
// The stacks this thread captured lately, by hash: the same code captures
// the same stacks again and again, and finds them here without a lock.
thread_local std::array<StackId, cachedStacks> lately{};  // NOLINT(*-avoid-non-const-global-*)

std::size_t hashOf(void* const* addresses, std::size_t depth) {
  std::size_t hash = depth;
  for (std::size_t i = 0; i < depth; ++i) {
    hash ^= reinterpret_cast<std::uintptr_t>(addresses[i]) + 0x9e3779b97f4a7c15U + (hash << 6U) +
            (hash >> 2U);
  }
  return hash;
}

bool sameAddresses(const Stack& stack, void* const* addresses, std::size_t depth) {
  return stack.addresses.size() == depth &&
         std::equal(stack.addresses.begin(), stack.addresses.end(), addresses);
}

}  // namespace

// Never inlined, so that the first frame is always this function's own,
// whatever the optimiser made of its callers. The hook that called it, and
// whatever of the library the hook inlined, stay in the stack: a report
// leaves them out as machinery. Captured outside every lock of the table:
// the unwinding is nearly all of its cost.
[[gnu::noinline]] StackId Stacks::Capture(bool capture) {
  if (!capture) {
    return nullptr;
  }
  void* captured[48];
  const int depth = backtrace(captured, 48);
  void* const* const addresses = captured + std::min(depth, 1);
  const auto size = static_cast<std::size_t>(depth - std::min(depth, 1));
  const std::size_t hash = hashOf(addresses, size);
  StackId& cached = lately.at(hash % cachedStacks);
  if (cached != nullptr && cached->hash == hash && sameAddresses(*cached, addresses, size)) {
    return cached;
  }
  Share& share = shares_.at(hash % shareCount);
  const std::lock_guard<std::mutex> lock(share.mutex);
  Stack*& first = share.byHash[hash];
  for (const Stack* stack = first; stack != nullptr; stack = stack->next) {
    if (sameAddresses(*stack, addresses, size)) {
      cached = stack;
      return stack;
    }
  }
  auto stack = std::make_unique<Stack>();
  stack->addresses.assign(addresses, addresses + size);
  stack->hash = hash;
  stack->number = ++seen_;
  stack->next = first;
  first = stack.release();  // kept for the rest of the run, as the table is
  cached = first;
  return first;
}

const std::vector<Frame>& Stacks::Frames(StackId stack) {
  const std::lock_guard<std::mutex> lock(symbolizing_);
  if (const auto known = frames_.find(stack); known != frames_.end()) {
    return known->second;
  }
  std::vector<Frame> frames;
  if (stack != nullptr) {
    for (void* address : stack->addresses) {
      auto found = symbols_.find(address);
      if (found == symbols_.end()) {
        found = symbols_.emplace(address, symbolizer_.Frames(address)).first;
      }
      for (const Frame& frame : found->second) {
        if (!machinery_.Holds(frame) && (frames.empty() || !isRepeated(frame, frames.back()))) {
          frames.push_back(frame);
        }
      }
      if (!frames.empty() && frames.back().function == "main") {
        break;
      }
    }
  }
  return frames_.emplace(stack, std::move(frames)).first->second;
}

std::string Stacks::Caller(StackId stack) {
  const std::vector<Frame>& frames = Frames(stack);
  return frames.empty() ? "" : frames.front().function;
}

void Stacks::LockAll() {
  for (Share& share : shares_) {
    share.mutex.lock();
  }
  symbolizing_.lock();
}

void Stacks::UnlockAll() {
  symbolizing_.unlock();
  for (Share& share : shares_) {
    share.mutex.unlock();
  }
}

}  // namespace refcount::tracking::internal
