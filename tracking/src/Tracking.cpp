// The side table of a tracking build, its checks and its report.
//
// One recursive mutex guards the table. An Event holds it from before a
// count changes until the change is made and recorded, and a weak handle's
// Lock holds it across its attempt: so the table never shows a count other
// than the object's, and no Lock can slip between a last Release and its
// record. A last Release lets go of the table before the destructors run,
// which may wait for threads that use components too; the object leaves the
// table in its count's destructor, before its memory can be reused.

#include "tracking/Tracking.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(REFCOUNT_HAVE_LIBBACKTRACE) && REFCOUNT_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace refcount::tracking {
namespace {

using StackId = std::size_t;

struct Frame {
  std::string function;
  std::string place;  // file:line, or module+offset
};

/// What the environment asks of the report, read once.
struct Settings {
  std::string output;
  int exitCode = 0;
  bool stacks = true;
  std::string classFilter;

  // Never destroyed, like the table: the report reads them after the static
  // objects are gone.
  static const Settings& Get() {
    static const Settings* const settings = new Settings([] {
      Settings read;
      if (const char* value = std::getenv("REFCOUNT_TRACK_OUTPUT")) {
        read.output = value;
      }
      if (const char* value = std::getenv("REFCOUNT_TRACK_EXITCODE")) {
        read.exitCode = std::atoi(value);
      }
      if (const char* value = std::getenv("REFCOUNT_TRACK_STACKS")) {
        read.stacks = std::strcmp(value, "0") != 0;
      }
      if (const char* value = std::getenv("REFCOUNT_TRACK_CLASS")) {
        read.classFilter = value;
      }
      return read;
    }());
    return *settings;
  }
};

/// A readable name: demangled, without the tag that marks a tracking
/// build's classes, which every name of the model would carry.
std::string readable(std::string name) {
  static const std::string tag = "[abi:refcount_tracked]";
  for (std::size_t at = name.find(tag); at != std::string::npos; at = name.find(tag, at)) {
    name.erase(at, tag.size());
  }
  return name;
}

std::string demangle(const char* name) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return readable(status == 0 && demangled ? demangled.get() : name);
}

/// Whether a frame belongs to the component model, the standard library,
/// the C library's start of a thread or this library: a report names the
/// first frame outside them, where the user's code is. By its file where it
/// has one, as an inlined frame's name is unqualified and a template's names
/// its result type first; else by its name.
bool isMachinery(const Frame& frame) {
  static constexpr const char* files[] = {"component/include/component/",
                                          "include/refcount/component/", "tracking/src/",
                                          "tracking/include/tracking/", "/c++/"};
  static constexpr const char* names[] = {
      "AbstractRefCount<", "RefCountInFront<", "WeakRefCount<",      "ContendedRefCount<",
      "CompPtr<",          "WeakCompPtr<",     "CountProtocol<",     "CountsInFront<",
      "CreateComp<",       "MakeComp<",        "refcount::tracking", "std::",
      "void std::"};
  // The C library's, and names reserved to the implementation (a
  // sanitizer's thread start among them), whatever their file.
  static constexpr const char* threadStart[] = {"start_thread", "clone", "clone3"};
  if (frame.function.rfind("__", 0) == 0 ||
      std::any_of(std::begin(threadStart), std::end(threadStart),
                  [&](const char* name) { return frame.function == name; })) {
    return true;
  }
  if (!frame.place.empty() && frame.place.find("+0x") == std::string::npos) {  // file:line
    return std::any_of(std::begin(files), std::end(files), [&](const char* file) {
      return frame.place.find(file) != std::string::npos;
    });
  }
  return frame.function.empty() ||
         std::any_of(std::begin(names), std::end(names),
                     [&](const char* prefix) { return frame.function.rfind(prefix, 0) == 0; });
}

/// Return addresses to frames, with inlined frames, when a report is made.
class Symbolizer {
 public:
  std::vector<Frame> Frames(void* address) {
    const auto pc = reinterpret_cast<std::uintptr_t>(address) - 1;  // inside the call
    std::vector<Frame> frames;
#if defined(REFCOUNT_HAVE_LIBBACKTRACE) && REFCOUNT_HAVE_LIBBACKTRACE
    if (state_ != nullptr) {
      backtrace_pcinfo(state_, pc, &Symbolizer::OnFrame, &Symbolizer::OnError, &frames);
    }
    if (frames.empty() && state_ != nullptr) {  // no debug information: the symbol table
      backtrace_syminfo(state_, pc, &Symbolizer::OnSymbol, &Symbolizer::OnError, &frames);
    }
    if (!frames.empty()) {
      return frames;
    }
#endif
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_fname != nullptr) {
      char offset[32];
      std::snprintf(
          offset, sizeof(offset), "+0x%lx",
          static_cast<unsigned long>(pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
      frames.push_back({info.dli_sname != nullptr ? demangle(info.dli_sname) : "",
                        std::string(info.dli_fname) + offset});
    }
    return frames;
  }

 private:
#if defined(REFCOUNT_HAVE_LIBBACKTRACE) && REFCOUNT_HAVE_LIBBACKTRACE
  static int OnFrame(void* data, std::uintptr_t /*pc*/, const char* file, int line,
                     const char* function) {
    auto& frames = *static_cast<std::vector<Frame>*>(data);
    if (function != nullptr) {
      frames.push_back({demangle(function), file != nullptr
                                                ? std::string(file) + ":" + std::to_string(line)
                                                : std::string()});
    }
    return 0;
  }
  static void OnSymbol(void* data, std::uintptr_t /*pc*/, const char* symbol,
                       std::uintptr_t /*value*/, std::uintptr_t /*size*/) {
    if (symbol != nullptr) {
      static_cast<std::vector<Frame>*>(data)->push_back({demangle(symbol), ""});
    }
  }
  static void OnError(void* /*data*/, const char* /*message*/, int /*errnum*/) {}

  backtrace_state* state_ = backtrace_create_state(nullptr, 1, &Symbolizer::OnError, nullptr);
#endif
};

/// Every stack seen, each kept once.
class Stacks {
 public:
  // Never inlined, so that the first frame is always this function's own,
  // whatever the optimiser made of its callers. The hook that called it, and
  // whatever of the library the hook inlined, stay in the stack: a report
  // leaves them out as machinery.
  [[gnu::noinline]] StackId Capture() {
    if (!Settings::Get().stacks) {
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

  /// The frames of a stack, innermost first; none for stack 0.
  std::vector<Frame> Frames(StackId id) {
    std::vector<Frame> frames;
    if (id == 0) {
      return frames;
    }
    for (void* address : stacks_[id - 1]) {
      for (Frame& frame : symbolizer_.Frames(address)) {
        frames.push_back(std::move(frame));
      }
    }
    return frames;
  }

  /// The first function of a stack outside the machinery.
  std::string Caller(StackId id) {
    for (const Frame& frame : Frames(id)) {
      if (!isMachinery(frame)) {
        return frame.function;
      }
    }
    return "";
  }

 private:
  std::vector<std::vector<void*>> stacks_;
  std::map<std::vector<void*>, StackId> ids_;
  Symbolizer symbolizer_;
};

struct Entry {
  const void* object = nullptr;
  std::size_t size = 0;
  const std::type_info* type = nullptr;
  unsigned long serial = 0;
  std::int32_t count = 1;
  StackId created = 0;
  bool everAdopted = false;
  bool rawReleased = false;
  bool dying = false;

  /// Whether the reference it was created with is still unaccounted for: no
  /// handle adopted it, and no raw Release gave it up.
  [[nodiscard]] bool CreationHeld() const { return !everAdopted && !rawReleased; }
  std::unordered_map<const void*, StackId> handles;  // handle -> the stack that took its reference
  std::map<StackId, int> raw;                        // net raw references by stack
};

class Table {
 public:
  static Table& Get() {
    // Never destroyed: the report runs after the static objects are gone.
    static auto* const table = new Table;  // NOLINT(*-avoid-non-const-global-variables)
    return *table;
  }

  std::recursive_mutex mutex;
  Stacks stacks;
  std::unordered_map<const void*, const void*> objectOf;  // count -> component
  std::unordered_map<const void*, Entry> entries;         // component -> its entry
  unsigned long serials = 0;

  Entry* Find(const void* object) {
    const auto found = entries.find(object);
    return found == entries.end() ? nullptr : &found->second;
  }

  /// The live component whose memory holds `address`, if any.
  const Entry* Containing(const void* address) const {
    const auto* const byte = static_cast<const unsigned char*>(address);
    for (const auto& [object, entry] : entries) {
      const auto* const start = static_cast<const unsigned char*>(object);
      if (byte >= start && byte < start + entry.size) {
        return &entry;
      }
    }
    return nullptr;
  }

  static std::string ClassName(const Entry& entry) { return demangle(entry.type->name()); }
  static std::string Name(const Entry& entry) {
    return ClassName(entry) + " #" + std::to_string(entry.serial);
  }

  /// How a report names the handle at `handle`: inside the live component
  /// that holds it, or by its address.
  std::string HolderOf(const void* handle) const {
    if (const Entry* const inside = Containing(handle)) {
      return "inside " + Name(*inside);
    }
    std::array<char, 32> address{};
    std::snprintf(address.data(), address.size(), "%p", handle);
    return std::string("at ") + address.data();
  }
};

// The handle on whose behalf this thread changes a count, if any.
thread_local const void* currentHolder = nullptr;  // NOLINT(*-avoid-non-const-global-variables)

void PrintStack(std::FILE* out, Table& table, StackId stack, const char* indent) {
  bool outside = false;
  int printed = 0;
  for (const Frame& frame : table.stacks.Frames(stack)) {
    outside = outside || !isMachinery(frame);
    if (outside && printed++ < 12) {
      std::fprintf(out, "%s%s  %s\n", indent, frame.function.c_str(), frame.place.c_str());
    }
    if (frame.function == "main") {
      break;  // what the C library does before main says nothing of the leak
    }
  }
}

/// Reports a fault caught when it happens, with the stack where it did, and
/// ends the process: the caller is about to free, or has freed, what others
/// still use.
[[noreturn]] void Fail(const std::string& what, StackId where) {
  std::fprintf(stderr, "refcount: %s, at\n", what.c_str());
  PrintStack(stderr, Table::Get(), where, "    ");
  std::abort();
}

}  // namespace

Holder::Holder(const void* handle) noexcept : previous_(currentHolder) { currentHolder = handle; }
Holder::~Holder() { currentHolder = previous_; }

Event::Event(const void* object, Change change)
    : object_(object), change_(change), holder_(currentHolder) {
  currentHolder = nullptr;  // what the change does inside, it does on its own behalf
  Table& table = Table::Get();
  table.mutex.lock();
  Entry* const entry = table.Find(object_);
  if (entry == nullptr) {
    return;
  }
  // Recorded before the count changes, which happens while this Event holds
  // the table: the last Release destroys the object inside the change, and
  // the destructor must find the count at zero.
  const StackId stack = table.stacks.Capture();
  const bool byHandle = holder_ != nullptr && entry->handles.count(holder_) != 0;
  if (change_ == Change::addRef) {
    ++entry->count;
    if (holder_ != nullptr) {
      entry->handles[holder_] = stack;
    } else {
      ++entry->raw[stack];
    }
    return;
  }
  if (!byHandle && entry->count - static_cast<std::int32_t>(entry->handles.size()) <= 0) {
    Fail("Release of a reference that nobody took, on " + Table::Name(*entry) + ": all " +
             std::to_string(entry->count) + " of its references are held by handles",
         stack);
  }
  --entry->count;
  entry->dying = entry->count == 0;
  if (byHandle) {
    entry->handles.erase(holder_);
  } else {
    --entry->raw[stack];
    entry->rawReleased = true;
  }
}

Event::~Event() {
  currentHolder = holder_;
  if (holding_) {
    Table::Get().mutex.unlock();
  }
}

void Event::Destroying() noexcept {
  holding_ = false;
  Table::Get().mutex.unlock();
}

Step::Step() { Table::Get().mutex.lock(); }
Step::~Step() { Table::Get().mutex.unlock(); }

void Created(const void* base, const void* object, std::size_t size, const std::type_info& type) {
  Table& table = Table::Get();
  const std::lock_guard<std::recursive_mutex> lock(table.mutex);
  Entry entry;
  entry.object = object;
  entry.size = size;
  entry.type = &type;
  entry.serial = ++table.serials;
  entry.created = table.stacks.Capture();
  ++entry.raw[entry.created];
  table.objectOf[base] = object;
  table.entries[object] = std::move(entry);
}

void Destroyed(const void* base) {
  Table& table = Table::Get();
  const std::lock_guard<std::recursive_mutex> lock(table.mutex);
  if (const auto found = table.objectOf.find(base); found != table.objectOf.end()) {
    const Entry* const entry = table.Find(found->second);
    if (entry != nullptr && entry->count > 0) {
      Fail(Table::Name(*entry) + " destroyed with " + std::to_string(entry->count) +
               " references left, other than by its last Release (deleted directly?)",
           table.stacks.Capture());
    }
    table.entries.erase(found->second);
    table.objectOf.erase(found);
    return;
  }
  // Not made by CreateComp. While an exception unwinds, this may be the
  // constructor that CreateComp called throwing, which is no fault.
  if (std::uncaught_exceptions() == 0) {
    Fail(
        "a component destroyed other than by its last Release: it was not made by CreateComp "
        "(a local, a member, or new?)",
        table.stacks.Capture());
  }
}

void Adopted(const void* object, const void* handle) {
  Table& table = Table::Get();
  const std::lock_guard<std::recursive_mutex> lock(table.mutex);
  if (Entry* const entry = table.Find(object)) {
    const StackId stack = table.stacks.Capture();
    entry->handles[handle] = stack;
    --entry->raw[stack];
    entry->everAdopted = true;
  }
}

void Detached(const void* object, const void* handle) {
  Table& table = Table::Get();
  const std::lock_guard<std::recursive_mutex> lock(table.mutex);
  if (Entry* const entry = table.Find(object)) {
    entry->handles.erase(handle);
    ++entry->raw[table.stacks.Capture()];
  }
}

void Moved(const void* object, const void* from, const void* to) {
  Table& table = Table::Get();
  const std::lock_guard<std::recursive_mutex> lock(table.mutex);
  if (Entry* const entry = table.Find(object)) {
    const auto found = entry->handles.find(from);
    if (found != entry->handles.end()) {
      const StackId stack = found->second;
      entry->handles.erase(found);
      entry->handles[to] = stack;
    }
  }
}

void Swapped(const void* left, const void* leftHandle, const void* right, const void* rightHandle) {
  Table& table = Table::Get();
  const std::lock_guard<std::recursive_mutex> lock(table.mutex);
  Entry* const leftEntry = table.Find(left);
  Entry* const rightEntry = table.Find(right);
  StackId leftStack = 0;
  StackId rightStack = 0;
  if (leftEntry != nullptr) {
    leftStack = leftEntry->handles[leftHandle];
    leftEntry->handles.erase(leftHandle);
  }
  if (rightEntry != nullptr) {
    rightStack = rightEntry->handles[rightHandle];
    rightEntry->handles.erase(rightHandle);
  }
  if (leftEntry != nullptr) {
    leftEntry->handles[rightHandle] = leftStack;
  }
  if (rightEntry != nullptr) {
    rightEntry->handles[leftHandle] = rightStack;
  }
}

void Locked(const void* object) {
  Table& table = Table::Get();
  const std::lock_guard<std::recursive_mutex> lock(table.mutex);
  if (Entry* const entry = table.Find(object)) {
    ++entry->count;
    ++entry->raw[table.stacks.Capture()];
  }
}

namespace {

/// The tree of callers of an object's raw AddRefs and Releases, as Mozilla's
/// balancer draws it: every raw stack, from main (or a thread's start)
/// inward to the last function outside the machinery, merged by function
/// into one tree, each node with the net count of the stacks through it and
/// of those that end in it. By function and not by address, so that two
/// calls from one function, as an optimiser inlines them, meet in one node.
/// A subtree whose net count is zero is balanced, and says nothing of a leak.
struct CallNode {
  int net = 0;  // of every stack through the node
  int own = 0;  // of the stacks that end here: this function's own calls
  Frame frame;  // as one of those stacks saw it
  std::map<std::string, CallNode> callees;
};

/// The tree of an object's raw references, and their net count where stacks
/// are off.
struct RawReferences {
  CallNode root;
  int unplaced = 0;
};

RawReferences rawReferences(Table& table, const Entry& entry) {
  RawReferences raw;
  for (const auto& [stack, net] : entry.raw) {
    if (net == 0) {
      continue;
    }
    if (stack == 0) {
      raw.unplaced += net;
      continue;
    }
    std::vector<Frame> path;  // outermost first
    for (Frame& frame : table.stacks.Frames(stack)) {
      if (!isMachinery(frame)) {
        path.push_back(std::move(frame));
      }
      if (!path.empty() && path.back().function == "main") {
        break;
      }
    }
    CallNode* node = &raw.root;
    node->net += net;
    for (auto frame = path.rbegin(); frame != path.rend(); ++frame) {
      node = &node->callees[frame->function];
      node->net += net;
      node->frame = *frame;
    }
    node->own += net;
  }
  return raw;
}

/// The functions whose own raw references do not balance, in a subtree that
/// does not either.
void collectUnbalanced(const CallNode& node, std::vector<Unbalanced>& found) {
  for (const auto& [function, callee] : node.callees) {
    if (callee.net != 0) {
      if (callee.own != 0) {
        found.push_back({function, callee.own});
      }
      collectUnbalanced(callee, found);
    }
  }
}

/// Draws the subtrees of `node` that do not balance, one line a function.
void printUnbalanced(std::FILE* out, const CallNode& node, int depth) {
  for (const auto& [function, callee] : node.callees) {
    if (callee.net != 0) {
      std::fprintf(out, "%*s%+d %s  %s\n", 4 + 2 * depth, "", callee.net, function.c_str(),
                   callee.frame.place.c_str());
      printUnbalanced(out, callee, depth + 1);
    }
  }
}

/// Sorted live entries: in creation order, filtered by class.
std::vector<const Entry*> liveEntries(Table& table, bool filtered) {
  std::vector<const Entry*> live;
  const std::string& filter = Settings::Get().classFilter;
  for (const auto& [object, entry] : table.entries) {
    if (!entry.dying && (!filtered || filter.empty() ||
                         Table::ClassName(entry).find(filter) != std::string::npos)) {
      live.push_back(&entry);
    }
  }
  std::sort(live.begin(), live.end(),
            [](const Entry* left, const Entry* right) { return left->serial < right->serial; });
  return live;
}

}  // namespace

std::vector<LiveComponent> Snapshot() {
  Table& table = Table::Get();
  const std::lock_guard<std::recursive_mutex> lock(table.mutex);
  std::vector<LiveComponent> snapshot;
  for (const Entry* entry : liveEntries(table, false)) {
    LiveComponent live;
    live.type = entry->type;
    live.className = Table::ClassName(*entry);
    live.serial = entry->serial;
    live.count = entry->count;
    live.creator = table.stacks.Caller(entry->created);
    live.creationHeld = entry->CreationHeld();
    for (const auto& [handle, stack] : entry->handles) {
      const Entry* const inside = table.Containing(handle);
      live.handles.push_back(
          {table.stacks.Caller(stack), inside != nullptr ? Table::Name(*inside) : ""});
    }
    const RawReferences raw = rawReferences(table, *entry);
    if (raw.root.net != 0) {
      collectUnbalanced(raw.root, live.unbalanced);
    }
    if (raw.unplaced != 0) {
      live.unbalanced.push_back({"", raw.unplaced});
    }
    snapshot.push_back(std::move(live));
  }
  return snapshot;
}

namespace {

/// One live component of the report, in full.
void reportComponent(std::FILE* out, Table& table, const Entry& entry, bool stacks) {
  std::fprintf(out, "\n%s at %p, %d reference%s, created at\n", Table::Name(entry).c_str(),
               entry.object, entry.count, entry.count == 1 ? "" : "s");
  if (stacks) {
    PrintStack(out, table, entry.created, "    ");
  }
  // Handles that took their reference at the same stack, from inside the
  // same object, are counted, not repeated.
  std::map<std::pair<StackId, std::string>, std::size_t> holders;
  for (const auto& [handle, stack] : entry.handles) {
    ++holders[{stack, table.HolderOf(handle)}];
  }
  for (const auto& [holder, count] : holders) {
    std::fprintf(out, "  %zu CompPtr%s %s hold%s a reference, taken at\n", count,
                 count == 1 ? "" : "s", holder.second.c_str(), count == 1 ? "s" : "");
    if (stacks) {
      PrintStack(out, table, holder.first, "    ");
    }
  }
  if (entry.CreationHeld()) {
    std::fprintf(out, "  its creation reference was never adopted by a handle nor released\n");
  }
  const RawReferences raw = rawReferences(table, entry);
  if (raw.root.net != 0) {
    std::fprintf(out,
                 "  raw references that do not balance, by caller, with the net count of each:\n");
    printUnbalanced(out, raw.root, 0);
  }
  if (raw.unplaced != 0) {
    std::fprintf(out, "  %+d raw references that do not balance, callers unknown without stacks\n",
                 raw.unplaced);
  }
}

}  // namespace

std::size_t Report(std::FILE* out) {
  Table& table = Table::Get();
  const std::lock_guard<std::recursive_mutex> lock(table.mutex);
  const std::vector<const Entry*> live = liveEntries(table, true);
  if (live.empty()) {
    return 0;
  }

  std::map<std::string, std::size_t> byClass;
  for (const Entry* entry : live) {
    ++byClass[Table::ClassName(*entry)];
  }
  std::fprintf(out, "refcount: %zu component%s still alive:", live.size(),
               live.size() == 1 ? "" : "s");
  const char* separator = " ";
  for (const auto& [name, count] : byClass) {
    std::fprintf(out, "%s%zu %s", separator, count, name.c_str());
    separator = ", ";
  }
  std::fprintf(out, "\n");

  constexpr std::size_t detailed = 20;
  for (std::size_t i = 0; i < live.size() && i < detailed; ++i) {
    reportComponent(out, table, *live[i], Settings::Get().stacks);
  }
  if (live.size() > detailed) {
    std::fprintf(out, "\n... and %zu more\n", live.size() - detailed);
  }
  return live.size();
}

namespace {

// Reads the settings as the library is loaded, before anything that links
// it starts.
[[gnu::constructor]] void atLoad() {
  Table::Get();
  Settings::Get();
}

// Reports at normal process end. The loader finalises this library after
// everything that depends on it, and after the exit handlers that destroy
// the static objects of all of them: a component held by a static, of the
// program or of any library, and released at exit is gone by then.
[[gnu::destructor]] void atExit() {
  const Settings& settings = Settings::Get();
  std::FILE* out = stderr;
  if (!settings.output.empty()) {
    out = std::fopen(settings.output.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "refcount: cannot write the report to %s\n", settings.output.c_str());
      out = stderr;
    }
  }
  const std::size_t leaked = Report(out);
  if (out != stderr) {
    std::fclose(out);
  }
  if (leaked != 0 && settings.exitCode != 0) {
    std::fflush(nullptr);
    std::_Exit(settings.exitCode);
  }
}

}  // namespace
}  // namespace refcount::tracking
