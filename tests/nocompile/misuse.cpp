// What would break the count, by hand or through a handle, must not compile. tests/CMakeLists.txt
// compiles this file once per case below, with that case's macro defined, with g++ and with
// clang++, and expects the compiler to refuse it for the reason it names; with no macro defined,
// the file is the correct use, and must compile. Each case is written as a user would write it:
// the class, then the handle or the creation that uses it.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CompSlot.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"
#include "component/IRefCounted.hpp"
#include "component/IWeakComp.hpp"
#include "component/LocalRefCount.hpp"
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

// A component for one thread, written as LocalRefCount.hpp shows.
class Token final : public LocalRefCount<EchoIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Token() override = default;
};

// A component with two interfaces, written as Interfaces.hpp shows.
using NameIComp = IComp<std::string, const std::string&, int>;

class Named final : public AbstractRefCount<EchoIComp, NameIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  std::string Execute(const std::string& name, int /*times*/) override { return name; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Named() override = default;
};

#if defined(OVER_ALIGNED_WEAK_COMPONENT) || defined(WEAK_COMPONENT_WITH_ITS_OWN_NEW) || \
    defined(WEAK_COMPONENT_WITH_AN_OPERATOR_NEW_IN_A_BASE)
struct Pooled {
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* block) { ::operator delete(block); }
};

class Unfit final : public WeakRefCount<NodeIComp>
#if defined(WEAK_COMPONENT_WITH_AN_OPERATOR_NEW_IN_A_BASE)
    ,
                    public Pooled
#endif
{
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }
#if defined(WEAK_COMPONENT_WITH_ITS_OWN_NEW)
  static void* operator new(std::size_t size) { return ::operator new(size); }
#elif defined(OVER_ALIGNED_WEAK_COMPONENT)
  alignas(32) int wide = 0;
#endif

 private:
  ~Unfit() override = default;
};
#endif

// Counts given interfaces they cannot count for, and lists that no class can
// implement: each a component as its author would write it, then created.
#if defined(WEAK_INTERFACE_ON_ABSTRACT_REF_COUNT)
class Misfit final : public AbstractRefCount<NodeIComp> {
#elif defined(WEAK_INTERFACE_ON_CONTENDED_REF_COUNT)
class Misfit final : public ContendedRefCount<NodeIComp> {
#elif defined(WEAK_INTERFACE_ON_LOCAL_REF_COUNT)
class Misfit final : public LocalRefCount<NodeIComp> {
#elif defined(WEAK_INTERFACE_SECOND_ON_ABSTRACT_REF_COUNT)
class Misfit final : public AbstractRefCount<NameIComp, NodeIComp> {
  std::string Execute(const std::string& name, int /*times*/) override { return name; }

#elif defined(WEAK_REF_COUNT_WITHOUT_A_WEAK_INTERFACE)
class Misfit final : public WeakRefCount<EchoIComp> {
#elif defined(INTERFACE_LISTED_TWICE)
class Misfit final : public AbstractRefCount<EchoIComp, EchoIComp> {
#elif defined(INTERFACE_LISTED_BESIDE_ITS_BASE)
struct CounterIComp : EchoIComp {
  virtual void Rewind() = 0;
};
class Misfit final : public AbstractRefCount<CounterIComp, EchoIComp> {
  void Rewind() override {}

#elif defined(EXECUTES_THAT_NO_CLASS_CAN_IMPLEMENT_BOTH)
class Misfit final : public AbstractRefCount<EchoIComp, IComp<long, int, int> > {
#elif defined(INTERFACE_THAT_THE_COUNT_DOES_NOT_LIST)
class Misfit final : public AbstractRefCount<EchoIComp>, public NameIComp {
  std::string Execute(const std::string& name, int /*times*/) override { return name; }
#elif defined(INTERFACE_LISTED_TWICE_NOT_FIRST)
class Misfit final : public AbstractRefCount<EchoIComp, NameIComp, NameIComp> {
  std::string Execute(const std::string& name, int /*times*/) override { return name; }

#elif defined(INTERFACE_WITH_A_VIRTUAL_ICOMP)
struct ShapeIComp : virtual NodeIComp {
  virtual void Grow() = 0;
};
class Misfit final : public WeakRefCount<ShapeIComp> {
  void Grow() override {}

#elif defined(INTERFACE_WITH_TWO_ICOMPS)
struct EchoAndNameIComp : EchoIComp, NameIComp {};
class Misfit final : public AbstractRefCount<EchoAndNameIComp> {
  std::string Execute(const std::string& name, int /*times*/) override { return name; }

#elif defined(COUNT_DERIVED_PRIVATELY)
class Misfit final : AbstractRefCount<EchoIComp> {
#elif defined(TWO_COUNTS_IN_ONE_COMPONENT) || defined(TWO_COUNTS_AND_A_SETTER_OF_VERBOSE)
class Misfit final : public WeakRefCount<NodeIComp>, public AbstractRefCount<NameIComp> {
  std::string Execute(const std::string& name, int /*times*/) override { return name; }
#endif
#if defined(WEAK_INTERFACE_ON_ABSTRACT_REF_COUNT) ||                                            \
    defined(WEAK_INTERFACE_ON_CONTENDED_REF_COUNT) ||                                           \
    defined(WEAK_INTERFACE_ON_LOCAL_REF_COUNT) ||                                               \
    defined(WEAK_INTERFACE_SECOND_ON_ABSTRACT_REF_COUNT) ||                                     \
    defined(WEAK_REF_COUNT_WITHOUT_A_WEAK_INTERFACE) || defined(INTERFACE_LISTED_TWICE) ||      \
    defined(INTERFACE_LISTED_BESIDE_ITS_BASE) ||                                                \
    defined(EXECUTES_THAT_NO_CLASS_CAN_IMPLEMENT_BOTH) ||                                       \
    defined(INTERFACE_THAT_THE_COUNT_DOES_NOT_LIST) || defined(TWO_COUNTS_IN_ONE_COMPONENT) ||  \
    defined(TWO_COUNTS_AND_A_SETTER_OF_VERBOSE) || defined(INTERFACE_LISTED_TWICE_NOT_FIRST) || \
    defined(INTERFACE_WITH_A_VIRTUAL_ICOMP) || defined(COUNT_DERIVED_PRIVATELY) ||              \
    defined(INTERFACE_WITH_TWO_ICOMPS)
#define MISFIT
 public:
  int Execute(int first, int second) override { return first + second; }
#if defined(TWO_COUNTS_IN_ONE_COMPONENT)
  void SetVerbose(bool /*on*/) override {}
#else
  void SetVerbose(bool on) override { this->verbose = on; }
#endif

 private:
  ~Misfit() override = default;
};
#endif

// An interface of the user's own shape, and a component on it, written as
// IRefCounted.hpp shows.
struct IDocument : IRefCounted<IDocument> {
  virtual std::string Title() const = 0;
};

class Document final : public AbstractRefCount<IDocument> {
 public:
  std::string Title() const override { return "title"; }

 private:
  ~Document() override = default;
};

// Interfaces of the user's own shape that no count can count for, each with
// a component as its author would write it, then created.
#if defined(INTERFACE_THAT_NAMES_ANOTHER_IN_ITS_IREFCOUNTED)
struct IView : IRefCounted<IDocument> {
  virtual std::string Title() const = 0;
};
class Unrooted final : public ContendedRefCount<IView> {
#elif defined(INTERFACE_WITH_A_VIRTUAL_IREFCOUNTED)
  struct IShape : virtual IRefCounted<IShape> {
    virtual std::string Title() const = 0;
  };
  class Unrooted final : public AbstractRefCount<IShape> {
#elif defined(WEAK_CAPABLE_USERS_INTERFACE_ON_ABSTRACT_REF_COUNT)
  struct IObserver : IWeakRefCounted<IObserver> {
    virtual std::string Title() const = 0;
  };
  class Unrooted final : public AbstractRefCount<IObserver> {
#elif defined(WEAK_CAPABLE_USERS_INTERFACE_ON_LOCAL_REF_COUNT)
  struct IObserver : IWeakRefCounted<IObserver> {
    virtual std::string Title() const = 0;
  };
  class Unrooted final : public LocalRefCount<IObserver> {
#elif defined(INTERFACE_WITH_AN_ICOMP_AND_AN_IREFCOUNTED)
  struct IMixed : EchoIComp, IRefCounted<IMixed> {
    virtual std::string Title() const = 0;
  };
  class Unrooted final : public AbstractRefCount<IMixed> {
    int Execute(int first, int second) override { return first + second; }
    void SetVerbose(bool on) override { verbose = on; }

#elif defined(INTERFACE_WITH_TWO_IREFCOUNTEDS)
  struct IPrintable : IRefCounted<IPrintable> {
    virtual int Pages() const = 0;
  };
  struct IPrintableDocument : IDocument, IPrintable {};
  class Unrooted final : public AbstractRefCount<IPrintableDocument> {
    int Pages() const override { return 1; }

#elif defined(INTERFACES_THAT_SHARE_A_ROOT)
  struct IRichDocument : IDocument {
    virtual void Bold() = 0;
  };
  struct IArchivedDocument : IDocument {
    virtual void Archive() = 0;
  };
  class Unrooted final : public AbstractRefCount<IRichDocument, IArchivedDocument> {
    void Bold() override {}
    void Archive() override {}

#elif defined(INTERFACE_THAT_NAMES_THE_ONE_BESIDE_IT_IN_ITS_IREFCOUNTED)
  struct IView : IRefCounted<IDocument> {
    virtual void Show() = 0;
  };
  class Unrooted final : public AbstractRefCount<IDocument, IView> {
    void Show() override {}

#endif
#if defined(INTERFACE_WITH_AN_ICOMP_AND_AN_IREFCOUNTED) ||                               \
    defined(INTERFACE_WITH_TWO_IREFCOUNTEDS) || defined(INTERFACES_THAT_SHARE_A_ROOT) || \
    defined(INTERFACE_THAT_NAMES_ANOTHER_IN_ITS_IREFCOUNTED) ||                          \
    defined(INTERFACE_THAT_NAMES_THE_ONE_BESIDE_IT_IN_ITS_IREFCOUNTED) ||                \
    defined(INTERFACE_WITH_A_VIRTUAL_IREFCOUNTED) ||                                     \
    defined(WEAK_CAPABLE_USERS_INTERFACE_ON_ABSTRACT_REF_COUNT) ||                       \
    defined(WEAK_CAPABLE_USERS_INTERFACE_ON_LOCAL_REF_COUNT)
#define UNROOTED
 public:
  std::string Title() const override { return "title"; }

 private:
  ~Unrooted() override = default;
};
#endif
// A user's functions that take handles, for the refusals of an argument.
void Keep(const CompPtr<SearchIComp>& /*kept*/) {}
void Watch(const WeakCompPtr<NodeIComp>& /*watched*/) {}
void Watch(const WeakCompPtr<SearchIComp>& /*watched*/) {}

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

  const CompPtr<EchoIComp> named = MakeComp<Named>();
  const CompPtr<NameIComp> asked = named.Query<NameIComp>();

  CompPtr<EchoIComp> token = HandOverComp(MakeComp<Token>());
  token = HandOverComp(std::move(token));
  const int tokenSum = HandOverComp(token.Get())->Execute(2, 2);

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
#elif defined(HANDLE_INITIALISED_FROM_A_RAW_POINTER)
    const CompPtr<SearchIComp> guessed = CreateComp<SearchComp>();
#elif defined(HANDLE_PASSED_A_RAW_POINTER)
    Keep(CreateComp<SearchComp>());
#elif defined(HANDLE_TO_A_RAW_POINTER)
    SearchIComp* const raw = handle;
#elif defined(POINTER_FROM_A_TEMPORARY_HANDLE)
    SearchIComp* const dangling = MakeComp<SearchComp>().Get();
#elif defined(INTERFACE_HANDLE_TO_COMPONENT_HANDLE)
    const CompPtr<SearchComp> narrowed(handle);
#elif defined(COMPONENT_HANDLE_INITIALISED_FROM_AN_INTERFACE_HANDLE)
  const CompPtr<SearchComp> narrowed = handle;
#elif defined(INTERFACE_HANDLE_TO_ANOTHER_INTERFACE_HANDLE)
  const CompPtr<NameIComp> crossed(named);
#elif defined(INTERFACE_HANDLE_INITIALISED_FROM_ANOTHER_INTERFACE_HANDLE)
  const CompPtr<NameIComp> crossed = named;
#elif defined(COMPONENT_HANDLE_ASSIGNED_AN_INTERFACE_HANDLE)
  CompPtr<SearchComp> narrowed;
  narrowed = handle;
#elif defined(DISCARDED_DETACH)
  adopted = MakeComp<SearchComp>();
  adopted.Detach();
#elif defined(DISCARDED_QUERY)
  named.Query<NameIComp>();
#elif defined(SLOT_OF_A_LOCAL_COMPONENT)
  const CompSlot<Token> slot(MakeComp<Token>());
#elif defined(DISCARDED_HAND_OVER)
  HandOverComp(std::move(token));
#endif

  const CompPtr<NodeIComp> node = MakeComp<Node>();
  const WeakCompPtr<NodeIComp> weak = node;
  const WeakCompPtr<NodeIComp> observed = WeakCompPtr<NodeIComp>::Observe(node.Get());
  const CompPtr<NodeIComp> locked = weak.Lock();

#if defined(WEAK_HANDLE_OF_AN_INTERFACE_THAT_IS_NOT_WEAK_CAPABLE)
  const WeakCompPtr<SearchIComp> notWeak = handle;
#elif defined(WEAK_HANDLE_CONSTRUCTED_OF_AN_INTERFACE_THAT_IS_NOT_WEAK_CAPABLE)
      const WeakCompPtr<SearchIComp> notWeak(handle);
#elif defined(WEAK_HANDLE_OBSERVING_AN_INTERFACE_THAT_IS_NOT_WEAK_CAPABLE)
      const auto notWeak = WeakCompPtr<SearchIComp>::Observe(handle.Get());
#elif defined(WEAK_HANDLE_OF_AN_INTERFACE_THAT_IS_NOT_WEAK_CAPABLE_PASSED)
      Watch(handle);
#elif defined(WEAK_HANDLE_FROM_A_RAW_POINTER)
      const WeakCompPtr<NodeIComp> guessed(node.Get());
#elif defined(WEAK_HANDLE_INITIALISED_FROM_A_RAW_POINTER)
      const WeakCompPtr<NodeIComp> guessed = node.Get();
#elif defined(WEAK_HANDLE_PASSED_A_RAW_POINTER)
      Watch(node.Get());
#elif defined(WEAK_HANDLE_NARROWED)
      const WeakCompPtr<Node> narrowed(weak);
#elif defined(WEAK_HANDLE_INITIALISED_NARROWED)
    const WeakCompPtr<Node> narrowed = weak;
#elif defined(WEAK_HANDLE_NARROWED_FROM_A_HANDLE)
    const WeakCompPtr<Node> narrowed(node);
#elif defined(WEAK_HANDLE_ASSIGNED_NARROWED)
    WeakCompPtr<Node> narrowed;
    narrowed = weak;
#elif defined(WEAK_HANDLE_ASSIGNED_NARROWED_FROM_A_HANDLE)
    WeakCompPtr<Node> narrowed;
    narrowed = node;
#elif defined(DISCARDED_LOCK)
    weak.Lock();
#elif defined(NEW_OF_A_WEAK_COMPONENT)
    Node* const unallocated = new Node;
#elif defined(OVER_ALIGNED_WEAK_COMPONENT) || defined(WEAK_COMPONENT_WITH_ITS_OWN_NEW) || \
    defined(WEAK_COMPONENT_WITH_AN_OPERATOR_NEW_IN_A_BASE)
  const CompPtr<NodeIComp> unfit = MakeComp<Unfit>();
#endif

#if defined(MISFIT)
  const CompPtr<Misfit> misfit = MakeComp<Misfit>();
#elif defined(UNROOTED)
      const CompPtr<Unrooted> unrooted = MakeComp<Unrooted>();
#endif

  const CompPtr<IDocument> document = MakeComp<Document>();
#if defined(ASSIGN_THROUGH_A_USERS_INTERFACE)
  IDocument* const left = CreateComp<Document>();
  *left = *document;
#endif

  return result.size() == 3 && sum == 3 && tokenSum == 4 && locked == node && observed == weak &&
                 asked == named && document->Title() == "title"
             ? 0
             : 1;
}
