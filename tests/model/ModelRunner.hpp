// The command line of a model checker's program: one case by name, its
// verdict on standard output, the whole report only where the verdict is not
// the one expected.
//
// Included before Relacy, which redefines new, delete and the memory orders
// as macros that the standard headers below must not see.

#ifndef REFCOUNT_TESTS_MODEL_MODEL_RUNNER_HPP
#define REFCOUNT_TESTS_MODEL_MODEL_RUNNER_HPP

#include <iostream>
#include <ostream>
#include <string>
#include <vector>

/// A scenario on one protocol, run by name.
struct Case {
  std::string name;
  bool (*check)(std::ostream& report);
  bool mustHold;  // false for a weakened protocol, which the model must break
};

/// What a program says of itself: its name, the argument it takes, and what
/// it says of a protocol that held.
struct ModelProgram {
  const char* name;
  const char* argument;
  const char* held;
};

/// Runs the case that `argv` names, or lists every case if there is no
/// argument. 0 if the case's verdict is the one expected; 1 if not, having
/// printed what broke; 2 for a command line that names no case.
template <typename Cases>
int RunModelCase(int argc, char** argv, const Cases& cases, const ModelProgram& program) {
  if (argc != 2) {
    std::cerr << "usage: " << program.name << ' ' << program.argument << ", one of:\n";
    for (const Case& c : cases) {
      std::cerr << "  " << c.name << '\n';
    }
    return 2;
  }
  const std::string wanted = argv[1];
  for (const Case& c : cases) {
    if (c.name != wanted) {
      continue;
    }
    // A stream with no buffer discards what it is given without allocating:
    // Relacy counts every allocation while it reports, as part of the test.
    std::ostream quiet(nullptr);
    const bool held = c.check(quiet);
    if (held == c.mustHold) {
      std::cout << c.name
                << (held ? program.held : ": the model found the interleaving that breaks it")
                << '\n';
      return 0;
    }
    if (held) {
      std::cout << c.name << ": the weakened protocol held, so the model has lost its teeth\n";
    } else {
      std::cout << c.name << ": an interleaving breaks the protocol:\n";
      c.check(std::cout);
    }
    return 1;
  }
  std::cerr << program.name << ": no scenario " << wanted << '\n';
  return 2;
}

#endif  // REFCOUNT_TESTS_MODEL_MODEL_RUNNER_HPP
