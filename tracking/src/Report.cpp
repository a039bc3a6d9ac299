// The report: the components alive now, as facts (Snapshot) and as text
// (Report), and once more at normal process end, less what live stacks
// still hold.
//
// Both copy the table first, one shard at a time under that shard's lock,
// and do everything else, symbolising stacks and finding which component
// holds which handle, with no lock of the table held: count changes on
// other threads go on meanwhile. What they copy of each component is
// consistent; the components themselves are copied one after another, each
// as it is when its shard is copied.

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Settings.hpp"
#include "Stacks.hpp"
#include "Table.hpp"
#include "Threads.hpp"
#include "tracking/Tracking.hpp"

namespace refcount::tracking {

using internal::Entry;
using internal::Frame;
using internal::numberOf;
using internal::printStack;
using internal::Range;
using internal::Settings;
using internal::StackId;
using internal::Table;

namespace {

/// Copies of the live components, in the order they were created, with the
/// component that holds each address.
class Live {
 public:
  explicit Live(Table& table) {
    for (internal::Shard& shard : table.shards) {
      const std::lock_guard<std::mutex> lock(shard.mutex);
      for (const auto& [count, entry] : shard.entries) {
        if (!entry.dying) {
          entries_.push_back(entry);
        }
      }
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& left, const Entry& right) { return left.serial < right.serial; });
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      byAddress_.push_back(i);
    }
    std::sort(byAddress_.begin(), byAddress_.end(), [this](std::size_t left, std::size_t right) {
      return std::less<>()(entries_[left].object, entries_[right].object);
    });
  }

  [[nodiscard]] const std::vector<Entry>& Entries() const { return entries_; }

  /// The class of `entry`, demangled once for all of its components.
  const std::string& ClassName(const Entry& entry) {
    auto [known, added] = classNames_.try_emplace(entry.typeName);
    if (added) {
      known->second = Table::ClassName(entry);
    }
    return known->second;
  }
  /// "Task #3".
  std::string Name(const Entry& entry) {
    return ClassName(entry) + " #" + std::to_string(entry.serial);
  }

  /// The index of the live component whose memory holds `address`, or -1.
  [[nodiscard]] std::ptrdiff_t Containing(const void* address) const {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const auto after = std::upper_bound(
        byAddress_.begin(), byAddress_.end(), at, [this](std::uintptr_t value, std::size_t i) {
          return value < reinterpret_cast<std::uintptr_t>(entries_[i].object);
        });
    if (after == byAddress_.begin()) {
      return -1;
    }
    const Entry& entry = entries_[*(after - 1)];
    const auto start = reinterpret_cast<std::uintptr_t>(entry.object);
    return at - start < entry.size ? static_cast<std::ptrdiff_t>(*(after - 1)) : -1;
  }

  /// How a report names the holder at `address`: inside the live component
  /// that holds it, or by its address.
  [[nodiscard]] std::string HolderOf(const void* address) {
    const std::ptrdiff_t inside = Containing(address);
    if (inside >= 0) {
      return "inside " + Name(entries_[static_cast<std::size_t>(inside)]);
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%p", address);
    return std::string("at ") + text.data();
  }

  /// The component named "Node #2" that holds `address`, or "".
  [[nodiscard]] std::string InsideOf(const void* address) {
    const std::ptrdiff_t inside = Containing(address);
    return inside >= 0 ? Name(entries_[static_cast<std::size_t>(inside)]) : "";
  }

  /// Marks the live component that `address` points into, if any.
  void markIfPointedTo(const void* address, std::vector<bool>& held) const {
    const std::ptrdiff_t pointed = Containing(address);
    if (pointed >= 0) {
      held[static_cast<std::size_t>(pointed)] = true;
    }
  }

  /// Which of the live components the program's live stacks still hold,
  /// directly or through the handles and slots of components they hold, at
  /// its exit: none, where `exiting` is nothing and no other thread that
  /// counted still runs (`othersRun`).
  [[nodiscard]] std::vector<bool> HeldByLiveStacks(const internal::ExitFrames& exiting,
                                                   bool othersRun) const;

 private:
  std::vector<Entry> entries_;
  std::vector<std::size_t> byAddress_;
  std::unordered_map<std::string, std::string> classNames_;
};

/// The words of `range` that point into a live component mark it, as a
/// conservative collector's roots do. Neither sanitizer is to see the reads:
/// they read frames that are not this function's.
[[gnu::no_sanitize_address, gnu::no_sanitize_thread]] void markPointedTo(const Live& live,
                                                                         Range range,
                                                                         std::vector<bool>& held) {
  const auto step = sizeof(std::uintptr_t);
  for (std::uintptr_t at = (range.low + step - 1) / step * step; at + step <= range.high;
       at += step) {
    std::uintptr_t word = 0;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the frames' words, one by one
    std::memcpy(&word, reinterpret_cast<const void*>(at), step);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a word that may be a pointer
    live.markIfPointedTo(reinterpret_cast<const void*>(word), held);
  }
}

/// The handles and slots that hold `entry`.
std::vector<const void*> holdersOf(const Entry& entry) {
  std::vector<const void*> holders;
  holders.reserve(entry.handles.size() + entry.slots.size());
  for (const auto& [handle, stack] : entry.handles) {
    holders.push_back(handle);
  }
  for (const auto& [slot, holding] : entry.slots) {
    holders.push_back(slot);
  }
  return holders;
}

std::vector<bool> Live::HeldByLiveStacks(const internal::ExitFrames& exiting,
                                         bool othersRun) const {
  std::vector<bool> held(entries_.size(), false);
  // What a handle or slot outside every component holds may be a local of a
  // live frame, or in a container that one holds, on the heap, such as a
  // vector or the arguments a thread was started with: the table cannot
  // tell it from one leaked on the heap. Only main's return, with no other
  // thread left that counted, tells that no live frame holds it.
  const bool framesLive = exiting.calledByTheProgram || othersRun;
  const auto rootOf = [framesLive](std::ptrdiff_t inside) { return framesLive && inside < 0; };
  // Who holds whom: the component that each holder lies inside.
  std::vector<std::vector<std::size_t>> holds(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    for (const void* holder : holdersOf(entries_[i])) {
      const std::ptrdiff_t inside = Containing(holder);
      if (inside >= 0) {
        holds[static_cast<std::size_t>(inside)].push_back(i);
      }
      held[i] = held[i] || rootOf(inside);
    }
  }
  if (exiting.calledByTheProgram) {
    markPointedTo(*this, exiting.frames, held);
    for (const std::uintptr_t value : exiting.registers) {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): a register that may hold a pointer
      markIfPointedTo(reinterpret_cast<const void*>(value), held);
    }
  }
  std::deque<std::size_t> reached;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (held[i]) {
      reached.push_back(i);
    }
  }
  for (; !reached.empty(); reached.pop_front()) {
    for (const std::size_t inner : holds[reached.front()]) {
      if (!held[inner]) {
        held[inner] = true;
        reached.push_back(inner);
      }
    }
  }
  return held;
}

/// The tree of callers of an object's raw AddRefs and Releases, as Mozilla's
/// balancer draws it: every raw stack, from main (or a thread's start)
/// inward to the last function outside the machinery, merged into one tree
/// by call site, function and line, each node with the net count of the
/// stacks through it and of those that end in it. By call site, so that a
/// branch shows the line of the call on its path, not of another call of
/// the same function from the same caller. A subtree whose net count is
/// zero is balanced, and says nothing of a leak.
struct CallNode {
  int net = 0;  // of every stack through the node
  int own = 0;  // of the stacks that end here: this call site's own calls
  // By function and place, in the frames that the table keeps.
  std::map<std::pair<std::string_view, std::string_view>, CallNode> callees;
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
    if (stack == nullptr) {
      raw.unplaced += net;
      continue;
    }
    const std::vector<Frame>& path = table.stacks.Frames(stack);  // innermost first
    CallNode* node = &raw.root;
    node->net += net;
    for (auto frame = path.rbegin(); frame != path.rend(); ++frame) {
      node = &node->callees[{frame->function, frame->place}];
      node->net += net;
    }
    node->own += net;
  }
  return raw;
}

/// The functions whose own raw references do not balance, in subtrees that
/// do not either, each function once, with the net count of all its calls.
void collectUnbalanced(const CallNode& node, std::map<std::string_view, int>& found) {
  for (const auto& [site, callee] : node.callees) {
    if (callee.net != 0) {
      found[site.first] += callee.own;
      collectUnbalanced(callee, found);
    }
  }
}

/// Draws the subtrees of `node` that do not balance, one line a call site.
void printUnbalanced(std::FILE* out, const CallNode& node, int depth) {
  for (const auto& [site, callee] : node.callees) {
    if (callee.net != 0) {
      std::fprintf(out, "%*s%+d %.*s  %.*s\n", 4 + 2 * depth, "", callee.net,
                   static_cast<int>(site.first.size()), site.first.data(),
                   static_cast<int>(site.second.size()), site.second.data());
      printUnbalanced(out, callee, depth + 1);
    }
  }
}

}  // namespace

std::vector<LiveComponent> Snapshot() {
  Table& table = Table::Get();
  std::vector<LiveComponent> snapshot;
  if (internal::isOff()) {
    return snapshot;
  }
  Live live(table);
  if (internal::isOff()) {
    return snapshot;
  }
  snapshot.reserve(live.Entries().size());
  for (const Entry& entry : live.Entries()) {
    LiveComponent component;
    component.type = entry.type;
    component.className = live.ClassName(entry);
    component.serial = entry.serial;
    component.count = entry.count;
    component.creator = table.stacks.Caller(entry.created);
    component.creationHeld = entry.CreationHeld();
    for (const auto& [handle, stack] : entry.handles) {
      component.handles.push_back({table.stacks.Caller(stack), live.InsideOf(handle)});
    }
    for (const auto& [slot, held] : entry.slots) {
      component.handles.push_back(
          {table.stacks.Caller(held.stored), live.InsideOf(slot), true, held.references});
    }
    const RawReferences raw = rawReferences(table, entry);
    std::map<std::string_view, int> unbalanced;
    if (raw.root.net != 0) {
      collectUnbalanced(raw.root, unbalanced);
    }
    for (const auto& [function, net] : unbalanced) {
      if (net != 0) {
        component.unbalanced.push_back({std::string(function), net});
      }
    }
    if (raw.unplaced != 0) {
      component.unbalanced.push_back({"", raw.unplaced});
    }
    snapshot.push_back(std::move(component));
  }
  return snapshot;
}

namespace {

/// One live component of the report, in full.
void reportComponent(std::FILE* out, Table& table, Live& live, const Entry& entry) {
  // "at" only before a stack: with stacks off there is none to follow it.
  std::fprintf(out, "\n%s at %p, %d reference%s%s\n", live.Name(entry).c_str(), entry.object,
               entry.count, entry.count == 1 ? "" : "s",
               entry.created != nullptr ? ", created at" : "");
  printStack(out, table, entry.created, "    ");
  // Handles that took their reference at the same stack, from inside the
  // same object, are counted, not repeated; in the order their stacks were
  // first seen.
  std::map<std::tuple<unsigned long, StackId, std::string>, std::size_t> holders;
  for (const auto& [handle, stack] : entry.handles) {
    ++holders[{numberOf(stack), stack, live.HolderOf(handle)}];
  }
  for (const auto& [holder, count] : holders) {
    const StackId stack = std::get<1>(holder);
    std::fprintf(out, "  %zu CompPtr%s %s hold%s a reference%s\n", count, count == 1 ? "" : "s",
                 std::get<2>(holder).c_str(), count == 1 ? "s" : "",
                 stack != nullptr ? ", taken at" : "");
    printStack(out, table, stack, "    ");
  }
  std::map<std::pair<std::string, const void*>, const Entry::Slot*> slots;
  for (const auto& [slot, held] : entry.slots) {
    slots[{live.HolderOf(slot), slot}] = &held;
  }
  for (const auto& [slot, held] : slots) {
    const int ahead = held->references - 1;
    std::fprintf(out, "  held by a CompSlot %s", slot.first.c_str());
    if (ahead > 0) {
      std::fprintf(out, ", with %d more reference%s taken ahead for its readers", ahead,
                   ahead == 1 ? "" : "s");
    }
    std::fprintf(out, "%s\n", held->stored != nullptr ? ", stored at" : "");
    printStack(out, table, held->stored, "    ");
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

/// Writes the report of the live components that `reported` selects, by
/// their index, to `out`; returns how many it reported.
template <typename Reported>
std::size_t report(std::FILE* out, Live& live, const Reported& reported) {
  Table& table = Table::Get();
  const std::string& filter = Settings::Get().classFilter;
  std::vector<const Entry*> shown;
  for (std::size_t i = 0; i < live.Entries().size(); ++i) {
    const Entry& entry = live.Entries()[i];
    if (reported(i) &&
        (filter.empty() || live.ClassName(entry).find(filter) != std::string::npos)) {
      shown.push_back(&entry);
    }
  }
  if (shown.empty()) {
    return 0;
  }

  std::map<std::string, std::size_t> byClass;
  for (const Entry* entry : shown) {
    ++byClass[live.ClassName(*entry)];
  }
  std::fprintf(out, "refcount: %zu component%s still alive:", shown.size(),
               shown.size() == 1 ? "" : "s");
  const char* separator = " ";
  for (const auto& [name, count] : byClass) {
    std::fprintf(out, "%s%zu %s", separator, count, name.c_str());
    separator = ", ";
  }
  std::fprintf(out, "\n");

  constexpr std::size_t detailed = 20;
  for (std::size_t i = 0; i < shown.size() && i < detailed; ++i) {
    reportComponent(out, table, live, *shown[i]);
  }
  if (shown.size() > detailed) {
    std::fprintf(out, "\n... and %zu more\n", shown.size() - detailed);
  }
  return shown.size();
}

/// Says that there is no report, where tracking stopped.
bool saidOff(std::FILE* out) {
  if (!internal::isOff()) {
    return false;
  }
  std::fputs(
      "refcount: no report: tracking ran out of memory during the run and stopped, so what it "
      "would list could be wrong\n",
      out);
  return true;
}

}  // namespace

std::size_t Report(std::FILE* out) {
  if (saidOff(out)) {
    return 0;
  }
  Live live(Table::Get());
  if (saidOff(out)) {
    return 0;
  }
  return report(out, live, [](std::size_t /*index*/) { return true; });
}

namespace {

// Whether this process is the child of a fork of the one that loaded the
// library, which reads the same settings.
bool forked = false;  // NOLINT(*-avoid-non-const-global-variables)

// In a fork, every lock of the table is taken first, so that the child
// copies none of them held by a thread it does not have.
void beforeFork() { Table::Get().LockAll(); }
void afterForkInParent() { Table::Get().UnlockAll(); }
void afterForkInChild() {
  forked = true;
  internal::Threads::Get().OnlyThisThread();
  Table::Get().UnlockAll();
}

/// Opens the file that REFCOUNT_TRACK_OUTPUT names for the exit report, or
/// gives standard error where it names none or the file cannot be opened. A
/// forked child's file has its process id appended, as LeakSanitizer names
/// every process's, so that neither its parent's report nor another child's
/// overwrites it.
std::FILE* openOutput(const Settings& settings) noexcept {
  if (settings.output.empty()) {
    return stderr;
  }
  try {
    const std::string file =
        forked ? settings.output + "." + std::to_string(getpid()) : settings.output;
    if (std::FILE* const out = std::fopen(file.c_str(), "w")) {
      return out;
    }
    std::fprintf(stderr, "refcount: cannot write the report to %s\n", file.c_str());
  } catch (...) {  // no memory for a child's file name: standard error, as for no file
  }
  return stderr;
}

// Reads the settings as the library is loaded, before anything that links
// it starts, and enters the thread that loads it.
[[gnu::constructor]] void atLoad() {
  Table::Get();
  Settings::Get();
  internal::Threads::Get().Enter();
  pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild);
}

// Reports at normal process end. The loader finalises this library after
// everything that depends on it, and after the exit handlers that destroy
// the static objects of all of them: a component held by a static, of the
// program or of any library, and released at exit is gone by then. What
// live stacks still hold is not leaked: the frames of a program that calls
// exit() itself, and the stacks of its threads that still run.
[[gnu::destructor]] void atExit() {
  const Settings& settings = Settings::Get();
  std::FILE* const out = openOutput(settings);
  std::size_t leaked = 0;
  try {
    if (!saidOff(out)) {
      Live live(Table::Get());
      const std::vector<bool> held =
          live.HeldByLiveStacks(internal::exitFrames(), internal::Threads::Get().OthersRun());
      leaked = report(out, live, [&held](std::size_t index) { return !held[index]; });
    }
  } catch (...) {
    std::fputs("\nrefcount: the report ran out of memory, and is incomplete\n", out);
  }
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
