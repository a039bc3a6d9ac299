// The hooks of a tracking build: what each change of a count, handle or
// component does to the side table, and the faults they catch.
//
// One recursive mutex guards the table. An Event holds it from before a
// count changes until the change is made and recorded, and a weak handle's
// Lock holds it across its attempt: so the table never shows a count other
// than the object's, and no Lock can slip between a last Release and its
// record. A last Release lets go of the table before the destructors run,
// which may wait for threads that use components too; the object leaves the
// table in its count's destructor, before its memory can be reused.

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>

#include "Table.hpp"
#include "tracking/Tracking.hpp"

namespace refcount::tracking {

using internal::Entry;
using internal::fail;
using internal::StackId;
using internal::Table;

namespace {

// The handle on whose behalf this thread changes a count, if any.
thread_local const void* currentHolder = nullptr;  // NOLINT(*-avoid-non-const-global-variables)
// Whether this thread is in a Retain or a Lock, whose Adopt takes over the
// reference just taken.
thread_local bool retaining = false;  // NOLINT(*-avoid-non-const-global-variables)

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
  const StackId stack = table.Capture();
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
    fail("Release of a reference that nobody took, on " + Table::Name(*entry) + ": all " +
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

Retaining::Retaining() noexcept : previous_(retaining) { retaining = true; }
Retaining::~Retaining() { retaining = previous_; }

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
  entry.created = table.Capture();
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
      fail(Table::Name(*entry) + " destroyed with " + std::to_string(entry->count) +
               " references left, other than by its last Release (deleted directly?)",
           table.Capture());
    }
    table.entries.erase(found->second);
    table.objectOf.erase(found);
    return;
  }
  // Not made by CreateComp. While an exception unwinds, this may be the
  // constructor that CreateComp called throwing, which is no fault.
  if (std::uncaught_exceptions() == 0) {
    fail(
        "a component destroyed other than by its last Release: it was not made by CreateComp "
        "(a local, a member, or new?)",
        table.Capture());
  }
}

void Adopted(const void* object, const void* handle) {
  Table& table = Table::Get();
  const std::lock_guard<std::recursive_mutex> lock(table.mutex);
  if (Entry* const entry = table.Find(object)) {
    const StackId stack = table.Capture();
    entry->handles[handle] = stack;
    --entry->raw[stack];
    entry->everAdopted = entry->everAdopted || !retaining;
  }
}

void Detached(const void* object, const void* handle) {
  Table& table = Table::Get();
  const std::lock_guard<std::recursive_mutex> lock(table.mutex);
  if (Entry* const entry = table.Find(object)) {
    entry->handles.erase(handle);
    ++entry->raw[table.Capture()];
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
  if (leftHandle == rightHandle) {
    return;  // a handle swapped with itself holds what it held
  }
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
}

void Locked(const void* object) {
  Table& table = Table::Get();
  const std::lock_guard<std::recursive_mutex> lock(table.mutex);
  if (Entry* const entry = table.Find(object)) {
    ++entry->count;
    ++entry->raw[table.Capture()];
  }
}

}  // namespace refcount::tracking
