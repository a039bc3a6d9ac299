/*
 * Finds component entries by address and hands them out with their shard still locked, so a hook
 * can read and change one before any other thread does. A lookup by count address touches one
 * shard; a lookup by another name may go through an alias in one shard to the entry in a second.
 * Aliases are recorded on both sides, in the entry and in the alias's shard, so that destruction
 * can remove them. The process-wide off flag, which capture sets on failure, and the printing of
 * faults are here too.
 */
#include "Table.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Threads.hpp"

namespace refcount::tracking::internal {

Table& Table::Get() {
  static auto* const table = new Table;  // NOLINT(*-avoid-non-const-global-variables)
  return *table;
}

// A handle counts for one reference, a slot for as many as it keeps: two handles and a slot with 3
// give 5. Callers compare this with the entry's count, so they need the shard's lock across both
// reads.
std::int32_t Entry::Held() const {
  auto held = static_cast<std::int32_t>(handles.size());
  for (const auto& [slot, holding] : slots) {
    held += holding.references;
  }
  return held;
}

Shard& Table::ShardOf(const void* address) {
  // Fibonacci hashing: the product's top bits depend on every bit of the
  // address, and threads' heaps differ in their high bits alone.
  const auto address64 = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
  // With 5 shard bits the shift is by 59, which leaves an index from 0 to 31, so `at` cannot
  // throw.
  return shards.at((address64 * 0x9e3779b97f4a7c15U) >> (64U - shardBits));
}

Found Table::ByCount(const void* count) {
  Shard& shard = ShardOf(count);
  // The shard stays locked in the result even where no entry is found.
  Found found{std::unique_lock<std::mutex>(shard.mutex), nullptr};
  const auto entry = shard.entries.find(count);
  found.entry = entry != shard.entries.end() ? &entry->second : nullptr;
  return found;
}

Found Table::Find(const void* address) {
  Shard& shard = ShardOf(address);
  std::unique_lock<std::mutex> lock(shard.mutex);
  if (const auto entry = shard.entries.find(address); entry != shard.entries.end()) {
    return {std::move(lock), &entry->second};
  }
  const auto alias = shard.aliases.find(address);
  if (alias == shard.aliases.end()) {
    return {};
  }
  const void* const count = alias->second;
  // Let go before the count's shard is locked: both may be the same shard, whose mutex cannot be
  // taken twice. The component may be destroyed in between, and then the result has no entry
  // though it is marked as aliased.
  lock.unlock();
  Found found = ByCount(count);
  found.aliased = true;
  return found;
}

void Table::Alias(const void* address, const void* count) {
  Shard& named = ShardOf(count);
  Shard& naming = ShardOf(address);
  std::unique_lock<std::mutex> namedLock(named.mutex, std::defer_lock);
  std::unique_lock<std::mutex> namingLock(naming.mutex, std::defer_lock);
  // Two names can fall in one shard, which is then locked once. Otherwise std::lock takes both
  // without deadlock, even against a thread that wants them in the opposite order.
  if (&named == &naming) {
    namedLock.lock();
  } else {
    std::lock(namedLock, namingLock);
  }
  const auto entry = named.entries.find(count);
  if (entry == named.entries.end()) {
    return;
  }
  std::vector<const void*>& aliases = entry->second.aliases;
  if (std::find(aliases.begin(), aliases.end(), address) == aliases.end()) {
    aliases.push_back(address);
  }
  // Replaces what the address named before, if its memory was reused.
  naming.aliases[address] = count;
}

void Table::Unalias(const void* address, const void* count) {
  Shard& shard = ShardOf(address);
  const std::lock_guard<std::mutex> lock(shard.mutex);
  const auto alias = shard.aliases.find(address);
  // The address may name another component by now, whose alias must stay.
  if (alias != shard.aliases.end() && alias->second == count) {
    shard.aliases.erase(alias);
  }
}

StackId Table::Capture() noexcept {
  try {
    return stacks.Capture(capturing.load());
  } catch (...) {
    switchOff();
    return nullptr;
  }
}

std::string Table::ClassName(const Entry& entry) { return demangle(entry.typeName.c_str()); }

std::string Table::Name(const Entry& entry) {
  return ClassName(entry) + " #" + std::to_string(entry.serial);
}

// In the order in which a thread may hold them: a shard's lock, then a
// stack's while it records a fault, then the thread registry's.
void Table::LockAll() {
  for (Shard& shard : shards) {
    shard.mutex.lock();
  }
  stacks.LockAll();
  Threads::Get().Lock();
}

void Table::UnlockAll() {
  Threads::Get().Unlock();
  stacks.UnlockAll();
  for (Shard& shard : shards) {
    shard.mutex.unlock();
  }
}

void printStack(std::FILE* out, Table& table, StackId stack, const char* indent) {
  int printed = 0;
  for (const Frame& frame : table.stacks.Frames(stack)) {
    // At most 12 frames are printed, the innermost ones.
    if (printed++ < 12) {
      std::fprintf(out, "%s%s  %s\n", indent, frame.function.c_str(), frame.place.c_str());
    }
  }
}

namespace {

std::atomic<bool> off{false};  // NOLINT(*-avoid-non-const-global-variables)

}  // namespace

bool isOff() noexcept { return off.load(); }

void switchOff() noexcept {
  // The exchange gives the old value, so of several threads failing at once just one prints the
  // message.
  if (!off.exchange(true)) {
    std::fputs(
        "refcount: tracking ran out of memory: it is off for the rest of the run, which goes on as "
        "it would untracked, and its report is incomplete\n",
        stderr);
  }
}

void printFault(const std::string& what, StackId where) {
  std::fprintf(stderr, "refcount: %s%s\n", what.c_str(), where != nullptr ? ", at" : "");
  printStack(stderr, Table::Get(), where, "    ");
}

}  // namespace refcount::tracking::internal
