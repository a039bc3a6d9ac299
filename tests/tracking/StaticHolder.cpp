#include "StaticHolder.hpp"

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/IComp.hpp"

namespace {

class Held final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Held() override = default;
};

// Made as the library is loaded, released as it is finalised.
const CompPtr<Held> held = MakeComp<Held>();  // NOLINT(cert-err58-cpp): as a user's would be

}  // namespace

int UseTheHeldComponent() {
  const CompPtr<Held> copy = held;  // NOLINT(performance-unnecessary-copy-initialization)
  return copy->Execute(1, 2);
}
