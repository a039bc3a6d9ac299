// The side table: every live component of the model, with what holds it.
//
// The table is shared out by address among shards, each with a lock of its
// own, so that threads that count components of their own take locks of
// their own. An entry lives in the shard of its count's address, where every
// change of the count finds it. A component is also found by its object's
// address, where that is not its count's (a count that is not the class's
// first base), and by the address of an interface object of its own that
// forwards its count to it (a tear-off, learnt from the first handle that
// counts through it): such an address is an alias, kept in its own shard,
// of the count's.

#ifndef REFCOUNT_TRACKING_SRC_TABLE_HPP
#define REFCOUNT_TRACKING_SRC_TABLE_HPP

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "Settings.hpp"
#include "Stacks.hpp"

namespace refcount::tracking::internal {

struct Entry {
  const void* object = nullptr;  // the component's complete object
  const void* countAt = nullptr;
  std::size_t size = 0;
  const std::type_info* type = nullptr;
  // A copy: a plug-in's class name goes with the plug-in, which its leaked
  // component may outlive.
  std::string typeName;
  unsigned long serial = 0;
  std::int32_t count = 1;
  StackId created = nullptr;
  bool everAdopted = false;
  bool rawReleased = false;
  bool dying = false;
  bool constructing = false;  // its constructor has not returned yet
  bool untraced = false;      // a reference went to a holder the table did not know

  /// Whether the reference it was created with is still unaccounted for: no
  /// handle adopted it, and no raw Release gave it up.
  [[nodiscard]] bool CreationHeld() const { return !everAdopted && !rawReleased; }
  std::unordered_map<const void*, StackId> handles;  // handle -> the stack that took its reference
  std::unordered_map<StackId, int> raw;              // net raw references by stack

  /// What a CompSlot holds of the component: the reference stored in it,
  /// and those it took ahead for its readers.
  struct Slot {
    int references = 0;
    StackId stored = nullptr;  // the stack of the Store or Exchange that put it there
  };
  std::unordered_map<const void*, Slot> slots;

  /// The addresses other than its count's that name it.
  std::vector<const void*> aliases;

  /// The references that handles and slots hold, which no raw Release gives up.
  [[nodiscard]] std::int32_t Held() const;
};

struct alignas(64) Shard {
  std::mutex mutex;
  std::unordered_map<const void*, Entry> entries;        // by the count's address
  std::unordered_map<const void*, const void*> aliases;  // another address -> the count's
};

/// An entry, with the lock of its shard held while this lives; no entry
/// where the address names none.
struct Found {
  std::unique_lock<std::mutex> lock;
  Entry* entry = nullptr;
  // Found by an alias, which may name it no more: a tear-off may end before
  // its component, and another component's take its address, which the
  // table learns only from the first reference counted through it.
  bool aliased = false;
};

class Table {
 public:
  /// Never destroyed: the report runs after the static objects are gone.
  static Table& Get();

  /// Enough that a few threads seldom share one, and few enough that a fork
  /// may hold all of them with those of the stacks: ThreadSanitizer follows
  /// at most 64 locks held by one thread.
  static constexpr std::size_t shardBits = 5;
  static constexpr std::size_t shardCount = std::size_t{1} << shardBits;
  std::array<Shard, shardCount> shards;
  Stacks stacks;
  std::atomic<bool> capturing{Settings::Get().stacks};
  // On a line of its own: every creation writes it, every capture reads
  // `capturing`.
  alignas(64) std::atomic<unsigned long> serials{0};

  Shard& ShardOf(const void* address);

  /// The entry of the count at `count`.
  Found ByCount(const void* count);
  /// The entry of the component at `address`: its count's, its object's or
  /// an alias.
  Found Find(const void* address);

  /// Names the entry of the count at `count`, if it lives, by `address` too;
  /// and no more. Each with no lock of the table held: Alias holds the
  /// entry's and the alias's at once, so that the entry's destruction, which
  /// takes its aliases away after it, cannot come between.
  void Alias(const void* address, const void* count);
  void Unalias(const void* address, const void* count);

  /// The stack of the hook's caller, unless stacks are off, captured before
  /// the hook takes a lock; none where it cannot be recorded, which switches
  /// tracking off.
  StackId Capture() noexcept;

  static std::string ClassName(const Entry& entry);
  /// "Task #3".
  static std::string Name(const Entry& entry);

  /// Takes and lets go of every lock of the table, its stacks' and its
  /// threads' among them, so that a fork copies none of them locked.
  void LockAll();
  void UnlockAll();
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

/// Runs `record()` unless tracking is off: a failure to record switches it
/// off, and the locks that `record` took are let go on every path.
template <typename Record>
void guarded(const Record& record) noexcept {
  if (isOff()) {
    return;
  }
  try {
    record();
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
