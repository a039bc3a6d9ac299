// The side table: every live component of the model, with what holds it.

#ifndef REFCOUNT_TRACKING_SRC_TABLE_HPP
#define REFCOUNT_TRACKING_SRC_TABLE_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "Settings.hpp"
#include "Stacks.hpp"

namespace refcount::tracking::internal {

struct Entry {
  const void* object = nullptr;
  std::size_t size = 0;
  const std::type_info* type = nullptr;
  // A copy: a plug-in's class name goes with the plug-in, which its leaked
  // component may outlive.
  std::string typeName;
  unsigned long serial = 0;
  std::int32_t count = 1;
  StackId created = 0;
  bool everAdopted = false;
  bool rawReleased = false;
  bool dying = false;
  bool constructing = false;  // its constructor has not returned yet

  /// Whether the reference it was created with is still unaccounted for: no
  /// handle adopted it, and no raw Release gave it up.
  [[nodiscard]] bool CreationHeld() const { return !everAdopted && !rawReleased; }
  std::unordered_map<const void*, StackId> handles;  // handle -> the stack that took its reference
  std::map<StackId, int> raw;                        // net raw references by stack

  /// What a CompSlot holds of the component: the reference stored in it,
  /// and those it took ahead for its readers.
  struct Slot {
    int references = 0;
    StackId stored = 0;  // the stack of the Store or Exchange that put it there
  };
  std::map<const void*, Slot> slots;

  /// The references that handles and slots hold, which no raw Release gives up.
  [[nodiscard]] std::int32_t Held() const;
};

class Table {
 public:
  /// Never destroyed: the report runs after the static objects are gone.
  static Table& Get();

  std::recursive_mutex mutex;
  Stacks stacks;
  std::atomic<bool> capturing{Settings::Get().stacks};
  std::unordered_map<const void*, const void*> objectOf;  // count -> component
  std::unordered_map<const void*, Entry> entries;         // component -> its entry
  unsigned long serials = 0;

  Entry* Find(const void* object);

  /// The stack of the hook's caller, unless stacks are off; 0 where it
  /// cannot be recorded, which switches tracking off.
  StackId Capture() noexcept;

  /// The live component whose memory holds `address`, if any.
  [[nodiscard]] const Entry* Containing(const void* address) const;

  static std::string ClassName(const Entry& entry);
  /// "Task #3".
  static std::string Name(const Entry& entry);

  /// How a report names the handle at `handle`: inside the live component
  /// that holds it, or by its address.
  [[nodiscard]] std::string HolderOf(const void* handle) const;
};

/// Prints the frames of `stack` from the first one outside the machinery.
void printStack(std::FILE* out, Table& table, StackId stack, const char* indent);

/// Whether tracking has stopped: something it had to record could not be,
/// so that the table may be wrong from then on. Nothing is checked or
/// recorded any more, so that nothing is alleged that may not be so, and no
/// report lists leaks.
bool isOff() noexcept;
/// Stops tracking for the rest of the run, and says so once.
void switchOff() noexcept;

/// Runs `record(table)` with the table locked, unless tracking is off: a
/// failure to record switches it off, and the lock is let go on every path.
template <typename Record>
void guarded(const Record& record) noexcept {
  if (isOff()) {
    return;
  }
  try {
    Table& table = Table::Get();
    const std::lock_guard<std::recursive_mutex> lock(table.mutex);
    record(table);
  } catch (...) {
    switchOff();
  }
}

void printFault(const std::string& what, StackId where);

/// Reports a fault caught when it happens, as `what()` describes it, with
/// the stack where it did, and ends the process: the caller is about to
/// free, or has freed, what others still use. The fault ends the process
/// even where describing it runs out of memory.
template <typename What>
[[noreturn]] void fail(StackId where, const What& what) noexcept {
  try {
    printFault(what(), where);
  } catch (...) {
    std::fputs("refcount: a fault in counting references, which describing ran out of memory\n",
               stderr);
  }
  std::abort();
}

}  // namespace refcount::tracking::internal

#endif  // REFCOUNT_TRACKING_SRC_TABLE_HPP
