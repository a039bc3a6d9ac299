// The name the program gives itself in its error messages, as command-line
// tools do, whatever path it was started by.

#ifndef REFCOUNT_APP_PROGRAM_NAME_HPP
#define REFCOUNT_APP_PROGRAM_NAME_HPP

inline constexpr const char* programName = "refcount-demo";

#endif  // REFCOUNT_APP_PROGRAM_NAME_HPP
