// The exit spacer ends the transcript with two newlines, after everything main
// writes: its destructor runs at normal termination, once main has returned
// and its locals are gone.
//
// Including <iostream> in this file is what makes that safe: it constructs a
// std::ios_base::Init before exitSpacer, and static objects of one file are
// destroyed in reverse, so std::cout is still usable when ~ExitSpacer writes,
// and the Init destructor flushes what it wrote.

#include <iostream>

namespace {

class ExitSpacer {
 public:
  ExitSpacer() = default;
  ExitSpacer(const ExitSpacer&) = delete;
  ExitSpacer& operator=(const ExitSpacer&) = delete;
  ExitSpacer(ExitSpacer&&) = delete;
  ExitSpacer& operator=(ExitSpacer&&) = delete;

  ~ExitSpacer() { std::cout << "\n\n"; }
};

const ExitSpacer exitSpacer;

}  // namespace
