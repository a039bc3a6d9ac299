#include "Stacks.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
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
#endif

}  // namespace

std::string demangle(const char* name) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return withoutAbiMarks(status == 0 && demangled ? demangled.get() : name);
}

bool isMachinery(const Frame& frame) {
  // By its file where it has one, as an inlined frame's name is
  // unqualified; else by its name.
  static constexpr const char* files[] = {"component/include/component/",
                                          "include/refcount/component/", "tracking/src/",
                                          "tracking/include/tracking/", "/c++/"};
  static constexpr const char* names[] = {
      "AbstractRefCount<",  "WeakRefCount<", "ContendedRefCount<",
      "CompPtr<",           "WeakCompPtr<",  "CreateComp<",
      "MakeComp<",          "CompSlot<",     "refcount::detail::",
      "refcount::tracking", "std::"};
  // The C library's, and names reserved to the implementation (a
  // sanitizer's thread start among them), whatever their file.
  static constexpr const char* threadStart[] = {"start_thread", "clone", "clone3"};
  const std::string_view function = withoutResultType(frame.function);
  if (function.rfind("__", 0) == 0 ||
      std::any_of(std::begin(threadStart), std::end(threadStart),
                  [&](const char* name) { return function == name; })) {
    return true;
  }
  if (!frame.place.empty() && !isModulePlace(frame.place)) {  // file:line
    return std::any_of(std::begin(files), std::end(files), [&](const char* file) {
      return frame.place.find(file) != std::string::npos;
    });
  }
  return function.empty() ||
         std::any_of(std::begin(names), std::end(names),
                     [&](const char* prefix) { return function.rfind(prefix, 0) == 0; });
}

std::vector<Frame> Symbolizer::Frames(void* address) {
  const auto pc = reinterpret_cast<std::uintptr_t>(address) - 1;  // inside the call
  std::vector<Frame> frames;
#if defined(REFCOUNT_HAVE_LIBBACKTRACE) && REFCOUNT_HAVE_LIBBACKTRACE
  if (!created_) {
    created_ = true;
    state_ = backtrace_create_state(nullptr, 1, &onError, nullptr);
  }
  if (state_ != nullptr) {
    backtrace_pcinfo(state_, pc, &onFrame, &onError, &frames);
    if (frames.empty()) {  // no debug information: the symbol table
      backtrace_syminfo(state_, pc, &onSymbol, &onError, &frames);
    }
  }
#endif
  if (frames.empty()) {
    Dl_info info{};
    frames.push_back({dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_sname != nullptr
                          ? demangle(info.dli_sname)
                          : "",
                      ""});
  }
  // Where there is no file and line, the module and the offset, which
  // addr2line turns into them with the module's debug information.
  for (Frame& frame : frames) {
    if (frame.place.empty()) {
      frame.place = modulePlace(pc);
    }
  }
  return frames;
}

// Never inlined, so that the first frame is always this function's own,
// whatever the optimiser made of its callers. The hook that called it, and
// whatever of the library the hook inlined, stay in the stack: a report
// leaves them out as machinery.
[[gnu::noinline]] StackId Stacks::Capture(bool capture) {
  if (!capture) {
    return 0;
  }
  void* addresses[48];
  const int depth = backtrace(addresses, 48);
  std::vector<void*> stack(addresses + std::min(depth, 1), addresses + depth);
  const auto [found, added] = ids_.try_emplace(stack, stacks_.size() + 1);
  if (added) {
    stacks_.push_back(std::move(stack));
  }
  return found->second;
}

std::vector<Frame> Stacks::Frames(StackId id) {
  std::vector<Frame> frames;
  if (id == 0) {
    return frames;
  }
  for (void* address : stacks_[id - 1]) {
    for (Frame& frame : symbolizer_.Frames(address)) {
      if (frames.empty() || !isRepeated(frame, frames.back())) {
        frames.push_back(std::move(frame));
      }
    }
  }
  return frames;
}

std::string Stacks::Caller(StackId id) {
  for (const Frame& frame : Frames(id)) {
    if (!isMachinery(frame)) {
      return frame.function;
    }
  }
  return "";
}

}  // namespace refcount::tracking::internal
