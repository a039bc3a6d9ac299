// The hooks of a tracking build: what each change of a count, handle or
// component does to the side table, and the faults they catch.
//
// Every hook is noexcept: whatever it cannot record switches tracking off
// (Table.hpp), and the program goes on as it would untracked.
//
// Each shard of the table has a lock of its own. An Event holds its count's
// from before the count changes until the change is made and recorded, and
// a weak handle's Lock holds it across its attempt: so the table never shows
// a count other than the object's, no Lock can slip between a last Release
// and its record, and a count that does not hold what the table says was
// changed by code that the table never heard of. A last Release lets go of
// the table before the destructors run, which may wait for threads that use
// components too; the object leaves the table in its count's destructor,
// before its memory can be reused. Stacks are captured before a lock is
// taken, and no hook holds two shards' locks at once.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Table.hpp"
#include "Threads.hpp"
#include "tracking/Tracking.hpp"

namespace refcount::tracking {

using internal::Entry;
using internal::fail;
using internal::Found;
using internal::guarded;
using internal::isOff;
using internal::Shard;
using internal::StackId;
using internal::switchOff;
using internal::Table;
using internal::Threads;

namespace {

// The handle on whose behalf this thread changes a count, if any, what it
// points to, and the CompSlot.
thread_local const void* currentHolder = nullptr;  // NOLINT(*-avoid-non-const-global-variables)
thread_local const void* currentObject = nullptr;  // NOLINT(*-avoid-non-const-global-variables)
thread_local const void* currentSlot = nullptr;    // NOLINT(*-avoid-non-const-global-variables)
// Whether this thread is in a Retain or a Lock, whose Adopt takes over the
// reference just taken.
thread_local bool retaining = false;  // NOLINT(*-avoid-non-const-global-variables)
// The innermost construction in progress on this thread, and the probe that
// the tracked AddRef and Release answer instead of recording.
thread_local Construction* currentConstruction = nullptr;  // NOLINT(*-avoid-non-const-global-*)
thread_local Probe* currentProbe = nullptr;                // NOLINT(*-avoid-non-const-global-*)

// What each fault that mixing tracked and untracked code can cause ends with.
constexpr const char* mixed =
    "this program is built both with and without REFCOUNT_TRACKING, and must be built one way";

/// "1 reference", "2 references".
std::string referencesOf(std::int32_t count) {
  return std::to_string(count) + (count == 1 ? " reference" : " references");
}

bool within(const void* address, const void* start, std::size_t size) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const auto from = reinterpret_cast<std::uintptr_t>(start);
  return at >= from && at - from < size;
}

/// The lock of `shard`, taken, as a hook keeps it past its own scope.
void* lockOf(Shard& shard) {
  shard.mutex.lock();
  return &shard;
}
void unlock(void*& locked) {
  if (locked != nullptr) {
    static_cast<Shard*>(locked)->mutex.unlock();
    locked = nullptr;
  }
}

/// Records a change that a CompSlot makes on its own behalf: a reference
/// taken ahead for its readers or paid to one, or given up again.
void recordForSlot(Entry& entry, StackId stack, Change change, const void* slot) {
  if (change == Change::addRef) {
    ++entry.count;
    ++entry.slots[slot].references;
    return;
  }
  --entry.count;
  entry.dying = entry.count == 0;
  const auto held = entry.slots.find(slot);
  if (held == entry.slots.end()) {
    // The reference of a handle that the table did not list, a tear-off's
    // adopted before it learnt whose count it is, which the slot took over:
    // given up as such a handle's is (record).
    --entry.raw[stack];
    entry.rawReleased = true;
    entry.untraced = true;
    return;
  }
  if (--held->second.references == 0) {
    entry.slots.erase(held);
  }
}

/// `object`, what a handle points to, where it is not a name of `entry` yet:
/// an interface object of the component's own that forwards its count.
const void* unknownName(const Entry& entry, const void* object) {
  const bool known =
      object == nullptr || object == entry.object || object == entry.countAt ||
      std::find(entry.aliases.begin(), entry.aliases.end(), object) != entry.aliases.end();
  return known ? nullptr : object;
}

/// Records one change of `entry`'s count, which holds `references` before
/// it, made on behalf of the handle at `holder`, which points to `object`,
/// or of the CompSlot at `slot` (both null for a raw one), and checks it.
/// Returns the address the table is to learn as the entry's: an interface
/// object of the component's own through which a handle took a reference.
const void* record(Entry& entry, StackId stack, Change change, std::int32_t references,
                   const void* holder, const void* object, const void* slot) {
  if (references != entry.count) {
    // Every tracked change of the count is recorded under this lock: another
    // change is one that code built without tracking made, as where it calls
    // a final component's AddRef or Release directly, past its interface.
    fail(stack, [&entry, references] {
      return Table::Name(entry) + " holds " + referencesOf(references) +
             " where tracking counted " + std::to_string(entry.count) +
             ": code built without REFCOUNT_TRACKING changed its count, as it does where it "
             "calls a final component's AddRef or Release itself: " +
             mixed;
    });
  }
  if (slot != nullptr) {
    recordForSlot(entry, stack, change, slot);
    return nullptr;
  }
  if (change == Change::addRef) {
    ++entry.count;
    if (holder == nullptr) {
      ++entry.raw[stack];
      return nullptr;
    }
    entry.handles[holder] = stack;
    return unknownName(entry, object);
  }
  const auto held = holder != nullptr ? entry.handles.find(holder) : entry.handles.end();
  if (holder == nullptr && !entry.untraced && entry.count - entry.Held() <= 0) {
    fail(stack, [&entry] {
      return "Release of a reference that nobody took, on " + Table::Name(entry) + ": all " +
             std::to_string(entry.count) + " of its references are held by handles";
    });
  }
  --entry.count;
  entry.dying = entry.count == 0;
  if (held != entry.handles.end()) {
    entry.handles.erase(held);
    return nullptr;
  }
  --entry.raw[stack];
  entry.rawReleased = true;
  if (holder == nullptr) {
    return nullptr;
  }
  // A handle that the table does not list held a reference all the same: an
  // interface object's, adopted before the table learnt whose count it is,
  // which it learns now. Which holder the table counted that reference for
  // is not known, so no Release of this component is judged one that nobody
  // took from now on.
  entry.untraced = true;
  return entry.dying ? nullptr : unknownName(entry, object);
}

}  // namespace

Holder::Holder(const void* handle, const void* object) noexcept
    : previous_(currentHolder), previousObject_(currentObject), previousSlot_(currentSlot) {
  currentHolder = handle;
  currentObject = object;
  currentSlot = nullptr;
}
Holder::~Holder() {
  currentHolder = previous_;
  currentObject = previousObject_;
  currentSlot = previousSlot_;
}

SlotHolder::SlotHolder(const void* slot) noexcept : previous_(currentSlot) { currentSlot = slot; }
SlotHolder::~SlotHolder() { currentSlot = previous_; }

Event::Event(const void* count, Change change, References references) noexcept
    : count_(count), holder_(currentHolder), object_(currentObject), slot_(currentSlot) {
  // What the change does inside, it does on its own behalf.
  currentHolder = nullptr;
  currentObject = nullptr;
  currentSlot = nullptr;
  if (currentProbe != nullptr) {
    currentProbe->answered_ = true;
    return;
  }
  if (isOff()) {
    return;
  }
  try {
    Threads::Get().Enter();
    Table& table = Table::Get();
    const StackId stack = table.Capture();
    Shard& shard = table.ShardOf(count);
    locked_ = lockOf(shard);
    const auto entry = shard.entries.find(count);
    if (isOff()) {
      return;
    }
    if (entry == shard.entries.end()) {
      // Every tracked count's constructor entered its object, or ended the
      // process: an untracked copy of the constructor made this one.
      fail(stack, [change] {
        return std::string(change == Change::addRef ? "AddRef" : "Release") +
               " of a component that tracking does not know: destroyed already, or made by code "
               "built without REFCOUNT_TRACKING; then " +
               mixed;
      });
    }
    learnt_ = record(entry->second, stack, change, references(), holder_, object_, slot_);
  } catch (...) {
    // Let go at once: with tracking off, nothing is left to keep in step.
    switchOff();
    unlock(locked_);
  }
}

Event::~Event() {
  currentHolder = holder_;
  currentObject = object_;
  currentSlot = slot_;
  Destroying();
  if (learnt_ != nullptr) {
    guarded([this] { Table::Get().Alias(learnt_, count_); });
  }
}

void Event::Destroying() noexcept { unlock(locked_); }

Retaining::Retaining() noexcept : previous_(retaining) { retaining = true; }
Retaining::~Retaining() { retaining = previous_; }

Step::Step(const void* count) noexcept : count_(count) {
  if (isOff() || count == nullptr) {
    return;
  }
  try {
    Table& table = Table::Get();
    stack_ = table.Capture();
    locked_ = lockOf(table.ShardOf(count));
  } catch (...) {
    switchOff();
  }
}

Step::~Step() { unlock(locked_); }

void Step::Locked() noexcept {
  if (locked_ == nullptr) {
    return;
  }
  try {
    Shard& shard = *static_cast<Shard*>(locked_);
    if (const auto entry = shard.entries.find(count_); entry != shard.entries.end() && !isOff()) {
      ++entry->second.count;
      ++entry->second.raw[static_cast<StackId>(stack_)];
    }
  } catch (...) {
    switchOff();
  }
  unlock(locked_);
}

Construction::Construction(const void* object, std::size_t size,
                           const std::type_info& type) noexcept
    : object_(object), size_(size), type_(&type), outer_(currentConstruction) {
  currentConstruction = this;
  if (!isOff()) {
    created_ = Table::Get().Capture();
  }
}

Construction::~Construction() { currentConstruction = outer_; }

void Constructing(const void* count) noexcept {
  guarded([count] {
    Table& table = Table::Get();
    // Only the innermost construction, and only once: a component that its
    // creator's constructor makes is inside a construction of its own, and
    // one that it holds as a member finds the construction claimed already.
    Construction* const construction = currentConstruction;
    if (construction == nullptr || construction->count_ != nullptr ||
        (construction->object_ != nullptr &&
         !within(count, construction->object_, construction->size_))) {
      fail(table.Capture(), [] {
        return std::string(
                   "a component constructed other than by CreateComp (a local, a member, or "
                   "new?), or by code built without REFCOUNT_TRACKING; then ") +
               mixed;
      });
    }
    construction->count_ = count;
    const void* const object = construction->object_ != nullptr ? construction->object_ : count;
    Entry entry;
    entry.object = object;
    entry.countAt = count;
    entry.size = construction->size_;
    entry.type = construction->type_;
    entry.typeName = construction->type_->name();
    entry.serial = ++table.serials;
    entry.created = static_cast<StackId>(construction->created_);
    entry.constructing = true;
    ++entry.raw[entry.created];
    {
      Shard& shard = table.ShardOf(count);
      const std::lock_guard<std::mutex> lock(shard.mutex);
      shard.entries[count] = std::move(entry);
    }
    if (object != count) {
      table.Alias(object, count);
    }
  });
}

void Construction::Constructed(const void* object, bool tracked) noexcept {
  guarded([this, object, tracked] {
    if (count_ == nullptr || !tracked) {
      fail(static_cast<StackId>(created_), [this] {
        return "a " + internal::demangle(type_->name()) + " was made with " +
               (count_ == nullptr ? "a constructor" : "an AddRef and a Release") +
               " built without REFCOUNT_TRACKING: " + mixed;
      });
    }
    Table& table = Table::Get();
    bool learnt = false;
    {
      const Found found = table.ByCount(count_);
      if (found.entry == nullptr) {
        return;
      }
      found.entry->constructing = false;
      // Its own operator new put it where the table did not know.
      learnt = object_ == nullptr && object != count_;
      if (learnt) {
        found.entry->object = object;
      }
    }
    if (learnt) {
      table.Alias(object, count_);
    }
  });
}

Probe::Probe(const Construction& construction) noexcept : previous_(currentProbe) {
  currentProbe = this;
  if (construction.count_ != nullptr && !isOff()) {
    locked_ = lockOf(Table::Get().ShardOf(construction.count_));
  }
}
Probe::~Probe() {
  unlock(locked_);
  currentProbe = previous_;
}

void Destroyed(const void* count, References references) noexcept {
  guarded([count, references] {
    Table& table = Table::Get();
    std::vector<const void*> aliases;
    {
      const Found found = table.ByCount(count);
      if (found.entry == nullptr) {
        fail(table.Capture(), [] {
          return std::string(
                     "a component that tracking does not know was destroyed: destroyed twice, or "
                     "made by code built without REFCOUNT_TRACKING; then ") +
                 mixed;
        });
      }
      const Entry& entry = *found.entry;
      // One whose constructor threw inside CreateComp is no fault: nobody
      // ever had it, and CreateComp gives its memory back.
      if (!entry.constructing && entry.count > 0) {
        fail(table.Capture(), [&entry, references] {
          if (references() <= 0) {
            return Table::Name(entry) +
                   " destroyed by a last Release that tracking did not see, where it counted " +
                   referencesOf(entry.count) +
                   ": code built without REFCOUNT_TRACKING gave it up, as it does where it calls "
                   "a final component's Release itself: " +
                   mixed;
          }
          return Table::Name(entry) + " destroyed with " + std::to_string(entry.count) +
                 " references left, other than by its last Release (deleted directly?)";
        });
      }
      aliases = entry.aliases;
      table.ShardOf(count).entries.erase(count);
    }
    for (const void* alias : aliases) {
      table.Unalias(alias, count);
    }
  });
}

void Adopted(const void* object, const void* handle) noexcept {
  guarded([object, handle] {
    if (object == nullptr) {
      return;
    }
    Threads::Get().Enter();
    Table& table = Table::Get();
    const StackId stack = table.Capture();
    const Found found = table.Find(object);
    // By an alias, only a component with a raw reference for the handle to
    // take over: one with none is named by a tear-off that ended, and the
    // reference is another's, which the table learns when it is counted.
    if (found.entry != nullptr &&
        (!found.aliased || found.entry->count - found.entry->Held() > 0)) {
      found.entry->handles[handle] = stack;
      --found.entry->raw[stack];
      found.entry->everAdopted = found.entry->everAdopted || !retaining;
    }
  });
}

void Detached(const void* object, const void* handle) noexcept {
  guarded([object, handle] {
    if (object == nullptr) {
      return;
    }
    Table& table = Table::Get();
    const StackId stack = table.Capture();
    if (const Found found = table.Find(object); found.entry != nullptr) {
      if (found.entry->handles.erase(handle) != 0) {
        ++found.entry->raw[stack];
      }
    }
  });
}

namespace {

/// The reference of the handle at `from` to `object` moved to the handle at
/// `to`, with the stack that took it.
void move(const void* object, const void* from, const void* to) {
  if (object == nullptr) {
    return;
  }
  Threads::Get().Enter();
  if (const Found found = Table::Get().Find(object); found.entry != nullptr) {
    auto& handles = found.entry->handles;
    const auto held = handles.find(from);
    if (held != handles.end()) {
      const StackId stack = held->second;
      handles.erase(held);
      handles[to] = stack;
    }
  }
}

}  // namespace

void Moved(const void* object, const void* from, const void* to) noexcept {
  guarded([object, from, to] { move(object, from, to); });
}

void Stored(const void* object, const void* handle, const void* slot) noexcept {
  guarded([object, handle, slot] {
    Threads::Get().Enter();
    Table& table = Table::Get();
    const StackId stack = table.Capture();
    const Found found = table.Find(object);
    // By an alias, only the reference of a handle that the component lists.
    if (found.entry != nullptr && (found.entry->handles.erase(handle) != 0 || !found.aliased)) {
      // The stack of the store that put the component there, for as long as
      // the slot holds it: a store of it again, or a CompareExchange that
      // fails, leaves it as it was.
      Entry::Slot& held = found.entry->slots[slot];
      if (held.references++ == 0) {
        held.stored = stack;
      }
    }
  });
}

void Taken(const void* object, const void* slot, const void* handle) noexcept {
  guarded([object, slot, handle] {
    Threads::Get().Enter();
    Table& table = Table::Get();
    const StackId stack = table.Capture();
    if (const Found found = table.Find(object); found.entry != nullptr) {
      auto& slots = found.entry->slots;
      const auto held = slots.find(slot);
      // By an alias, only a reference of a slot that the component lists.
      if (held == slots.end() && found.aliased) {
        return;
      }
      if (held != slots.end() && --held->second.references == 0) {
        slots.erase(held);
      }
      found.entry->handles[handle] = stack;
    }
  });
}

void Swapped(const void* left, const void* leftHandle, const void* right,
             const void* rightHandle) noexcept {
  if (leftHandle == rightHandle) {
    return;  // a handle swapped with itself holds what it held
  }
  // Each reference keeps the stack that took it, under its new handle, and
  // each component changes in one step.
  guarded([=] {
    if (left != right) {
      move(left, leftHandle, rightHandle);
      move(right, rightHandle, leftHandle);
      return;
    }
    if (const Found found = Table::Get().Find(left); found.entry != nullptr) {
      auto& handles = found.entry->handles;
      const auto leftHeld = handles.find(leftHandle);
      const auto rightHeld = handles.find(rightHandle);
      if (leftHeld != handles.end() && rightHeld != handles.end()) {
        std::swap(leftHeld->second, rightHeld->second);
      } else if (leftHeld != handles.end() || rightHeld != handles.end()) {
        // One of them holds a reference the table never listed: a tear-off's.
        const bool fromLeft = leftHeld != handles.end();
        const StackId stack = (fromLeft ? leftHeld : rightHeld)->second;
        handles.erase(fromLeft ? leftHeld : rightHeld);
        handles[fromLeft ? rightHandle : leftHandle] = stack;
      }
    }
  });
}

void CaptureStacks(bool capture) noexcept { Table::Get().capturing = capture; }

}  // namespace refcount::tracking
