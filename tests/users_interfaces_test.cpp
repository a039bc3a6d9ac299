// Interfaces of the user's own shape, on IRefCounted and IWeakRefCounted:
// counted by every count, the one for one thread among them, alone, several
// together and beside IComps; AddRef
// through each returning it; held by handles and a slot, asked for one
// another with Query; and observed by weak handles, where weak-capable. Each
// story compares the whole log of destructions ("~title " as each goes), so
// that a component destroyed a step early or late fails loudly; run them
// under AddressSanitizer, ThreadSanitizer and in a tracking build too.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "CountName.hpp"
#include "CoutCapture.hpp"
#include "RunTogether.hpp"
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

namespace {

using std::string_literals::operator""s;

/// A document as a user declares it, on the root given: IRefCounted, or
/// IWeakRefCounted, which a count that weak handles observe needs one of.
template <template <typename> class Root>
struct BasicIDocument : Root<BasicIDocument<Root>> {
  [[nodiscard]] virtual std::string Title() const = 0;
  virtual void Rename(std::string title) = 0;
};
using IDocument = BasicIDocument<IRefCounted>;
using IWeakDocument = BasicIDocument<IWeakRefCounted>;

/// A document with more to it, derived from one, with the one line that
/// makes AddRef through it return it.
template <typename Document>
struct BasicIStyledDocument : Document {
  BasicIStyledDocument* AddRef() override = 0;
  virtual void Bold() = 0;
};

struct IPrintable : IRefCounted<IPrintable> {
  [[nodiscard]] virtual int Pages() const = 0;
};

/// Weak-capable, and told of what it observes.
struct IObserver : IWeakRefCounted<IObserver> {
  virtual void Notify(const std::string& what) = 0;
  [[nodiscard]] virtual std::string Seen() const = 0;
};

using CounterIComp = IComp<int, int, int>;

/// The log every component of these tests writes its destruction to; a
/// lock, as the thread tests destroy on any thread.
class Log {
 public:
  static void Add(const std::string& entry) {
    const std::lock_guard<std::mutex> hold(Lock());
    Text() += entry;
  }
  static std::string Take() {
    const std::lock_guard<std::mutex> hold(Lock());
    return std::exchange(Text(), {});
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::string& Text() {
    static std::string text;
    return text;
  }
};

/// The document on a count, alone. It switches on the count's flag, which
/// needs no SetVerbose, so the count's own message follows its destruction.
template <template <typename, typename...> class Count, typename Document>
class BasicDraft final : public Count<Document> {
 public:
  explicit BasicDraft(std::string title) : title_(std::move(title)) { this->verbose = true; }

  [[nodiscard]] std::string Title() const override { return title_; }
  void Rename(std::string title) override { title_ = std::move(title); }

 private:
  ~BasicDraft() override { Log::Add("~" + title_ + " "); }

  std::string title_;
};

/// The document on a count beside another interface of the user's own and an
/// IComp: one object, one count.
template <template <typename, typename...> class Count, typename Document>
class BasicReport final : public Count<Document, IPrintable, CounterIComp> {
 public:
  explicit BasicReport(std::string title) : title_(std::move(title)) {}

  [[nodiscard]] std::string Title() const override { return title_; }
  void Rename(std::string title) override { title_ = std::move(title); }
  [[nodiscard]] int Pages() const override { return static_cast<int>(title_.size()); }
  int Execute(int first, int second) override { return first * second; }
  void SetVerbose(bool on) override { this->verbose = on; }

 private:
  ~BasicReport() override { Log::Add("~" + title_ + " "); }

  std::string title_;
};

/// The derived document on a count.
template <template <typename, typename...> class Count, typename Document>
class BasicStyled final : public Count<BasicIStyledDocument<Document>> {
 public:
  [[nodiscard]] std::string Title() const override { return bold_ ? "TITLE" : "title"; }
  void Rename(std::string /*title*/) override {}
  void Bold() override { bold_ = true; }

 private:
  ~BasicStyled() override { Log::Add("~styled "); }

  bool bold_ = false;
};

/// A document whose own operations overload AddRef and Release, as a
/// user's interface may name a tagged reference, beside its root's. g++
/// says, at the overloads, that the count's AddRef and Release hide them,
/// which its component's using-declarations show again.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
template <typename Document>
struct BasicITaggedDocument : Document {
  using Document::AddRef;
  using Document::Release;
  virtual void AddRef(const std::string& tag) = 0;
  virtual void Release(const std::string& tag) = 0;
};
#pragma GCC diagnostic pop

/// The tagged document on a count: each tagged reference is one of the
/// count's, logged as it is taken and given up.
template <template <typename, typename...> class Count, typename Document>
class BasicTagged final : public Count<BasicITaggedDocument<Document>> {
 public:
  using Count<BasicITaggedDocument<Document>>::AddRef;
  using Count<BasicITaggedDocument<Document>>::Release;

  void AddRef(const std::string& tag) override {
    Log::Add("+" + tag + " ");
    AddRef();
  }
  void Release(const std::string& tag) override {
    Log::Add("-" + tag + " ");
    Release();
  }
  [[nodiscard]] std::string Title() const override { return "tagged"; }
  void Rename(std::string /*title*/) override {}

 private:
  ~BasicTagged() override { Log::Add("~tagged "); }
};

/// A document whose operations and types have names that a count, or
/// CreateComp, might give their own helpers.
template <typename Document>
struct BasicIErasable : Document {
  struct Creation {
    int year;
  };
  [[nodiscard]] virtual Creation Created() const = 0;
  virtual void Delete() = 0;
  virtual void Destroy() = 0;
};

/// The erasable document on a count.
template <template <typename, typename...> class Count, typename Document>
class BasicErasable final : public Count<BasicIErasable<Document>> {
 public:
  [[nodiscard]] std::string Title() const override { return "erasable"; }
  void Rename(std::string /*title*/) override {}
  [[nodiscard]] typename BasicIErasable<Document>::Creation Created() const override {
    return {2027};
  }
  void Delete() override { Log::Add("delete "); }
  void Destroy() override { Log::Add("destroy "); }

 private:
  ~BasicErasable() override { Log::Add("~erasable "); }
};

/// What a constructor that throws does with its object first.
enum class Escape { none, givenBack, kept };

/// Takes a reference to itself, as a registry would, or none, gives it back
/// or keeps it where its creator cannot see it, and refuses to be
/// constructed.
template <template <typename, typename...> class Count, typename Document>
class BasicRefusing final : public Count<Document> {
 public:
  explicit BasicRefusing(Escape escape) {
    if (escape != Escape::none) {
      CompPtr<Document> kept = CompPtr<Document>::Retain(this);
      if (escape == Escape::kept) {
        static_cast<void>(kept.Detach());
      }
    }
    throw std::runtime_error("refused");
  }

  [[nodiscard]] std::string Title() const override { return "refused"; }
  void Rename(std::string /*title*/) override {}

 private:
  ~BasicRefusing() override { Log::Add("~refused "); }
};

/// The counts each story runs on, with the document the count needs: the
/// list to extend with a new count, and the atomic counts among them, for
/// the stories of threads, which a count for one thread does not tell.
template <template <typename, typename...> class Count, typename Document>
struct Library {
  template <template <template <typename, typename...> class, typename> class Component>
  using On = Component<Count, Document>;
  using IDoc = Document;
};
using SharedLibraries =
    testing::Types<Library<AbstractRefCount, IDocument>, Library<ContendedRefCount, IDocument>,
                   Library<WeakRefCount, IWeakDocument>>;
using Libraries =
    testing::Types<Library<AbstractRefCount, IDocument>, Library<ContendedRefCount, IDocument>,
                   Library<WeakRefCount, IWeakDocument>, Library<LocalRefCount, IDocument>>;

template <typename L>
class UsersInterfaces : public testing::Test {
 protected:
  void SetUp() override { Log::Take(); }

  using IDoc = typename L::IDoc;
  using Draft = typename L::template On<BasicDraft>;
  using Report = typename L::template On<BasicReport>;
  using Styled = typename L::template On<BasicStyled>;
  using Refusing = typename L::template On<BasicRefusing>;
  using Tagged = typename L::template On<BasicTagged>;
  using Erasable = typename L::template On<BasicErasable>;
};
TYPED_TEST_SUITE(UsersInterfaces, Libraries, CountName);

TYPED_TEST(UsersInterfaces, AloneLiveUntilTheirLastReferenceGoes) {
  using Document = typename TestFixture::IDoc;
  const CoutCapture out;
  CompPtr<Document> first = MakeComp<typename TestFixture::Draft>("notes"s);
  CompPtr<Document> second = first;
  first->Rename("minutes");
  first.Reset();
  EXPECT_EQ(Log::Take(), "") << "the second reference did not keep it alive";
  EXPECT_EQ(second->Title(), "minutes");

  Document* const raw = second->AddRef();
  second.Reset();
  EXPECT_EQ(Log::Take(), "") << "the raw reference did not keep it alive";
  EXPECT_EQ(out.str(), "");
  raw->Release();
  EXPECT_EQ(Log::Take(), "~minutes ");
  EXPECT_EQ(out.str(), "\n  destroying Reference Counted Instance");
}

TYPED_TEST(UsersInterfaces, AddRefReturnsThePointerItWasCalledOnAsTheInterfaceItWasCalledThrough) {
  using Document = typename TestFixture::IDoc;
  using IStyled = BasicIStyledDocument<Document>;
  {
    const CompPtr<typename TestFixture::Report> report =
        MakeComp<typename TestFixture::Report>("report"s);
    Document* const document = report.Get();
    IPrintable* const printable = report.Get();
    CounterIComp* const counter = report.Get();
    static_assert(std::is_same_v<decltype(document->AddRef()), Document*>);
    static_assert(std::is_same_v<decltype(printable->AddRef()), IPrintable*>);
    static_assert(std::is_same_v<decltype(counter->AddRef()), CounterIComp*>);
    EXPECT_EQ(document->AddRef(), document);
    EXPECT_EQ(printable->AddRef(), printable);
    EXPECT_EQ(counter->AddRef(), counter);
    document->Release();
    printable->Release();
    counter->Release();
  }
  EXPECT_EQ(Log::Take(), "~report ");

  CompPtr<IStyled> styled = MakeComp<typename TestFixture::Styled>();
  static_assert(std::is_same_v<decltype(styled->AddRef()), IStyled*>);
  IStyled* const again = styled->AddRef();
  EXPECT_EQ(again, styled.Get());
  Document* const asDocument = again;
  EXPECT_EQ(asDocument->AddRef(), asDocument);
  asDocument->Release();
  again->Release();
  styled->Bold();
  EXPECT_EQ(styled->Title(), "TITLE");
  styled.Reset();
  EXPECT_EQ(Log::Take(), "~styled ");
}

TYPED_TEST(UsersInterfaces, ThatOverloadAddRefAndReleaseCountEveryReferenceInTheOneCount) {
  using ITagged = BasicITaggedDocument<typename TestFixture::IDoc>;
  ITagged* const raw = MakeComp<typename TestFixture::Tagged>().Detach();
  raw->AddRef("reader"s);
  CompPtr<ITagged> handle = CompPtr<ITagged>::Retain(raw);
  raw->Release();
  handle.Reset();
  EXPECT_EQ(Log::Take(), "+reader ") << "the tagged reference did not keep it alive";
  raw->Release("reader"s);
  EXPECT_EQ(Log::Take(), "-reader ~tagged ");
}

TYPED_TEST(UsersInterfaces, ThatUseNamesOfTheCountsHelpersKeepThemAndGoAtTheirLastRelease) {
  using IErasable = BasicIErasable<typename TestFixture::IDoc>;
  CompPtr<IErasable> erasable = MakeComp<typename TestFixture::Erasable>();
  CompPtr<IErasable> copy = erasable;
  erasable->Delete();
  erasable->Destroy();
  EXPECT_EQ(erasable->Created().year, 2027);
  erasable.Reset();
  EXPECT_EQ(Log::Take(), "delete destroy ");
  copy.Reset();
  EXPECT_EQ(Log::Take(), "~erasable ");
}

TYPED_TEST(UsersInterfaces, SeveralTogetherShareOneCountWhateverInterfaceAReferenceIsTakenThrough) {
  using Document = typename TestFixture::IDoc;
  CompPtr<Document> document = MakeComp<typename TestFixture::Report>("six"s);
  CompPtr<IPrintable> printable = document.template Query<IPrintable>();
  CompPtr<CounterIComp> counter = printable.template Query<CounterIComp>();
  ASSERT_TRUE(printable && counter);
  EXPECT_EQ(printable->Pages(), 3);
  EXPECT_EQ(counter->Execute(6, 7), 42);

  document.Reset();
  printable.Reset();
  EXPECT_EQ(Log::Take(), "") << "a reference taken through the IComp did not count";
  EXPECT_EQ(counter.template Query<Document>()->Title(), "six");
  counter.Reset();
  EXPECT_EQ(Log::Take(), "~six ");
}

/// COM's rules for QueryInterface, between the user's interfaces and an
/// IComp of one object: every answer is that object, asked through any of
/// them; an interface it lacks is an empty handle.
TYPED_TEST(UsersInterfaces, AnswerQueriesForEachOtherWithTheSameObject) {
  using Document = typename TestFixture::IDoc;
  const CoutCapture quiet;
  const CompPtr<typename TestFixture::Report> report =
      MakeComp<typename TestFixture::Report>("query"s);
  const CompPtr<Document> document = report;
  const CompPtr<IPrintable> printable = report;
  const CompPtr<CounterIComp> counter = report;

  const CompPtr<IPrintable> printed = document.template Query<IPrintable>();
  const CompPtr<Document> written = counter.template Query<Document>();
  const CompPtr<CounterIComp> counted = printable.template Query<CounterIComp>();
  const CompPtr<typename TestFixture::Report> whole =
      printable.template Query<typename TestFixture::Report>();
  const CompPtr<Document> same = document.template Query<Document>();
  EXPECT_EQ(printed.Get(), printable.Get());
  EXPECT_EQ(written.Get(), document.Get());
  EXPECT_EQ(counted.Get(), counter.Get());
  EXPECT_EQ(whole.Get(), report.Get());
  EXPECT_EQ(same.Get(), document.Get());
  EXPECT_TRUE(document == printable && printable == counter);

  EXPECT_FALSE(document.template Query<BasicIStyledDocument<Document>>());
  const CompPtr<Document> draft = MakeComp<typename TestFixture::Draft>("plain"s);
  EXPECT_FALSE(draft.template Query<IPrintable>());
  EXPECT_FALSE(draft.template Query<CounterIComp>());
  EXPECT_EQ(Log::Take(), "") << "a query gave back a reference it had not taken";
}

TYPED_TEST(UsersInterfaces, InASlotGoAtTheLastReleaseOfEach) {
  using Document = typename TestFixture::IDoc;
  const CoutCapture quiet;
  {
    CompSlot<Document> slot(MakeComp<typename TestFixture::Draft>("first"s));
    const CompPtr<Document> loaded = slot.Load();
    slot.Store(MakeComp<typename TestFixture::Draft>("second"s));
    EXPECT_EQ(Log::Take(), "") << "the slot destroyed what a reader had loaded";
    EXPECT_EQ(loaded->Title(), "first");
    std::string seen;
    slot.Visit([&seen](Document& document) { seen = document.Title(); });
    EXPECT_EQ(seen, "second");
    const CompPtr<Document> old = slot.Exchange(MakeComp<typename TestFixture::Draft>("third"s));
    EXPECT_EQ(old->Title(), "second");
  }
  EXPECT_EQ(Log::Take(), "~second ~first ~third ");
}

template <typename L>
class SharedUsersInterfaces : public UsersInterfaces<L> {};
TYPED_TEST_SUITE(SharedUsersInterfaces, SharedLibraries, CountName);

/// The last references, taken through each of three interfaces, two of the
/// user's own and an IComp, given up on six threads at once, round after
/// round: one count means one destruction.
TYPED_TEST(SharedUsersInterfaces, GivenUpThroughEachInterfaceOnManyThreadsDestroyOnce) {
  using Document = typename TestFixture::IDoc;
  constexpr int rounds = 200;
  constexpr int threads = 6;
  for (int round = 0; round < rounds; ++round) {
    auto* const report = CreateComp<typename TestFixture::Report>("r"s);
    const auto releaseAs = [report](int thread) {
      if (thread % 3 == 0) {
        static_cast<Document*>(report)->Release();
      } else if (thread % 3 == 1) {
        static_cast<IPrintable*>(report)->Release();
      } else {
        static_cast<CounterIComp*>(report)->Release();
      }
    };
    static_cast<Document*>(report)->AddRef();
    static_cast<IPrintable*>(report)->AddRef();
    static_cast<IPrintable*>(report)->AddRef();
    static_cast<CounterIComp*>(report)->AddRef();
    static_cast<CounterIComp*>(report)->AddRef();
    runTogether(threads, releaseAs);
    ASSERT_EQ(Log::Take(), "~r ") << "in round " << round;
  }
}

/// Whether creating a `Refusing` that does `escape` first throws what its
/// constructor throws.
template <typename Refusing>
bool throwsWhenCreated(Escape escape) {
  try {
    static_cast<void>(MakeComp<Refusing>(escape));
  } catch (const std::runtime_error&) {
    return true;
  }
  return false;
}

/// A constructor that throws, having taken no reference to its own object,
/// or given back the one it took, leaves nothing behind: the storage goes
/// back, and no destructor of the component runs.
TYPED_TEST(UsersInterfaces, ThatAConstructorLetNoReferenceEscapeLeaveNothingWhenItThrows) {
  EXPECT_TRUE(throwsWhenCreated<typename TestFixture::Refusing>(Escape::none));
  EXPECT_TRUE(throwsWhenCreated<typename TestFixture::Refusing>(Escape::givenBack));
  EXPECT_EQ(Log::Take(), "");
}

template <typename L>
class UsersInterfacesDeathTest : public UsersInterfaces<L> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
TYPED_TEST_SUITE(UsersInterfacesDeathTest, Libraries, CountName);

/// Creates a component whose constructor keeps a reference to itself where
/// its creator cannot see it, then throws.
template <typename Refusing>
void createOneThatEscapesItsConstructor() {
  static_cast<void>(throwsWhenCreated<Refusing>(Escape::kept));
}

/// The reference kept would point at storage that the new-expression gives
/// back: the process ends with one line, before the storage goes.
TYPED_TEST(UsersInterfacesDeathTest, AReferenceThatEscapesAThrowingConstructorEndsTheProcess) {
  EXPECT_DEATH(createOneThatEscapesItsConstructor<typename TestFixture::Refusing>(),
               "^refcount: (a reference to a component escaped its constructor, which then threw|a "
               "component is being destroyed while others hold references to it: it was deleted "
               "directly, a reference escaped a constructor that threw, or it has two counts)\n$");
}

/// Deletes a document through its interface, whose destructor is the
/// implicit, public one, while a handle still holds it.
void deleteOneThatOthersHold() {
  using Draft = BasicDraft<AbstractRefCount, IDocument>;
  const CompPtr<IDocument> held = MakeComp<Draft>("held"s);
  IDocument* const deleted = held->AddRef();
  delete deleted;  // NOLINT(*-owning-memory): the fault
}

/// While others hold references, the count's destructor ends the process
/// before the storage goes.
TEST(UsersInterfaceDeathTest, ADeleteWhileOthersHoldReferencesEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(deleteOneThatOthersHold(),
               "^refcount: a component is being destroyed while others hold references to it: it "
               "was deleted directly, a reference escaped a constructor that threw, or it has two "
               "counts\n$");
}

// ---- Two counts in one class ----
// CreateComp refuses a class with two counts, but `new` makes one, holding
// one reference in each count. Whichever count's last Release destroys it,
// the other's destructor sees the references it still counts and ends the
// process before the storage goes: the ones a handle retained, and the
// creator's one, which a handle that adopted it holds as surely.

/// The document and the printable, each on a count of its own.
template <template <typename, typename...> class DocumentCount,
          template <typename, typename...> class PrintableCount>
class TwoCounts final : public DocumentCount<IDocument>, public PrintableCount<IPrintable> {
 public:
  [[nodiscard]] std::string Title() const override { return "two"; }
  void Rename(std::string /*title*/) override {}
  [[nodiscard]] int Pages() const override { return 2; }

 private:
  ~TwoCounts() override { Log::Add("~two "); }
};

/// How a program holds the two references of a `new` object with two counts
/// before it gives up the document's.
enum class Held { documentAdoptedPrintableRetained, bothAdopted, printableAdoptedAlone };

/// Makes a TwoCounts with `new`, holds it as `held` says, and gives up the
/// references it holds through the document, the printable's last.
template <typename Two>
void destroyOneOfTwoCountsUnderTheOther(Held held) {
  auto* const two = new Two;  // NOLINT(*-owning-memory): as a user might
  if (held == Held::printableAdoptedAlone) {
    CompPtr<IPrintable>::Adopt(two).Reset();
    return;
  }
  CompPtr<IDocument> document = CompPtr<IDocument>::Adopt(two);
  const CompPtr<IPrintable> printable = held == Held::bothAdopted
                                            ? CompPtr<IPrintable>::Adopt(two)
                                            : CompPtr<IPrintable>::Retain(two);
  document.Reset();
}

/// A class with two counts, by the function that makes and destroys it.
struct TwoCountsCase {
  const char* name;
  void (*destroy)(Held held);
};
const std::array<TwoCountsCase, 4> twoCounts{{
    {"AbstractAndAbstract",
     &destroyOneOfTwoCountsUnderTheOther<TwoCounts<AbstractRefCount, AbstractRefCount>>},
    {"LocalAndLocal", &destroyOneOfTwoCountsUnderTheOther<TwoCounts<LocalRefCount, LocalRefCount>>},
    {"AbstractAndLocal",
     &destroyOneOfTwoCountsUnderTheOther<TwoCounts<AbstractRefCount, LocalRefCount>>},
    {"LocalAndAbstract",
     &destroyOneOfTwoCountsUnderTheOther<TwoCounts<LocalRefCount, AbstractRefCount>>},
}};

/// How the references are held, and the line that ends the process; a
/// tracking build stops such a class sooner, where `new` makes it.
struct HeldCase {
  const char* name;
  Held held;
  const char* line;
};
const std::array<HeldCase, 3> helds{{
    {"OneAdoptedOneRetained", Held::documentAdoptedPrintableRetained,
     "^refcount: (a component is being destroyed while others hold references to it: it was "
     "deleted directly, a reference escaped a constructor that threw, or it has two counts\n$|a "
     "component constructed other than by CreateComp)"},
    {"BothAdopted", Held::bothAdopted,
     "^refcount: (a component is being destroyed while its creator's reference is held: it was "
     "deleted directly, or it has two counts\n$|a component constructed other than by "
     "CreateComp)"},
    {"OneAdoptedAlone", Held::printableAdoptedAlone,
     "^refcount: (a component is being destroyed while its creator's reference is held: it was "
     "deleted directly, or it has two counts\n$|a component constructed other than by "
     "CreateComp)"},
}};

class TwoCountsDeathTest : public testing::TestWithParam<std::tuple<TwoCountsCase, HeldCase>> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(TwoCountsDeathTest, EndTheProcessAtTheLastReleaseOfEitherWhileTheOtherHoldsAReference) {
  const auto& [counts, held] = GetParam();
  EXPECT_DEATH(counts.destroy(held.held), held.line);
}

INSTANTIATE_TEST_SUITE_P(MadeByNew, TwoCountsDeathTest,
                         testing::Combine(testing::ValuesIn(twoCounts), testing::ValuesIn(helds)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) +
                                  std::get<1>(test.param).name;
                         });

// ---- Weak handles to the user's weak-capable interfaces ----

/// A document that observers watch, observable through both of its
/// weak-capable interfaces, beside a plain one of the user's own.
class Watched final : public WeakRefCount<IWeakDocument, IObserver, IPrintable> {
 public:
  explicit Watched(std::string title) : title_(std::move(title)) {}

  [[nodiscard]] std::string Title() const override { return title_; }
  void Rename(std::string title) override { title_ = std::move(title); }
  void Notify(const std::string& what) override { seen_ += what; }
  [[nodiscard]] std::string Seen() const override { return seen_; }
  [[nodiscard]] int Pages() const override { return 1; }

 private:
  ~Watched() override { Log::Add("~" + title_ + " "); }

  std::string title_;
  std::string seen_;
};

class WeakUsersInterfaces : public testing::Test {
 protected:
  void SetUp() override { Log::Take(); }
};

TEST_F(WeakUsersInterfaces, LockToEachWeakCapableInterfaceUntilTheObjectGoes) {
  static_assert(sizeof(WeakCompPtr<IObserver>) == sizeof(void*), "a weak handle is one pointer");
  CompPtr<Watched> watched = MakeComp<Watched>("watched"s);
  const WeakCompPtr<IWeakDocument> document = watched;
  const WeakCompPtr<Watched> whole = watched;
  // Made from a handle to the interface, a pointer, and a weak handle to the
  // component, whose interface stands elsewhere in it.
  const std::array<WeakCompPtr<IObserver>, 3> observers{
      CompPtr<IObserver>(watched), WeakCompPtr<IObserver>::Observe(watched.Get()),
      WeakCompPtr<IObserver>(whole)};
  for (const WeakCompPtr<IObserver>& observer : observers) {
    observer.Lock()->Notify("!");
  }
  EXPECT_EQ(watched->Seen(), "!!!") << "a weak handle locked to another object";
  EXPECT_EQ(document.Lock(), watched);
  EXPECT_EQ(whole.Lock()->Pages(), 1);

  watched.Reset();
  EXPECT_EQ(Log::Take(), "~watched ") << "a weak handle kept the object alive";
  const auto gone = [](const auto& weak) { return weak.Expired() && !weak.Lock(); };
  EXPECT_TRUE(gone(document) && gone(whole) &&
              std::all_of(observers.begin(), observers.end(), gone));
}

/// Observers kept in ordered and hashed sets of weak handles: each object is
/// one key, through whichever interface it was added, also once it is gone.
TEST_F(WeakUsersInterfaces, AreKeysOfOrderedAndHashedSetsByTheObjectTheyObserve) {
  CompPtr<Watched> first = MakeComp<Watched>("first"s);
  const CompPtr<Watched> second = MakeComp<Watched>("second"s);
  std::set<WeakCompPtr<IObserver>> ordered;
  std::unordered_set<WeakCompPtr<IObserver>> hashed;
  const auto add = [&](const WeakCompPtr<IObserver>& observer) {
    ordered.insert(observer);
    hashed.insert(observer);
  };
  add(first);
  add(second);
  add(WeakCompPtr<IObserver>(WeakCompPtr<Watched>(first)));
  EXPECT_EQ(ordered.size() + hashed.size(), 4U) << "an object added twice made two keys";
  EXPECT_TRUE(WeakCompPtr<IObserver>(first) == WeakCompPtr<IWeakDocument>(first));

  const WeakCompPtr<IObserver> gone = first;
  first.Reset();
  EXPECT_EQ(Log::Take(), "~first ");
  EXPECT_EQ(ordered.count(gone), 1U) << "a weak handle's place moved when its object went";
  EXPECT_EQ(hashed.count(gone), 1U) << "a weak handle's hash changed when its object went";
  EXPECT_EQ(ordered.count(second), 1U);
}

/// A weak-capable interface of the user's own beside a weak-capable IComp:
/// weak handles to either lock to the same live object.
TEST_F(WeakUsersInterfaces, ObserveAComponentThroughTheirsOrAWeakCapableICompBesideThem) {
  class Counter final : public WeakRefCount<IWeakComp<int, int, int>, IObserver> {
   public:
    int Execute(int first, int second) override { return first + second; }
    void SetVerbose(bool on) override { verbose = on; }
    void Notify(const std::string& /*what*/) override {}
    [[nodiscard]] std::string Seen() const override { return ""; }

   private:
    ~Counter() override { Log::Add("~counter "); }
  };
  CompPtr<IObserver> observer = MakeComp<Counter>();
  const WeakCompPtr<IObserver> weakObserver = observer;
  const WeakCompPtr<IWeakComp<int, int, int>> weakCounter =
      observer.Query<IWeakComp<int, int, int>>();
  EXPECT_EQ(weakCounter.Lock()->Execute(2, 3), 5);
  EXPECT_TRUE(weakCounter == weakObserver);
  observer.Reset();
  EXPECT_EQ(Log::Take(), "~counter ");
  EXPECT_FALSE(weakCounter.Lock() || weakObserver.Lock());
}

/// Lockers through the second weak-capable interface against the last
/// Release through the first: each Lock gets the live object or nothing.
TEST_F(WeakUsersInterfaces, LockRacingTheLastReleaseGetsALiveObjectOrNothing) {
  constexpr int rounds = 300;
  constexpr int lockers = 3;
  std::atomic<int> sawWrongObject{0};
  for (int round = 0; round < rounds; ++round) {
    CompPtr<Watched> made = MakeComp<Watched>("raced"s);
    IObserver* const observer = made.Get();
    const WeakCompPtr<IObserver> weak = made;
    CompPtr<IWeakDocument> last = std::move(made);
    runTogether(1 + lockers, [&](int thread) {
      if (thread == 0) {
        last.Reset();
      } else if (const CompPtr<IObserver> locked = weak.Lock();
                 locked && locked.Get() != observer) {
        ++sawWrongObject;
      }
    });
    ASSERT_EQ(Log::Take(), "~raced ") << "in round " << round;
  }
  EXPECT_EQ(sawWrongObject, 0);
}

}  // namespace
