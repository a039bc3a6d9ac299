/*
 * Matches cases with rows in both directions: RowToRegister refuses a name without a row and notes
 * the others in one set, and CheckEveryRowHasACase looks for each row there, so it has to run
 * after the last registration.
 */
#include "CaseRegistry.hpp"

#include <set>
#include <stdexcept>
#include <string>

#include "Rows.hpp"

namespace bench {

namespace {

/// The names of the cases registered so far.
std::set<std::string>& registered() {
  // Built on first use, so it is ready whenever the first case registers.
  static std::set<std::string> names;
  return names;
}

}  // namespace

const Row& RowToRegister(const char* name) {
  const Row* const row = RowNamed(name);
  if (row == nullptr) {
    throw std::logic_error(std::string("refcount-bench: the case ") + name + " has no row");
  }
  registered().insert(name);
  return *row;
}

void CheckEveryRowHasACase() {
  for (const Row& row : rows) {
    if (registered().count(row.name) == 0) {
      throw std::logic_error(std::string("refcount-bench: the row ") + row.name + " has no case");
    }
  }
}

}  // namespace bench
