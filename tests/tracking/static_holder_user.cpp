// A program that links the tracking library before a library that holds a
// component in a static, and uses components of its own too: it leaks
// nothing, so a tracking build must end it in silence with status 0.

#include "StaticHolder.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/IComp.hpp"

namespace {

class Own final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  int Execute(int first, int second) override { return first * second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Own() override = default;
};

}  // namespace

int main() {
  const CompPtr<Own> own = MakeComp<Own>();
  return own->Execute(UseTheHeldComponent(), 1) == 3 ? 0 : 1;
}
