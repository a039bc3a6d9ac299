// Captures everything written to std::cout while it lives, so that a test can
// compare a whole transcript, in order, with the one it expects.

#ifndef REFCOUNT_TESTS_COUT_CAPTURE_HPP
#define REFCOUNT_TESTS_COUT_CAPTURE_HPP

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

class CoutCapture {
 public:
  CoutCapture() : saved(std::cout.rdbuf(captured.rdbuf())) {}
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;
  CoutCapture(CoutCapture&&) = delete;
  CoutCapture& operator=(CoutCapture&&) = delete;
  ~CoutCapture() { std::cout.rdbuf(saved); }

  [[nodiscard]] std::string str() const { return captured.str(); }

 private:
  std::ostringstream captured;
  std::streambuf* saved;
};

#endif  // REFCOUNT_TESTS_COUT_CAPTURE_HPP
