// What a tracking build's Report writes now, as text, for tests that read it.

#ifndef REFCOUNT_TESTS_REPORT_TEXT_HPP
#define REFCOUNT_TESTS_REPORT_TEXT_HPP

#include <cstdio>
#include <string>

#include "tracking/Tracking.hpp"

inline std::string reportText() {
  std::FILE* const file = std::tmpfile();
  refcount::tracking::Report(file);
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    text += static_cast<char>(c);
  }
  std::fclose(file);
  return text;
}

#endif  // REFCOUNT_TESTS_REPORT_TEXT_HPP
