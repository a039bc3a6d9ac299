// A program that looks at its table while it runs, as a test or a debugging
// session does, then leaks one component: the report at exit must read
// nothing that the static destructors freed after that look.

#include <cstdio>

#include "component/AbstractRefCount.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"
#include "tracking/Tracking.hpp"

namespace {

class Leaked final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Leaked() override = default;
};

}  // namespace

int main() {
  IComp<int, int, int>* const leaked = CreateComp<Leaked>();
  std::FILE* const scratch = std::tmpfile();
  const std::size_t reported = refcount::tracking::Report(scratch);
  std::fclose(scratch);
  return reported == 1 && leaked->Execute(1, 1) == 2 ? 0 : 1;
}
