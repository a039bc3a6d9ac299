// What a tracking build does when it cannot record. Each scenario runs in a
// child process once for every allocation it makes, with that one failing,
// and must behave as it would untracked: no deadlock, no exception out of
// the model's functions that the untracked build would not throw, no
// component leaked, no fault alleged. Where the allocation that failed was
// the tracking library's, tracking is off for the rest of the run: it says
// so once, and its report says there is none instead of listing leaks that
// may not be.
//
// The allocation functions of the whole process are replaced here, so that
// the tracking library's allocations fail as the program's do.

#include <dlfcn.h>
#include <execinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ReportText.hpp"
#include "TearOff.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CompSlot.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"
#include "component/IWeakComp.hpp"
#include "component/LocalRefCount.hpp"
#include "component/WeakCompPtr.hpp"
#include "component/WeakRefCount.hpp"
#include "tracking/Tracking.hpp"

namespace {

// ---- Allocation that fails when asked ----

// Allocations until the one that fails, while armed; 0 when disarmed.
std::atomic<long> countdown{0};  // NOLINT(*-avoid-non-const-global-variables)
// Whether the allocation that failed was made inside the tracking library,
// and whether one failed at all.
std::atomic<bool> failedInTracking{false};  // NOLINT(*-avoid-non-const-global-variables)
std::atomic<bool> failed{false};            // NOLINT(*-avoid-non-const-global-variables)

bool calledFromTheTrackingLibrary() {
  std::array<void*, 64> frames{};
  const int depth = backtrace(frames.data(), static_cast<int>(frames.size()));
  return std::any_of(frames.begin(), frames.begin() + depth, [](void* frame) {
    Dl_info info{};
    return dladdr(frame, &info) != 0 && info.dli_fname != nullptr &&
           std::strstr(info.dli_fname, "librefcount_tracking") != nullptr;
  });
}

/// Whether this allocation is the one that fails.
bool failsNow() {
  long left = countdown.load();
  while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
  }
  if (left != 1) {
    return false;
  }
  failedInTracking = calledFromTheTrackingLibrary();
  failed = true;
  return true;
}

void* allocate(std::size_t size, std::size_t alignment) {
  if (failsNow()) {
    return nullptr;
  }
  size = size == 0 ? 1 : size;
  if (alignment <= alignof(std::max_align_t)) {
    return std::malloc(size);  // NOLINT(*-no-malloc, *-owning-memory)
  }
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  void* const memory = allocate(size, alignment);
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  return memory;
}

}  // namespace

// NOLINTBEGIN(*-no-malloc, *-owning-memory): the process's allocation functions
void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t& /*nothrow*/) noexcept {
  return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*nothrow*/) noexcept {
  return allocate(size, 0);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t /*alignment*/) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t /*alignment*/) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t /*size*/,
                       std::align_val_t /*alignment*/) noexcept {
  std::free(memory);
}
// NOLINTEND(*-no-malloc, *-owning-memory)

namespace {

// ---- Components that count themselves ----

std::atomic<int> alive{0};  // NOLINT(*-avoid-non-const-global-variables)

/// A member that counts the components alive, also where a constructor
/// throws after it.
struct Alive {
  Alive() noexcept { ++alive; }
  ~Alive() { --alive; }
  Alive(const Alive&) = delete;
  Alive& operator=(const Alive&) = delete;
};

template <template <typename, typename...> class Count, typename I>
class Counted final : public Count<I> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { this->verbose = on; }

 private:
  ~Counted() override = default;

  Alive alive_;
};

using Plain = Counted<AbstractRefCount, IComp<int, int, int>>;
using Contended = Counted<ContendedRefCount, IComp<int, int, int>>;
using Weak = Counted<WeakRefCount, IWeakComp<int, int, int>>;
using Local = Counted<LocalRefCount, IComp<int, int, int>>;

/// Registers itself from its constructor, and throws after that when asked.
class Registering final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  explicit Registering(bool fail) {
    Registry().push_back(CompPtr<Registering>::Retain(this));
    if (fail) {
      Registry().pop_back();
      throw std::runtime_error("cannot be made");
    }
  }

  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

  static std::vector<CompPtr<Registering>>& Registry() {
    static std::vector<CompPtr<Registering>> registry;
    return registry;
  }

 private:
  ~Registering() override = default;

  Alive alive_;
};

/// A document that hands out its printer, a tear-off.
class Document final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

  /// The printer, with a reference to the document.
  IPrinter* Printer() { return printer_.AddRef(); }

 private:
  ~Document() override = default;

  DocumentPrinter printer_{*this};
  Alive alive_;
};

// ---- The scenarios ----

struct Scenario {
  const char* name;
  std::function<void()> run;
  bool reportsMayThrow = false;  // Snapshot and Report allocate what they return
};

template <typename C>
void handles() {
  CompPtr<C> made = MakeComp<C>();
  CompPtr<C> copy = made;  // NOLINT(performance-unnecessary-copy-initialization)
  CompPtr<C> other = MakeComp<C>();
  other = copy;
  CompPtr<C> moved = std::move(made);
  moved.Swap(other);
  moved.Swap(moved);
  C* const raw = moved.Detach();
  moved = CompPtr<C>::Adopt(raw);
  copy.Reset();
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all{
      {"a creation given up by hand",
       [] {
         IComp<int, int, int>* const comp = CreateComp<Plain>();
         comp->AddRef();
         comp->Release();
         comp->Release();
       }},
      {"handles of a plain component", handles<Plain>},
      {"handles of a contended component", handles<Contended>},
      {"handles of a weak-capable component", handles<Weak>},
      {"handles of a component for one thread", handles<Local>},
      {"weak handles locked",
       [] {
         CompPtr<Weak> strong = MakeComp<Weak>();
         const WeakCompPtr<Weak> weak = strong;
         CompPtr<Weak> locked = weak.Lock();
         strong.Reset();
         locked = weak.Lock();
         locked.Reset();
         static_cast<void>(weak.Lock());
       }},
      {"a constructor that registers its component",
       [] {
         const CompPtr<Registering> made = MakeComp<Registering>(false);
         Registering::Registry().clear();
       }},
      {"a constructor that registers its component and throws",
       [] {
         try {
           static_cast<void>(MakeComp<Registering>(true));
         } catch (const std::runtime_error&) {  // the component's own
         }
       }},
      {"a thread's first count",
       [] {
         const CompPtr<Plain> made = MakeComp<Plain>();
         std::thread([&made] {
           const CompPtr<Plain> copy = made;  // NOLINT(performance-unnecessary-copy-initialization)
         }).join();
       }},
      {"a tear-off's handles and a slot that holds one",
       [] {
         const CompPtr<Document> document = MakeComp<Document>();
         CompPtr<IPrinter> printer = CompPtr<IPrinter>::Adopt(document->Printer());
         CompPtr<IPrinter> copy = printer;
         CompSlot<IPrinter> slot{copy};
         CompPtr<IPrinter> loaded = slot.Load();
         slot.Visit(
             [](IPrinter& visited) { static_cast<void>(CompPtr<IPrinter>::Retain(&visited)); });
         loaded.Swap(copy);
         slot.Store(nullptr);
       }},
      // Without stacks, which a report symbolises in hundreds of
      // allocations more, each as any other.
      {"a snapshot and a report",
       [] {
         refcount::tracking::CaptureStacks(false);
         const CompPtr<Plain> made = MakeComp<Plain>();
         static_cast<void>(refcount::tracking::Snapshot());
         std::FILE* const scratch = std::tmpfile();
         refcount::tracking::Report(scratch);
         std::fclose(scratch);
       },
       true},
  };
  return all;
}

// What the child's exit status says.
constexpr int passed = 0;
constexpr int noSuchAllocation = 10;
constexpr int escaped = 11;
constexpr int leaked = 12;
constexpr int deadlocked = 13;
constexpr int reportedAfterAll = 14;
constexpr int saidOtherwise = 15;

/// Standard error, kept in a file while it lives.
class StandardErrorKept {
 public:
  StandardErrorKept() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StandardErrorKept() { std::fclose(file_); }
  StandardErrorKept(const StandardErrorKept&) = delete;
  StandardErrorKept& operator=(const StandardErrorKept&) = delete;

  /// Gives standard error back, and returns what was written to it.
  std::string Release() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::rewind(file_);
    std::string text;
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) {
      text += static_cast<char>(c);
    }
    return text;
  }

 private:
  std::FILE* file_;
  int saved_;
};

/// Runs `scenario` with its `n`-th allocation failing, checks what followed,
/// and ends the process with what it found.
[[noreturn]] void runFailing(const Scenario& scenario, long n) {
  failed = false;
  failedInTracking = false;
  StandardErrorKept kept;
  countdown = n;
  bool threw = false;
  try {
    scenario.run();
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  countdown = 0;
  const std::string said = kept.Release();

  if (!failed) {
    std::_Exit(noSuchAllocation);
  }
  // The untracked build throws where an allocation of the program's own
  // fails, and nowhere else; Snapshot and Report may, as they allocate what
  // they return.
  if (threw && failedInTracking && !scenario.reportsMayThrow) {
    std::_Exit(escaped);
  }
  if (alive != 0) {
    std::_Exit(leaked);
  }
  // Counts change on another thread, as the table's mutex would block them.
  std::future<void> other = std::async(std::launch::async, [] {
    const CompPtr<Weak> made = MakeComp<Weak>();
    const CompPtr<Weak> copy = made;  // NOLINT(performance-unnecessary-copy-initialization)
    static_cast<void>(WeakCompPtr<Weak>(copy).Lock());
  });
  if (other.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::_Exit(deadlocked);
  }
  other.get();
  // What tracking could not record, it swallowed: it is off, says so once
  // and nothing else, and its report says there is none.
  const bool swallowed = failedInTracking && !threw;
  const bool saidOff = said.rfind("refcount: tracking ran out of memory", 0) == 0 &&
                       said.find('\n') == said.size() - 1;
  if (swallowed ? !saidOff : !said.empty()) {
    std::_Exit(saidOtherwise);
  }
  if (swallowed && reportText().rfind("refcount: no report", 0) != 0) {
    std::_Exit(reportedAfterAll);
  }
  std::exit(passed);  // and the exit report
}

/// Runs `scenario` in a child process with its `n`-th allocation failing,
/// and returns the child's status.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): EXPECT_EXIT's own branches
int statusWithAllocationFailing(const Scenario& scenario, long n) {
  // At exit, at most that there is no report.
  const char* const said = "^(refcount: no report[^\n]*\n)?$";
  int status = -1;
  EXPECT_EXIT(
      runFailing(scenario, n),
      [&status](int exit) {
        status = WIFEXITED(exit) ? WEXITSTATUS(exit) : -1;
        return status == passed || status == noSuchAllocation;
      },
      said)
      << scenario.name << ", allocation " << n << " failing: status " << status;
  return status;
}

class OutOfMemory : public testing::TestWithParam<std::size_t> {};

TEST_P(OutOfMemory, BehavesAsUntrackedWhereverAnAllocationFails) {
  GTEST_FLAG_SET(death_test_style, "fast");
  std::array<void*, 4> warm{};
  backtrace(warm.data(), static_cast<int>(warm.size()));  // loads what it needs, before any fails
  const Scenario& scenario = scenarios()[GetParam()];

  constexpr long most = 5000;
  long n = 1;
  while (n < most && statusWithAllocationFailing(scenario, n) == passed) {
    ++n;
  }
  EXPECT_GT(n, 2) << scenario.name << " allocates nothing";
  EXPECT_LT(n, most) << scenario.name;
}

/// "handles of a plain component": HandlesOfAPlainComponent.
std::string scenarioName(const testing::TestParamInfo<std::size_t>& info) {
  std::string name;
  bool wordStart = true;
  for (const char* c = scenarios()[info.param].name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)) != 0) {
      name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    }
    wordStart = *c == ' ';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Tracking, OutOfMemory, testing::Range<std::size_t>(0, scenarios().size()),
                         scenarioName);

}  // namespace
