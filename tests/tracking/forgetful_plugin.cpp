// A plug-in whose component its host forgets: the report at exit names it
// after the plug-in, its class's name and code among it, has been unloaded.

#include "component/AbstractRefCount.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"

namespace {

class Forgotten final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Forgotten() override = default;
};

}  // namespace

extern "C" IComp<int, int, int>* forgetful_plugin_create() { return CreateComp<Forgotten>(); }
