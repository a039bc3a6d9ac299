/*
 * Turns four environment variables into one constant Settings object. The first call of Get runs
 * read, which copies or parses each variable that has a value and leaves the struct's default for
 * the others. A parser that rejects its text ends in refuse, which does not return, so read hands
 * back accepted values only.
 */
#include "Settings.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace refcount::tracking::internal {
namespace {

/// The variable's value, or null where it is unset or empty.
const char* valueOf(const char* name) {
  const char* const value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

[[noreturn]] void refuse(const char* name, const char* value, const char* expected) {
  std::fprintf(stderr, "refcount: %s=%s is not %s\n", name, value, expected);
  // Skips atexit handlers and static destructors; the line above is out already, as stderr is
  // unbuffered.
  std::_Exit(1);
}

/// An exit status: 0 to 255, in decimal digits.
int exitStatus(const char* name, const char* value) {
  int status = 0;
  for (const char* digit = value; *digit != '\0'; ++digit) {
    // The limit of three digits keeps status from overflowing: 0255 is refused here at its fourth
    // digit, while 256 gets through and is refused after the loop.
    if (*digit < '0' || *digit > '9' || digit - value >= 3) {
      refuse(name, value, "an exit status from 0 to 255");
    }
    status = status * 10 + (*digit - '0');
  }
  if (status > 255) {
    refuse(name, value, "an exit status from 0 to 255");
  }
  return status;
}

bool onOrOff(const char* name, const char* value) {
  if (std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0) {
    refuse(name, value, "0 or 1");
  }
  return *value == '1';
}

Settings read() {
  Settings settings;
  if (const char* value = valueOf("REFCOUNT_TRACK_OUTPUT")) {
    settings.output = value;
  }
  if (const char* value = valueOf("REFCOUNT_TRACK_EXITCODE")) {
    settings.exitCode = exitStatus("REFCOUNT_TRACK_EXITCODE", value);
  }
  if (const char* value = valueOf("REFCOUNT_TRACK_STACKS")) {
    settings.stacks = onOrOff("REFCOUNT_TRACK_STACKS", value);
  }
  if (const char* value = valueOf("REFCOUNT_TRACK_CLASS")) {
    settings.classFilter = value;
  }
  return settings;
}

}  // namespace

const Settings& Settings::Get() {
  static const Settings* const settings = new Settings(read());
  return *settings;
}

}  // namespace refcount::tracking::internal
