// A count for one thread, where assertions are on: each component belongs to
// the thread that created it, a change of its count on another thread ends
// the process with one line that names its class, and a hand-over lets the
// next thread to change the count have it. What it shares with the other
// counts runs in their typed suites; what it is without NDEBUG, in
// local_ndebug_test.cpp.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "CaseName.hpp"
#include "CoutCapture.hpp"
#include "Probe.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CompSlot.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"
#include "component/LocalRefCount.hpp"

namespace {

static_assert(sizeof(LocalProbe) == sizeof(Probe),
              "the thread a component belongs to takes no byte of its own");

/// Runs `work` on a thread of its own and waits for it.
template <typename Work>
void onAnotherThread(Work work) {
  std::thread(std::move(work)).join();
}

/// Skips where this build checks no thread: NDEBUG without tracking, which
/// local_ndebug_test.cpp covers.
class Checked : public testing::Test {
 protected:
  void SetUp() override {
    if (!refcount::detail::threadChecked) {
      GTEST_SKIP() << "this build checks no thread: NDEBUG without tracking";
    }
  }
};

// ---- A change on another thread ends the process ----

constexpr const char* probe = ".*BasicProbe<LocalRefCount, IComp<int, int, int> >";
constexpr const char* notItsThread =
    " on a thread it does not belong to \\(hand it over with HandOverComp first\\)\n$";

/// A misuse, committed in a child process, and the line it must end with.
struct Misuse {
  const char* name;
  void (*commit)();
  std::string line;
};

void PrintTo(const Misuse& c, std::ostream* os) { *os << c.name; }

class ThreadCheckDeathTest : public testing::WithParamInterface<Misuse>, public Checked {
 protected:
  void SetUp() override {
    Checked::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_P(ThreadCheckDeathTest, EndsTheProcessWithOneLineThatNamesTheClass) {
  EXPECT_DEATH(GetParam().commit(), GetParam().line);
}

// The misuses, each on a new probe, which the child process never gives up.

void addRefOnAnotherThread() {
  ProbeIComp* const comp = CreateComp<LocalProbe>();
  onAnotherThread([comp] { comp->AddRef(); });
}

void releaseOnAnotherThread() {
  ProbeIComp* const comp = CreateComp<LocalProbe>();
  onAnotherThread([comp] { comp->Release(); });
}

void handleCopiedOnAnotherThread() {
  const CompPtr<ProbeIComp> comp = MakeComp<LocalProbe>();
  onAnotherThread([&comp] {
    const CompPtr<ProbeIComp> copy = comp;  // NOLINT(performance-unnecessary-copy-initialization)
  });
}

void handleMovedToAnotherThreadWithoutAHandOver() {
  onAnotherThread([comp = CompPtr<ProbeIComp>(MakeComp<LocalProbe>())]() mutable { comp.Reset(); });
}

void queryOnAnotherThread() {
  const CompPtr<ProbeIComp> comp = MakeComp<LocalProbe>();
  onAnotherThread([&comp] { static_cast<void>(comp.Query<LocalProbe>()); });
}

// A slot of an interface cannot know its component's count. Where the
// reader takes a reference itself, its AddRef ends the process; where it
// takes one that a writer put in its bank beforehand, its Release does.
void loadOnAnotherThreadFromASlotOfAnInterface() {
  const CompSlot<ProbeIComp> slot(MakeComp<LocalProbe>());
  onAnotherThread([&slot] { static_cast<void>(slot.Load()); });
}

void loadOnAnotherThreadFromASlotOfAnInterfaceStoredInto() {
  CompSlot<ProbeIComp> slot;
  slot.Store(MakeComp<LocalProbe>());
  onAnotherThread([&slot] { static_cast<void>(slot.Load()); });
}

void handOverOnAnotherThread() {
  ProbeIComp* const comp = CreateComp<LocalProbe>();
  onAnotherThread([comp] { HandOverComp(comp); });
}

// Handed over, the component is the next changer's: another thread's, or
// again the one that handed it over.
void changeByTheThreadThatHandedItOverOnceAnotherHasIt() {
  ProbeIComp* const comp = HandOverComp(CreateComp<LocalProbe>());
  onAnotherThread([comp] { comp->AddRef(); });
  comp->Release();
}

/// A component whose class's name is longer than a line may be: twenty
/// tags with names of their own, which the C++ runtime demangles.
struct ATagWhoseNameMakesItsComponentsNameLong {};
template <typename... Tags>
class LongNamed final : public LocalRefCount<ProbeIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~LongNamed() override = default;
};

void addRefOnAnotherThreadOfAComponentWhoseNameIsLongerThanALine() {
  using Tag = ATagWhoseNameMakesItsComponentsNameLong;
  ProbeIComp* const comp =
      CreateComp<LongNamed<Tag, Tag, Tag, Tag, Tag, Tag, Tag, Tag, Tag, Tag, Tag, Tag, Tag, Tag,
                           Tag, Tag, Tag, Tag, Tag, Tag>>();
  onAnotherThread([comp] { comp->AddRef(); });
}

void changeOnAnotherThreadOnceTheThreadThatHandedItOverChangedItAgain() {
  ProbeIComp* const comp = HandOverComp(CreateComp<LocalProbe>());
  comp->AddRef();
  onAnotherThread([comp] { comp->Release(); });
}

const std::string addRefLine = std::string("^refcount: AddRef of a ") + probe + notItsThread;
const std::string releaseLine = std::string("^refcount: Release of a ") + probe + notItsThread;
const std::string changeLine =
    std::string("^refcount: (AddRef|Release) of a ") + probe + notItsThread;

INSTANTIATE_TEST_SUITE_P(
    , ThreadCheckDeathTest,
    testing::Values(
        Misuse{"AnAddRefOnAnotherThread", addRefOnAnotherThread, addRefLine},
        Misuse{"AReleaseOnAnotherThread", releaseOnAnotherThread, releaseLine},
        Misuse{"AHandleCopiedOnAnotherThread", handleCopiedOnAnotherThread, addRefLine},
        Misuse{"AHandleMovedToAnotherThreadWithoutAHandOver",
               handleMovedToAnotherThreadWithoutAHandOver, releaseLine},
        Misuse{"AQueryOnAnotherThread", queryOnAnotherThread, addRefLine},
        Misuse{"ALoadOnAnotherThreadFromASlotOfAnInterface",
               loadOnAnotherThreadFromASlotOfAnInterface, changeLine},
        Misuse{"ALoadOnAnotherThreadFromASlotOfAnInterfaceStoredInto",
               loadOnAnotherThreadFromASlotOfAnInterfaceStoredInto, changeLine},
        Misuse{"AHandOverOnAnotherThread", handOverOnAnotherThread,
               std::string("^refcount: HandOverComp of a ") + probe +
                   " on a thread it does not belong to\n$"},
        Misuse{"AChangeByTheThreadThatHandedItOverOnceAnotherHasIt",
               changeByTheThreadThatHandedItOverOnceAnotherHasIt, releaseLine},
        Misuse{"AChangeOnAnotherThreadOnceTheThreadThatHandedItOverChangedItAgain",
               changeOnAnotherThreadOnceTheThreadThatHandedItOverChangedItAgain, releaseLine},
        // The name is cut short of its last '>', and the line
        // still ends as it must.
        Misuse{"AChangeOfAComponentWhoseClassHasANameLongerThanALine",
               addRefOnAnotherThreadOfAComponentWhoseNameIsLongerThanALine,
               std::string("^refcount: AddRef of a \\(anonymous namespace\\)::LongNamed<"
                           "\\(anonymous namespace\\)::ATagWhoseName[^\n]*[^>]") +
                   notItsThread}),
    CaseName());

// ---- Handed over ----

/// A thread that takes components from a queue, uses each as it is told,
/// and gives it up or hands it back.
class Worker {
 public:
  Worker() : thread_([this] { Run(); }) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    Push(nullptr);
    thread_.join();
  }

  /// Gives the worker `comp`, which it uses and gives up, or hands back
  /// when `back`.
  void Push(CompPtr<ProbeIComp> comp, bool back = false) {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back(std::move(comp), back);
    changed_.notify_all();
  }

  /// What the worker handed back, once it has.
  CompPtr<ProbeIComp> Back() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return back_ != nullptr; });
    return std::exchange(back_, nullptr);
  }

 private:
  void Run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty(); });
      auto [comp, back] = std::move(queue_.front());
      queue_.pop_front();
      if (!comp) {
        return;
      }
      lock.unlock();
      {
        const CompPtr<ProbeIComp> copy = comp;
        std::cout << " worker: " << copy->Execute(2, 3);
      }
      if (back) {
        lock.lock();
        back_ = HandOverComp(std::move(comp));
        changed_.notify_all();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<CompPtr<ProbeIComp>, bool>> queue_;
  CompPtr<ProbeIComp> back_;
  std::thread thread_;
};

class HandOver : public Checked {
 protected:
  void SetUp() override {
    Checked::SetUp();
    LocalProbe::destructions = 0;
  }

  CoutCapture out;
};

TEST_F(HandOver, PassesAComponentThroughAQueueToTheThreadThatGivesUpItsLastReference) {
  {
    Worker worker;
    CompPtr<ProbeIComp> comp = MakeComp<LocalProbe>();
    comp->SetVerbose(true);
    std::cout << "here: " << comp->Execute(1, 1);
    worker.Push(HandOverComp(std::move(comp)));
  }
  EXPECT_EQ(out.str(),
            "here: 2 worker: 5"
            "\n  destroying Probe"
            "\n  destroying Reference Counted Instance");
  EXPECT_EQ(LocalProbe::destructions, 1);
}

TEST_F(HandOver, LetsTheNextThreadToChangeTheCountHaveItAndHandItBack) {
  Worker worker;
  CompPtr<ProbeIComp> comp = MakeComp<LocalProbe>();
  for (int round = 0; round < 3; ++round) {
    worker.Push(HandOverComp(std::move(comp)), true);
    comp = worker.Back();
    std::cout << " here: " << comp->Execute(1, round);
  }
  comp.Reset();
  EXPECT_EQ(out.str(), " worker: 5 here: 1 worker: 5 here: 2 worker: 5 here: 3");
  EXPECT_EQ(LocalProbe::destructions, 1);
}

TEST_F(HandOver, LeavesItToTheThreadThatHandedItOverIfItChangesTheCountFirst) {
  CompPtr<ProbeIComp> comp = HandOverComp(MakeComp<LocalProbe>());
  const CompPtr<ProbeIComp> again = comp;  // this thread's again
  comp.Reset();
  EXPECT_EQ(LocalProbe::destructions, 0);
}

/// A component with two interfaces, handed over through the one that does
/// not start the object.
using FirstIComp = IComp<int, int, int>;
using SecondIComp = IComp<int, long, int>;

class Dual final : public LocalRefCount<FirstIComp, SecondIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  int Execute(long first, int second) override { return static_cast<int>(first) * second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Dual() override = default;
};

TEST_F(HandOver, TakesAHandleOrARawPointerToAnyInterfaceOrToTheComponent) {
  const auto goesToAnotherThread = [](auto comp) {
    onAnotherThread([comp = std::move(comp)]() mutable {
      if constexpr (std::is_pointer_v<decltype(comp)>) {
        comp->Release();
      } else {
        comp.Reset();
      }
    });
  };
  CompPtr<SecondIComp> second = MakeComp<Dual>();
  const SecondIComp* const held = second.Get();
  CompPtr<SecondIComp> handed = HandOverComp(std::move(second));
  EXPECT_EQ(handed.Get(), held);
  EXPECT_EQ(handed->Execute(6L, 7), 42);
  goesToAnotherThread(std::move(handed));

  goesToAnotherThread(HandOverComp(MakeComp<LocalProbe>()));
  goesToAnotherThread(HandOverComp(CompPtr<ProbeIComp>(MakeComp<LocalProbe>())));
  ProbeIComp* const raw = CreateComp<LocalProbe>();
  EXPECT_EQ(HandOverComp(raw), raw);
  goesToAnotherThread(raw);
  EXPECT_EQ(LocalProbe::destructions, 3);
}

TEST_F(HandOver, LeavesAComponentOnAnAtomicCountAndAnEmptyHandleAsTheyAre) {
  const CompPtr<ProbeIComp> atomic = MakeComp<Probe>();
  const CompPtr<ProbeIComp> handed = HandOverComp(CompPtr<ProbeIComp>(atomic));
  EXPECT_EQ(handed, atomic);
  EXPECT_FALSE(HandOverComp(CompPtr<ProbeIComp>()));
  EXPECT_EQ(HandOverComp(static_cast<ProbeIComp*>(nullptr)), nullptr);
}

}  // namespace
