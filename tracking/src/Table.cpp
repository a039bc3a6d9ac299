/*
 * Looks entries up in the side table, words them for reports, and keeps the process-wide flag that
 * stops tracking. Nothing here locks the table's mutex: the hooks take it, through guarded or an
 * Event, before they search or capture. The flag is an atomic outside the table, so it can be read
 * and set without that lock.
 */
#include "Table.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace refcount::tracking::internal {

Table& Table::Get() {
  static auto* const table = new Table;  // NOLINT(*-avoid-non-const-global-variables)
  return *table;
}

std::int32_t Entry::Held() const {
  // Two handles and a slot with three references give 5; with a count of 6, record still lets one
  // raw Release through.
  auto held = static_cast<std::int32_t>(handles.size());
  for (const auto& [slot, holding] : slots) {
    held += holding.references;
  }
  return held;
}

Entry* Table::Find(const void* object) {
  const auto found = entries.find(object);
  return found == entries.end() ? nullptr : &found->second;
}

StackId Table::Capture() noexcept {
  try {
    return stacks.Capture(capturing.load());
  } catch (...) {
    switchOff();
    return 0;
  }
}

const Entry* Table::Containing(const void* address) const {
  const auto* const byte = static_cast<const unsigned char*>(address);
  // A scan, as the map finds only start addresses and a handle may lie anywhere inside. The end is
  // exclusive: 32 bytes at 0x100 reach 0x11f.
  for (const auto& [object, entry] : entries) {
    const auto* const start = static_cast<const unsigned char*>(object);
    if (byte >= start && byte < start + entry.size) {
      return &entry;
    }
  }
  return nullptr;
}

std::string Table::ClassName(const Entry& entry) { return demangle(entry.typeName.c_str()); }

std::string Table::Name(const Entry& entry) {
  return ClassName(entry) + " #" + std::to_string(entry.serial);
}

std::string Table::HolderOf(const void* handle) const {
  if (const Entry* const inside = Containing(handle)) {
    return "inside " + Name(*inside);
  }
  std::array<char, 32> address{};
  std::snprintf(address.data(), address.size(), "%p", handle);
  return std::string("at ") + address.data();
}

void printStack(std::FILE* out, Table& table, StackId stack, const char* indent) {
  bool outside = false;
  int printed = 0;
  for (const Frame& frame : table.stacks.Frames(stack)) {
    // Stays true once set, so machinery called from further out is printed too; only the innermost
    // run is left out.
    outside = outside || !isMachinery(frame);
    if (outside && printed++ < 12) {
      std::fprintf(out, "%s%s  %s\n", indent, frame.function.c_str(), frame.place.c_str());
    }
    if (frame.function == "main") {
      break;  // what the C library does before main says nothing of the leak
    }
  }
}

namespace {

std::atomic<bool> off{false};  // NOLINT(*-avoid-non-const-global-variables)

}  // namespace

bool isOff() noexcept { return off.load(); }

void switchOff() noexcept {
  // The exchange lets one thread alone see false, so failures at the same time print one message.
  if (!off.exchange(true)) {
    std::fputs(
        "refcount: tracking ran out of memory: it is off for the rest of the run, which goes on as "
        "it would untracked, and its report is incomplete\n",
        stderr);
  }
}

void printFault(const std::string& what, StackId where) {
  std::fprintf(stderr, "refcount: %s%s\n", what.c_str(), where != 0 ? ", at" : "");
  printStack(stderr, Table::Get(), where, "    ");
}

}  // namespace refcount::tracking::internal
