// The report: the components alive now, as facts (Snapshot) and as text
// (Report), and once more at normal process end.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Settings.hpp"
#include "Stacks.hpp"
#include "Table.hpp"
#include "tracking/Tracking.hpp"

namespace refcount::tracking {

using internal::Entry;
using internal::Frame;
using internal::isMachinery;
using internal::printStack;
using internal::Settings;
using internal::StackId;
using internal::Table;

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
  if (internal::isOff()) {
    return snapshot;
  }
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
    for (const auto& [slot, held] : entry->slots) {
      const Entry* const inside = table.Containing(slot);
      live.handles.push_back({table.stacks.Caller(held.stored),
                              inside != nullptr ? Table::Name(*inside) : "", true,
                              held.references});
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
void reportComponent(std::FILE* out, Table& table, const Entry& entry) {
  // "at" only before a stack: with stacks off there is none to follow it.
  std::fprintf(out, "\n%s at %p, %d reference%s%s\n", Table::Name(entry).c_str(), entry.object,
               entry.count, entry.count == 1 ? "" : "s", entry.created != 0 ? ", created at" : "");
  printStack(out, table, entry.created, "    ");
  // Handles that took their reference at the same stack, from inside the
  // same object, are counted, not repeated.
  std::map<std::pair<StackId, std::string>, std::size_t> holders;
  for (const auto& [handle, stack] : entry.handles) {
    ++holders[{stack, table.HolderOf(handle)}];
  }
  for (const auto& [holder, count] : holders) {
    std::fprintf(out, "  %zu CompPtr%s %s hold%s a reference%s\n", count, count == 1 ? "" : "s",
                 holder.second.c_str(), count == 1 ? "s" : "",
                 holder.first != 0 ? ", taken at" : "");
    printStack(out, table, holder.first, "    ");
  }
  for (const auto& [slot, held] : entry.slots) {
    const int ahead = held.references - 1;
    std::fprintf(out, "  held by a CompSlot %s", table.HolderOf(slot).c_str());
    if (ahead > 0) {
      std::fprintf(out, ", with %d more reference%s taken ahead for its readers", ahead,
                   ahead == 1 ? "" : "s");
    }
    std::fprintf(out, "%s\n", held.stored != 0 ? ", stored at" : "");
    printStack(out, table, held.stored, "    ");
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
  if (internal::isOff()) {
    std::fputs(
        "refcount: no report: tracking ran out of memory during the run and stopped, so what it "
        "would list could be wrong\n",
        out);
    return 0;
  }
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
    reportComponent(out, table, *live[i]);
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
  std::size_t leaked = 0;
  try {
    leaked = Report(out);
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
