// Components with several interfaces: one object with one count and one
// verbose flag, whatever interface its references are taken through, on every
// count; handles to its interfaces that are equal, hash alike and ask for one
// another with Query, by the rules COM set for QueryInterface; and weak
// handles to any of its weak-capable interfaces.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CoutCapture.hpp"
#include "RunTogether.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"
#include "component/IWeakComp.hpp"
#include "component/LocalRefCount.hpp"
#include "component/WeakCompPtr.hpp"
#include "component/WeakRefCount.hpp"
#include "search/SearchComp.hpp"

namespace {

// A reader and a writer, plain and weak-capable: Execute(offset, length)
// reads, Execute(text, offset) writes.
using ReaderIComp = IComp<std::string, int, int>;
using WriterIComp = IComp<int, const std::string&, int>;
using WeakReaderIComp = IWeakComp<std::string, int, int>;
using WeakWriterIComp = IWeakComp<int, const std::string&, int>;

/// A file on any count, with a reader and a writer interface. It counts its
/// destructions, and says so when verbose.
template <template <typename, typename...> class Count, typename Reader, typename Writer>
class BasicFile final : public Count<Reader, Writer> {
 public:
  using ReaderInterface = Reader;
  using WriterInterface = Writer;

  static inline int destructions = 0;  // NOLINT(*-avoid-non-const-global-variables)

  std::string Execute(int offset, int length) override {
    return text_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }
  int Execute(const std::string& text, int offset) override {
    text_.insert(static_cast<std::size_t>(offset), text);
    return static_cast<int>(text_.size());
  }
  void SetVerbose(bool on) override { this->verbose = on; }

 private:
  ~BasicFile() override {
    ++destructions;
    if (this->verbose) {
      std::cout << "\n  destroying File";
    }
  }

  std::string text_;
};

using PlainFile = BasicFile<AbstractRefCount, ReaderIComp, WriterIComp>;
using ContendedFile = BasicFile<ContendedRefCount, ReaderIComp, WriterIComp>;
using WeakFile = BasicFile<WeakRefCount, WeakReaderIComp, WeakWriterIComp>;
using HalfWeakFile = BasicFile<WeakRefCount, ReaderIComp, WeakWriterIComp>;
using LocalFile = BasicFile<LocalRefCount, ReaderIComp, WriterIComp>;

struct FileName {
  template <typename F>
  static std::string GetName(int /*index*/) {
    if constexpr (std::is_same_v<F, PlainFile>) {
      return "AbstractRefCount";
    } else if constexpr (std::is_same_v<F, ContendedFile>) {
      return "ContendedRefCount";
    } else if constexpr (std::is_same_v<F, WeakFile>) {
      return "WeakRefCount";
    } else if constexpr (std::is_same_v<F, LocalFile>) {
      return "LocalRefCount";
    } else {
      static_assert(std::is_same_v<F, HalfWeakFile>);
      return "WeakRefCountWithOnePlainInterface";
    }
  }
};

template <typename F>
class SeveralInterfaces : public testing::Test {
 protected:
  void SetUp() override { F::destructions = 0; }

  using Reader = typename F::ReaderInterface;
  using Writer = typename F::WriterInterface;
};
using Files = testing::Types<PlainFile, ContendedFile, WeakFile, HalfWeakFile, LocalFile>;
TYPED_TEST_SUITE(SeveralInterfaces, Files, FileName);

TYPED_TEST(SeveralInterfaces, ShareOneCountWhateverInterfaceAReferenceIsTakenThrough) {
  using Read = typename TestFixture::Reader;
  using Write = typename TestFixture::Writer;
  auto* const file = CreateComp<TypeParam>();
  Read* const reader = file;
  Write* const writer = file;

  // Each interface's AddRef returns the pointer it was called on, as that
  // interface.
  EXPECT_EQ(reader->AddRef(), reader);
  EXPECT_EQ(writer->AddRef(), writer);
  reader->Release();
  reader->Release();
  EXPECT_EQ(TypeParam::destructions, 0) << "a reference taken as a writer was given up as a reader";
  writer->Release();
  EXPECT_EQ(TypeParam::destructions, 1);
}

TYPED_TEST(SeveralInterfaces, HaveOneVerboseFlagThatEveryInterfaceSets) {
  using Read = typename TestFixture::Reader;
  using Write = typename TestFixture::Writer;
  const CoutCapture out;
  {
    const CompPtr<TypeParam> file = MakeComp<TypeParam>();
    const CompPtr<Write> writer = file;
    writer->SetVerbose(true);
    EXPECT_EQ(writer->Execute("hello", 0), 5);
    const CompPtr<Read> reader = file;
    EXPECT_EQ(reader->Execute(1, 3), "ell");
  }
  EXPECT_EQ(out.str(), "\n  destroying File\n  destroying Reference Counted Instance");
}

/// Handles of two types compare by the object; a hash is of one type, and
/// hashes every handle of that type to one object alike, however it was
/// made.
TYPED_TEST(SeveralInterfaces, HandlesToTwoOfItsInterfacesAreEqualAndHashAlikeAsOneType) {
  using Read = typename TestFixture::Reader;
  using Write = typename TestFixture::Writer;
  const CompPtr<TypeParam> file = MakeComp<TypeParam>();
  const CompPtr<Read> reader = file;
  const CompPtr<Write> writer = file;
  const CompPtr<Write> other = MakeComp<TypeParam>();

  EXPECT_TRUE(reader == writer);
  EXPECT_FALSE(reader != writer);
  EXPECT_FALSE(reader < writer || writer < reader);
  const std::hash<CompPtr<Read>> hashOfReaders;
  EXPECT_EQ(hashOfReaders(reader), hashOfReaders(file));
  EXPECT_EQ(hashOfReaders(reader), hashOfReaders(writer.template Query<Read>()));
  EXPECT_EQ(std::hash<CompPtr<Write>>()(writer), std::hash<Write*>()(writer.Get()));
  EXPECT_TRUE(reader != other);
  EXPECT_TRUE((reader < other) != (other < reader));
}

/// COM's rules for QueryInterface, as queries from each interface of one
/// object to each: every answer is the same object, and asking for an
/// interface the handle already has succeeds.
TYPED_TEST(SeveralInterfaces, AnswerEveryQueryForOneOfTheirInterfacesWithTheSameObject) {
  using Read = typename TestFixture::Reader;
  using Write = typename TestFixture::Writer;
  const CompPtr<TypeParam> file = MakeComp<TypeParam>();
  const CompPtr<Read> reader = file;
  const CompPtr<Write> writer = file;

  const CompPtr<Write> written = reader.template Query<Write>();
  const CompPtr<Read> read = writer.template Query<Read>();
  const CompPtr<Read> same = reader.template Query<Read>();
  const CompPtr<TypeParam> whole = writer.template Query<TypeParam>();
  const CompPtr<Read> roundTrip = written.template Query<Read>();

  EXPECT_EQ(written.Get(), writer.Get());
  EXPECT_EQ(read.Get(), reader.Get());
  EXPECT_EQ(same.Get(), reader.Get());
  EXPECT_EQ(whole.Get(), file.Get());
  EXPECT_EQ(roundTrip.Get(), reader.Get());
}

TYPED_TEST(SeveralInterfaces, AnswerAQueryForAnInterfaceTheyLackWithAnEmptyHandle) {
  using Read = typename TestFixture::Reader;
  using Write = typename TestFixture::Writer;
  const CompPtr<Read> reader = MakeComp<TypeParam>();
  EXPECT_FALSE(reader.template Query<SearchIComp>());
  EXPECT_FALSE(CompPtr<Read>().template Query<SearchIComp>());
  EXPECT_FALSE(MakeComp<SearchComp>().template Query<Write>());
}

TYPED_TEST(SeveralInterfaces, GiveTheReferenceAQueryTookBackWithTheHandleItMade) {
  using Read = typename TestFixture::Reader;
  using Write = typename TestFixture::Writer;
  CompPtr<Read> reader = MakeComp<TypeParam>();
  CompPtr<Write> writer = reader.template Query<Write>();
  reader.Reset();
  EXPECT_EQ(TypeParam::destructions, 0) << "the query took no reference of its own";
  writer.Reset();
  EXPECT_EQ(TypeParam::destructions, 1) << "the query's reference was not given back";
}

/// The files whose references threads may share: every count's but the one
/// for one thread.
template <typename F>
class SeveralInterfacesOnManyThreads : public SeveralInterfaces<F> {};
using SharedFiles = testing::Types<PlainFile, ContendedFile, WeakFile, HalfWeakFile>;
TYPED_TEST_SUITE(SeveralInterfacesOnManyThreads, SharedFiles, FileName);

/// The last references, taken through one interface and the other, given up
/// on four threads at once, round after round: one count means one
/// destruction.
TYPED_TEST(SeveralInterfacesOnManyThreads, GivenUpThroughEitherInterfaceDestroyOnce) {
  using Read = typename TestFixture::Reader;
  using Write = typename TestFixture::Writer;
  constexpr int rounds = 300;
  constexpr int threads = 4;
  for (int round = 0; round < rounds; ++round) {
    TypeParam::destructions = 0;
    auto* const file = CreateComp<TypeParam>();
    static_cast<Read*>(file)->AddRef();
    static_cast<Write*>(file)->AddRef();
    static_cast<Write*>(file)->AddRef();
    runTogether(threads, [file](int thread) {
      if (thread % 2 == 0) {
        static_cast<Read*>(file)->Release();
      } else {
        static_cast<Write*>(file)->Release();
      }
    });
    ASSERT_EQ(TypeParam::destructions, 1) << "in round " << round;
  }
}

// ---- Weak handles to any weak-capable interface ----

template <typename F>
class WeakHandlesToSeveralInterfaces : public SeveralInterfaces<F> {};
using WeakFiles = testing::Types<WeakFile, HalfWeakFile>;
TYPED_TEST_SUITE(WeakHandlesToSeveralInterfaces, WeakFiles, FileName);

TYPED_TEST(WeakHandlesToSeveralInterfaces, LockToTheInterfaceTheyObserveUntilTheObjectGoes) {
  using Write = typename TestFixture::Writer;
  static_assert(sizeof(WeakCompPtr<Write>) == sizeof(void*), "a weak handle is one pointer");
  CompPtr<TypeParam> file = MakeComp<TypeParam>();
  // Made from the component's handle, an interface's, a pointer, and a weak
  // handle to the component, whose interface stands elsewhere in it.
  const std::array<WeakCompPtr<Write>, 4> weak{file, CompPtr<Write>(file),
                                               WeakCompPtr<Write>::Observe(file.Get()),
                                               WeakCompPtr<TypeParam>(file)};
  int length = 0;
  for (const WeakCompPtr<Write>& each : weak) {
    const CompPtr<Write> locked = each.Lock();
    EXPECT_EQ(locked.Get(), static_cast<Write*>(file.Get()));
    EXPECT_EQ(locked->Execute("text", 0), length += 4);
  }
  file.Reset();
  EXPECT_EQ(TypeParam::destructions, 1);
  EXPECT_TRUE(std::all_of(weak.begin(), weak.end(), [](const WeakCompPtr<Write>& each) {
    return each.Expired() && !each.Lock();
  }));
}

/// Lockers through the second interface against the last Release through
/// the first: each Lock gets the live object or nothing.
TYPED_TEST(WeakHandlesToSeveralInterfaces, LockRacingTheLastReleaseGetsALiveObjectOrNothing) {
  using Write = typename TestFixture::Writer;
  constexpr int rounds = 300;
  constexpr int lockers = 3;
  std::atomic<int> sawWrongObject{0};
  for (int round = 0; round < rounds; ++round) {
    TypeParam::destructions = 0;
    CompPtr<TypeParam> last = MakeComp<TypeParam>();
    Write* const writer = last.Get();
    const WeakCompPtr<Write> weak = last;
    runTogether(1 + lockers, [&](int thread) {
      if (thread == 0) {
        last.Reset();
      } else if (const CompPtr<Write> locked = weak.Lock(); locked && locked.Get() != writer) {
        ++sawWrongObject;
      }
    });
    ASSERT_EQ(TypeParam::destructions, 1) << "in round " << round;
  }
  EXPECT_EQ(sawWrongObject, 0);
}

TEST(WeakHandlesToSeveralInterfaces, OfEveryWeakCapableInterfaceOfOneObjectAreEqual) {
  const CompPtr<WeakFile> file = MakeComp<WeakFile>();
  const WeakCompPtr<WeakReaderIComp> reader = file;
  const WeakCompPtr<WeakWriterIComp> writer = file;
  const WeakCompPtr<WeakFile> whole = file;
  EXPECT_TRUE(reader == writer && writer == whole);
  const std::hash<WeakCompPtr<WeakWriterIComp>> hashOfWriters;
  EXPECT_EQ(hashOfWriters(writer), hashOfWriters(whole));
  EXPECT_EQ(hashOfWriters(writer), hashOfWriters(reader.Lock().Query<WeakWriterIComp>()));
  EXPECT_EQ(reader.Lock(), writer.Lock());
}

/// Weak handles of one type order by what they keep, and those of two types
/// by the objects observed: the two orders agree, also once the objects are
/// gone.
TEST(WeakHandlesToSeveralInterfaces, OrderAlikeThroughEitherInterfaceAlsoOnceTheObjectsAreGone) {
  std::vector<CompPtr<WeakFile>> files(8);
  std::generate(files.begin(), files.end(), [] { return MakeComp<WeakFile>(); });
  const std::vector<WeakCompPtr<WeakReaderIComp>> readers(files.begin(), files.end());
  const std::vector<WeakCompPtr<WeakWriterIComp>> writers(files.begin(), files.end());
  const auto disagreements = [&readers, &writers] {
    int found = 0;
    for (std::size_t i = 0; i < readers.size(); ++i) {
      for (std::size_t j = 0; j < readers.size(); ++j) {
        const bool less = readers[i] < readers[j];
        found += (writers[i] < writers[j]) != less || (readers[i] < writers[j]) != less ||
                         (writers[i] < readers[j]) != less
                     ? 1
                     : 0;
      }
    }
    return found;
  };
  EXPECT_EQ(disagreements(), 0);
  files.clear();
  EXPECT_EQ(disagreements(), 0);
}

/// Observers kept in ordered and hashed sets of weak handles: each object is
/// one key, through whichever interface it was added, also once it is gone.
TEST(WeakHandlesToSeveralInterfaces, AreKeysOfOrderedAndHashedSetsByTheObjectTheyObserve) {
  CompPtr<WeakFile> first = MakeComp<WeakFile>();
  const CompPtr<WeakFile> second = MakeComp<WeakFile>();
  std::set<WeakCompPtr<WeakWriterIComp>> ordered;
  std::unordered_set<WeakCompPtr<WeakWriterIComp>> hashed;
  for (const CompPtr<WeakFile>* file :
       std::initializer_list<const CompPtr<WeakFile>*>{&first, &second, &first}) {
    ordered.insert(*file);
    hashed.insert(*file);
  }
  EXPECT_EQ(ordered.size(), 2U);
  EXPECT_EQ(hashed.size(), 2U);

  const WeakCompPtr<WeakWriterIComp> gone = first;
  first.Reset();
  EXPECT_EQ(ordered.count(gone), 1U) << "a weak handle's place moved when its object went";
  EXPECT_EQ(hashed.count(gone), 1U) << "a weak handle's hash changed when its object went";
  EXPECT_EQ(ordered.count(second), 1U);
}

// ---- Interfaces of one's own, derived from an IComp ----

/// An interface that adds an operation of its own. It declares AddRef again,
/// the one line that makes AddRef through it return it; everything else
/// works without that line.
struct CursorIComp : ReaderIComp {
  CursorIComp* AddRef() override = 0;
  virtual void Rewind() = 0;
};

class Cursor final : public AbstractRefCount<CursorIComp, WriterIComp> {
 public:
  std::string Execute(int offset, int length) override {
    return std::to_string(position + offset) + "+" + std::to_string(length);
  }
  int Execute(const std::string& text, int /*offset*/) override {
    position += static_cast<int>(text.size());
    return position;
  }
  void Rewind() override { position = 0; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Cursor() override = default;
  int position = 0;
};

TEST(AnInterfaceOfOnesOwn, IsCountedHeldAndQueriedAsAnyOther) {
  const CompPtr<CursorIComp> cursor = MakeComp<Cursor>();
  CursorIComp* const again = cursor->AddRef();
  static_assert(std::is_same_v<decltype(cursor->AddRef()), CursorIComp*>);
  EXPECT_EQ(again, cursor.Get());
  again->Release();

  const CompPtr<WriterIComp> writer = cursor.Query<WriterIComp>();
  EXPECT_EQ(writer->Execute("abc", 0), 3);
  EXPECT_EQ(cursor->Execute(1, 2), "4+2");
  cursor->Rewind();
  EXPECT_EQ(cursor->Execute(0, 1), "0+1");
  EXPECT_EQ(cursor.Query<ReaderIComp>(), writer);
}

}  // namespace
