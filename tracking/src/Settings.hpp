// What the environment asks of a tracking build, read once.

#ifndef REFCOUNT_TRACKING_SRC_SETTINGS_HPP
#define REFCOUNT_TRACKING_SRC_SETTINGS_HPP

#include <string>

namespace refcount::tracking::internal {

struct Settings {
  std::string output;       // REFCOUNT_TRACK_OUTPUT: the report's file, if not stderr
  int exitCode = 0;         // REFCOUNT_TRACK_EXITCODE: the status of a run that leaked
  bool stacks = true;       // REFCOUNT_TRACK_STACKS: whether changes capture stacks
  std::string classFilter;  // REFCOUNT_TRACK_CLASS: the classes reported

  /// Read at the first call, which the library makes as it is loaded. A
  /// value that cannot be read ends the process there, with one line and
  /// status 1, as a sanitizer refuses a bad option: a misspelt exit status
  /// that quietly meant 0 would let a leaking test suite pass. An empty
  /// value is no value. Never destroyed, like the table: the report reads
  /// the settings after the static objects are gone.
  static const Settings& Get();
};

}  // namespace refcount::tracking::internal

#endif  // REFCOUNT_TRACKING_SRC_SETTINGS_HPP
