// The hooks of a tracking build: what each change of a count, handle or
// component does to the side table, and the faults they catch.
//
// Every hook is noexcept: whatever it cannot record switches tracking off
// (Table.hpp), and the program goes on as it would untracked.
//
// One recursive mutex guards the table. An Event holds it from before a
// count changes until the change is made and recorded, and a weak handle's
// Lock holds it across its attempt: so the table never shows a count other
// than the object's, and no Lock can slip between a last Release and its
// record. A last Release lets go of the table before the destructors run,
// which may wait for threads that use components too; the object leaves the
// table in its count's destructor, before its memory can be reused.

#include <cstdint>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>

#include "Table.hpp"
#include "tracking/Tracking.hpp"

namespace refcount::tracking {

using internal::Entry;
using internal::fail;
using internal::guarded;
using internal::isOff;
using internal::StackId;
using internal::switchOff;
using internal::Table;

namespace {

// The handle on whose behalf this thread changes a count, if any, and the
// CompSlot.
thread_local const void* currentHolder = nullptr;  // NOLINT(*-avoid-non-const-global-variables)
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

bool within(const void* address, const void* start, std::size_t size) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const auto from = reinterpret_cast<std::uintptr_t>(start);
  return at >= from && at - from < size;
}

/// Records a change that a CompSlot makes on its own behalf: a reference
/// taken ahead for its readers or paid to one, or given up again.
void recordForSlot(Entry& entry, StackId stack, Change change, const void* slot) {
  if (change == Change::addRef) {
    ++entry.count;
    ++entry.slots[slot].references;
    return;
  }
  const auto held = entry.slots.find(slot);
  if (held == entry.slots.end()) {
    fail(stack, [&entry] {
      return "Release by a CompSlot of a reference it does not hold, on " + Table::Name(entry);
    });
  }
  --entry.count;
  entry.dying = entry.count == 0;
  if (--held->second.references == 0) {
    entry.slots.erase(held);
  }
}

/// Records one change of the count at `count`, made on behalf of the handle
/// at `holder` or of the CompSlot at `slot` (both null for a raw one), and
/// checks it.
void record(Table& table, const void* count, Change change, const void* holder, const void* slot) {
  const auto object = table.objectOf.find(count);
  if (object == table.objectOf.end()) {
    // Every tracked count's constructor entered its object, or ended the
    // process: an untracked copy of the constructor made this one.
    fail(table.Capture(), [change] {
      return std::string(change == Change::addRef ? "AddRef" : "Release") +
             " of a component that tracking does not know: destroyed already, or made by code "
             "built without REFCOUNT_TRACKING; then " +
             mixed;
    });
  }
  Entry* const entry = table.Find(object->second);
  if (entry == nullptr) {
    return;
  }
  // Recorded before the count changes, which happens while this Event holds
  // the table: the last Release destroys the object inside the change, and
  // the destructor must find the count at zero.
  const StackId stack = table.Capture();
  if (slot != nullptr) {
    recordForSlot(*entry, stack, change, slot);
    return;
  }
  if (change == Change::addRef) {
    ++entry->count;
    if (holder != nullptr) {
      entry->handles[holder] = stack;
    } else {
      ++entry->raw[stack];
    }
    return;
  }
  const bool byHandle = holder != nullptr && entry->handles.count(holder) != 0;
  if (!byHandle && entry->count - entry->Held() <= 0) {
    fail(stack, [entry] {
      return "Release of a reference that nobody took, on " + Table::Name(*entry) + ": all " +
             std::to_string(entry->count) + " of its references are held by handles";
    });
  }
  --entry->count;
  entry->dying = entry->count == 0;
  if (byHandle) {
    entry->handles.erase(holder);
  } else {
    --entry->raw[stack];
    entry->rawReleased = true;
  }
}

}  // namespace

Holder::Holder(const void* handle) noexcept : previous_(currentHolder), previousSlot_(currentSlot) {
  currentHolder = handle;
  currentSlot = nullptr;
}
Holder::~Holder() {
  currentHolder = previous_;
  currentSlot = previousSlot_;
}

SlotHolder::SlotHolder(const void* slot) noexcept : previous_(currentSlot) { currentSlot = slot; }
SlotHolder::~SlotHolder() { currentSlot = previous_; }

Event::Event(const void* count, Change change) noexcept
    : change_(change), holder_(currentHolder), slot_(currentSlot) {
  // What the change does inside, it does on its own behalf.
  currentHolder = nullptr;
  currentSlot = nullptr;
  if (currentProbe != nullptr) {
    currentProbe->answered_ = true;
    return;
  }
  if (isOff()) {
    return;
  }
  try {
    Table& table = Table::Get();
    table.mutex.lock();
    holding_ = true;
    if (!isOff()) {
      record(table, count, change_, holder_, slot_);
    }
  } catch (...) {
    // Let go at once: with tracking off, nothing is left to keep in step.
    switchOff();
    if (holding_) {
      holding_ = false;
      Table::Get().mutex.unlock();
    }
  }
}

Event::~Event() {
  currentHolder = holder_;
  currentSlot = slot_;
  Destroying();
}

void Event::Destroying() noexcept {
  if (holding_) {
    holding_ = false;
    Table::Get().mutex.unlock();
  }
}

Retaining::Retaining() noexcept : previous_(retaining) { retaining = true; }
Retaining::~Retaining() { retaining = previous_; }

Step::Step() noexcept {
  if (isOff()) {
    return;
  }
  try {
    Table::Get().mutex.lock();
    holding_ = true;
  } catch (...) {
    switchOff();
  }
}

Step::~Step() {
  if (holding_) {
    Table::Get().mutex.unlock();
  }
}

Construction::Construction(const void* object, std::size_t size,
                           const std::type_info& type) noexcept
    : object_(object), size_(size), type_(&type), outer_(currentConstruction) {
  currentConstruction = this;
  guarded([this](Table& table) { created_ = table.Capture(); });
}

Construction::~Construction() { currentConstruction = outer_; }

void Constructing(const void* count) noexcept {
  guarded([count](Table& table) {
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
    entry.size = construction->size_;
    entry.type = construction->type_;
    entry.typeName = construction->type_->name();
    entry.serial = ++table.serials;
    entry.created = construction->created_;
    entry.constructing = true;
    ++entry.raw[entry.created];
    table.objectOf[count] = object;
    table.entries[object] = std::move(entry);
  });
}

void Construction::Constructed(const void* object, bool tracked) noexcept {
  guarded([this, object, tracked](Table& table) {
    if (count_ == nullptr || !tracked) {
      fail(created_, [this] {
        return "a " + internal::demangle(type_->name()) + " was made with " +
               (count_ == nullptr ? "a constructor" : "an AddRef and a Release") +
               " built without REFCOUNT_TRACKING: " + mixed;
      });
    }
    const void* const entered = object_ != nullptr ? object_ : count_;
    auto found = table.entries.find(entered);
    if (found == table.entries.end()) {
      return;
    }
    if (entered != object) {  // its own operator new put it where its count is not its start
      auto moved = table.entries.extract(found);
      moved.key() = object;
      moved.mapped().object = object;
      found = table.entries.insert(std::move(moved)).position;
      table.objectOf[count_] = object;
    }
    found->second.constructing = false;
  });
}

Probe::Probe() noexcept : previous_(currentProbe) { currentProbe = this; }
Probe::~Probe() { currentProbe = previous_; }

void Destroyed(const void* count) noexcept {
  guarded([count](Table& table) {
    const auto found = table.objectOf.find(count);
    if (found == table.objectOf.end()) {
      fail(table.Capture(), [] {
        return std::string(
                   "a component that tracking does not know was destroyed: destroyed twice, or "
                   "made by code built without REFCOUNT_TRACKING; then ") +
               mixed;
      });
    }
    const Entry* const entry = table.Find(found->second);
    // One whose constructor threw inside CreateComp is no fault: nobody
    // ever had it, and CreateComp gives its memory back.
    if (entry != nullptr && !entry->constructing && entry->count > 0) {
      fail(table.Capture(), [entry] {
        return Table::Name(*entry) + " destroyed with " + std::to_string(entry->count) +
               " references left, other than by its last Release (deleted directly?)";
      });
    }
    table.entries.erase(found->second);
    table.objectOf.erase(found);
  });
}

void Adopted(const void* object, const void* handle) noexcept {
  guarded([object, handle](Table& table) {
    if (Entry* const entry = table.Find(object)) {
      const StackId stack = table.Capture();
      entry->handles[handle] = stack;
      --entry->raw[stack];
      entry->everAdopted = entry->everAdopted || !retaining;
    }
  });
}

void Detached(const void* object, const void* handle) noexcept {
  guarded([object, handle](Table& table) {
    if (Entry* const entry = table.Find(object)) {
      entry->handles.erase(handle);
      ++entry->raw[table.Capture()];
    }
  });
}

void Moved(const void* object, const void* from, const void* to) noexcept {
  guarded([object, from, to](Table& table) {
    if (Entry* const entry = table.Find(object)) {
      const auto found = entry->handles.find(from);
      if (found != entry->handles.end()) {
        const StackId stack = found->second;
        entry->handles.erase(found);
        entry->handles[to] = stack;
      }
    }
  });
}

void Stored(const void* object, const void* handle, const void* slot) noexcept {
  guarded([object, handle, slot](Table& table) {
    if (Entry* const entry = table.Find(object)) {
      entry->handles.erase(handle);
      // The stack of the store that put the component there, for as long as
      // the slot holds it: a store of it again, or a CompareExchange that
      // fails, leaves it as it was.
      Entry::Slot& held = entry->slots[slot];
      if (held.references++ == 0) {
        held.stored = table.Capture();
      }
    }
  });
}

void Taken(const void* object, const void* slot, const void* handle) noexcept {
  guarded([object, slot, handle](Table& table) {
    if (Entry* const entry = table.Find(object)) {
      const auto held = entry->slots.find(slot);
      if (held != entry->slots.end() && --held->second.references == 0) {
        entry->slots.erase(held);
      }
      entry->handles[handle] = table.Capture();
    }
  });
}

void Swapped(const void* left, const void* leftHandle, const void* right,
             const void* rightHandle) noexcept {
  if (leftHandle == rightHandle) {
    return;  // a handle swapped with itself holds what it held
  }
  guarded([=](Table& table) {
    // Each reference keeps the stack that took it, under its new handle.
    const auto takeOut = [&table](const void* object, const void* handle) {
      Entry* const entry = table.Find(object);
      if (entry == nullptr) {
        return std::pair<Entry*, StackId>(nullptr, 0);
      }
      const auto found = entry->handles.find(handle);
      const StackId stack = found != entry->handles.end() ? found->second : 0;
      if (found != entry->handles.end()) {
        entry->handles.erase(found);
      }
      return std::pair(entry, stack);
    };
    const auto [leftEntry, leftStack] = takeOut(left, leftHandle);
    const auto [rightEntry, rightStack] = takeOut(right, rightHandle);
    if (leftEntry != nullptr) {
      leftEntry->handles[rightHandle] = leftStack;
    }
    if (rightEntry != nullptr) {
      rightEntry->handles[leftHandle] = rightStack;
    }
  });
}

void CaptureStacks(bool capture) noexcept { Table::Get().capturing = capture; }

void Locked(const void* object) noexcept {
  guarded([object](Table& table) {
    if (Entry* const entry = table.Find(object)) {
      ++entry->count;
      ++entry->raw[table.Capture()];
    }
  });
}

}  // namespace refcount::tracking
