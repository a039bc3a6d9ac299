// What would break the count, by hand or through a handle, must not compile. tests/CMakeLists.txt
// compiles this file once per case below, with that case's macro defined, and expects the compiler
// to refuse it for the reason it names; with no macro defined, the file is the correct use, and
// must compile.

#include <cstddef>
#include <string>
#include <vector>

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"
#include "component/IWeakComp.hpp"
#include "component/WeakCompPtr.hpp"
#include "component/WeakRefCount.hpp"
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

// A weak-capable component, written as WeakRefCount.hpp shows.
using NodeIComp = IWeakComp<int, int, int>;

class Node final : public WeakRefCount<NodeIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Node() override = default;
};

#if defined(OVER_ALIGNED_WEAK_COMPONENT) || defined(WEAK_COMPONENT_WITH_ITS_OWN_NEW)
class Unfit final : public WeakRefCount<NodeIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }
#if defined(WEAK_COMPONENT_WITH_ITS_OWN_NEW)
  static void* operator new(std::size_t size) { return ::operator new(size); }
#else
  alignas(32) int wide = 0;
#endif

 private:
  ~Unfit() override = default;
};
#endif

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

  const CompPtr<NodeIComp> node = MakeComp<Node>();
  const WeakCompPtr<NodeIComp> weak = node;
  const WeakCompPtr<NodeIComp> observed = WeakCompPtr<NodeIComp>::Observe(node.Get());
  const CompPtr<NodeIComp> locked = weak.Lock();

#if defined(WEAK_HANDLE_OF_AN_INTERFACE_THAT_IS_NOT_WEAK_CAPABLE)
  const WeakCompPtr<SearchIComp> notWeak;
#elif defined(WEAK_HANDLE_FROM_A_RAW_POINTER)
  const WeakCompPtr<NodeIComp> guessed(node.Get());
#elif defined(DISCARDED_LOCK)
  weak.Lock();
#elif defined(NEW_OF_A_WEAK_COMPONENT)
  Node* const unallocated = new Node;
#elif defined(OVER_ALIGNED_WEAK_COMPONENT) || defined(WEAK_COMPONENT_WITH_ITS_OWN_NEW)
  NodeIComp* const unfit = CreateComp<Unfit>();
#endif

  return result.size() == 3 && sum == 3 && locked == node && observed == weak ? 0 : 1;
}
