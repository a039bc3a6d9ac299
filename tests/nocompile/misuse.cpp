// What would break the count, by hand or through a handle, must not compile. tests/CMakeLists.txt
// compiles this file once per case below, with that case's macro defined, and expects the compiler
// to refuse it for the reason it names; with no macro defined, the file is the correct use, and
// must compile.

#include <string>
#include <vector>

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"
#include "search/SearchComp.hpp"

// A new component, written as AbstractRefCount.hpp shows.
using EchoIComp = IComp<int, int, int>;

class Echo final : public AbstractRefCount<EchoIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Echo() override = default;
};

int main() {
  SearchIComp* comp = CreateComp<SearchComp>();
  SearchIComp* ref = comp->AddRef();
  comp->SetVerbose(true);
  const std::vector<std::string> result = comp->Execute("foo/bar", {"*.*"});
  comp->Release();
  ref->Release();

  EchoIComp* echo = CreateComp<Echo>();
  const int sum = echo->Execute(1, 2);
  echo->Release();

  const CompPtr<SearchIComp> handle = MakeComp<SearchComp>();
  CompPtr<SearchIComp> adopted = CompPtr<SearchIComp>::Adopt(CreateComp<SearchComp>());
  SearchIComp* const detached = adopted.Detach();
  detached->Release();

#if defined(DELETE_THROUGH_THE_INTERFACE)
  delete CreateComp<SearchComp>()->AddRef();
#elif defined(DELETE_THROUGH_ITS_OWN_CLASS)
  delete CreateComp<SearchComp>();
#elif defined(DELETE_THROUGH_THE_MIXIN)
  AbstractRefCount<EchoIComp>* counted = CreateComp<Echo>();
  delete counted;
#elif defined(ON_THE_STACK)
  SearchComp local;
#elif defined(AS_A_MEMBER)
  struct Holder {
    SearchComp member;
  };
  Holder holder;
#elif defined(COPY_A_COMPONENT)
  SearchComp* original = CreateComp<SearchComp>();
  SearchComp* copy = new SearchComp(*original);
#elif defined(ASSIGN_THROUGH_THE_INTERFACE)
  SearchIComp* left = CreateComp<SearchComp>();
  SearchIComp* right = CreateComp<SearchComp>();
  *left = *right;
#elif defined(ASSIGN_A_COMPONENT)
  SearchComp* left = CreateComp<SearchComp>();
  SearchComp* right = CreateComp<SearchComp>();
  *left = *right;
#elif defined(HANDLE_FROM_A_RAW_POINTER)
  const CompPtr<SearchIComp> guessed(CreateComp<SearchComp>());
#elif defined(HANDLE_TO_A_RAW_POINTER)
  SearchIComp* const raw = handle;
#elif defined(POINTER_FROM_A_TEMPORARY_HANDLE)
  SearchIComp* const dangling = MakeComp<SearchComp>().Get();
#elif defined(INTERFACE_HANDLE_TO_COMPONENT_HANDLE)
  const CompPtr<SearchComp> narrowed(handle);
#elif defined(DISCARDED_DETACH)
  adopted = MakeComp<SearchComp>();
  adopted.Detach();
#endif

  return result.size() == 3 && sum == 3 ? 0 : 1;
}
