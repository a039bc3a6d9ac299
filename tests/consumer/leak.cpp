// A program that forgets one component and uses nothing but the model. Built
// against a tracking install, it ends with the report that names the leak,
// and with the status that REFCOUNT_TRACK_EXITCODE asks for; built against
// any other, it leaks in silence, as every program does.

#include "component/AbstractRefCount.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"

/// Adds; nobody gives up the reference it is created with.
class Forgotten final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Forgotten() override = default;
};

int main() { return CreateComp<Forgotten>()->Execute(-1, 1); }
