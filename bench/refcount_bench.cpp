// What a reference costs, as a table a user can compare with the docs.
//
// Run without arguments, it measures every case below (medians of 9
// repetitions, interleaved, in about a minute), prints the table of
// docs/costs.md with the processor it ran on, the goals each figure is held
// to and whether this run met them, and draws the contended cases as a
// chart, cost against threads, with gnuplot where it is installed. Google
// Benchmark's own flags (`--benchmark_filter=...`) still work, and replace
// the defaults below.
//
//   refcount-bench [--chart=FILE.svg] [--benchmark_...]
//
// Every case works on one object that stays alive throughout; the contended
// rows run again on 2, 4 and 8 threads sharing it, and the time is per
// operation and thread.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AtomicSharedPtr.hpp"
#include "Medians.hpp"
#include "component/CompPtr.hpp"
#include "component/CompSlot.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/CountProtocol.hpp"
#include "component/CountsInFront.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"
#include "component/IWeakComp.hpp"
#include "component/WeakCompPtr.hpp"
#include "component/WeakRefCount.hpp"
#include "search/SearchComp.hpp"

namespace {

#if defined(__x86_64__)
static_assert(sizeof(SearchComp) == 16,
              "a component is a virtual-table pointer, the verbose flag and the count");
#endif

/// An object of a component's size, for std::shared_ptr to manage.
struct Payload {
  std::array<std::byte, sizeof(SearchComp)> bytes{};
};

/// boost::intrusive_ptr's object: the non-virtual peer, its thread-safe count
/// in a base, the rest of a component's size beside it.
struct BoostCounted : boost::intrusive_ref_counter<BoostCounted, boost::thread_safe_counter> {
  std::array<std::byte, sizeof(SearchComp) - sizeof(int)> bytes{};
};

/// The reference-counting mixin without its checks: the same layout and the
/// same virtual dispatch, so that the pair through it is the floor that
/// dispatch leaves, and the difference to the real pair is what the checks
/// cost.
template <typename I>
class UncheckedRefCount : public I {
 public:
  I* AddRef() override {
    ++refCount;
    return this;
  }
  void Release() override {
    if (--refCount == 0) {
      delete this;
    }
  }

 protected:
  bool verbose = false;

 private:
  std::atomic<std::int32_t> refCount{1};
};

// Each kind of count gets an interface of its own, so that each interface
// has one implementation in the program, as SearchIComp has: the optimiser
// then treats every kind alike (g++ inlines the one implementation behind a
// check of the virtual-table slot).
using FloorIComp = IComp<int, int, int>;
using ContendedIComp = IComp<long, int, int>;
using WeakIComp = IWeakComp<int, int, long>;

/// The call signature of an interface.
template <typename I>
struct Signature;
template <typename R, typename A1, typename A2, template <typename...> class I>
struct Signature<I<R, A1, A2>> {
  using Result = R;
  using First = A1;
  using Second = A2;
};

/// A component of `Count`'s kind on `I`, and nothing else.
template <template <typename, typename...> class Count, typename I>
class Bare final : public Count<I> {
 public:
  using Call = Signature<I>;

  typename Call::Result Execute(typename Call::First /*first*/,
                                typename Call::Second /*second*/) override {
    return {};
  }
  void SetVerbose(bool on) override { this->verbose = on; }

 private:
  ~Bare() override = default;
};

template <typename I>
using Unchecked = UncheckedRefCount<I>;

// A component with two interfaces, each with this one implementation.
using FirstIComp = IComp<int, int, short>;
using SecondIComp = IComp<int, short, int>;
using WeakFirstIComp = IWeakComp<long, int, short>;
using WeakSecondIComp = IWeakComp<long, short, int>;

/// Two interfaces on one AbstractRefCount; its second interface's AddRef and
/// Release move `this` to the count first.
class Dual final : public AbstractRefCount<FirstIComp, SecondIComp> {
 public:
  int Execute(int /*first*/, short /*second*/) override { return 1; }
  int Execute(short /*first*/, int /*second*/) override { return 2; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Dual() override = default;
};

/// The CPUs the process may run on, in order, read before any thread is
/// pinned.
std::vector<int>& allowedCpus() {
  static std::vector<int> cpus;
  return cpus;
}

/// Pins the thread of `state` to its own CPU, the n-th of those allowed for
/// thread n, so that every case puts its threads on the same cores. Left to
/// the scheduler, two threads may share a core's cache in one case and sit on
/// two core complexes in the next, which on some processors makes a twofold
/// difference that has nothing to do with the code.
void pinTo(int thread) {
  const std::vector<int>& cpus = allowedCpus();
  if (cpus.empty()) {
    return;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpus[static_cast<std::size_t>(thread) % cpus.size()], &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}
void pinThread(const benchmark::State& state) { pinTo(state.thread_index()); }

template <typename Interface>
void pairThroughTheInterface(benchmark::State& state, Interface* comp) {
  pinThread(state);
  // Opaque from here on: the optimiser cannot know the object's class, so the
  // calls stay virtual, as in any client.
  benchmark::DoNotOptimize(comp);
  for (auto _ : state) {
    comp->AddRef();
    comp->Release();
  }
}

void pairOnABareAtomic(benchmark::State& state, std::atomic<std::int32_t>* count) {
  pinThread(state);
  for (auto _ : state) {
    ++*count;
    if (--*count == 0) {
      benchmark::DoNotOptimize(count);
    }
  }
}

/// Copies the handle `shared` points to and destroys the copy: one reference
/// taken and given up, by a smart pointer of any kind.
template <typename Handle>
void copyOfAHandle(benchmark::State& state, const Handle* shared) {
  pinThread(state);
  for (auto _ : state) {
    Handle copy = *shared;
    benchmark::DoNotOptimize(copy);
  }
}

/// Locks a weak handle of any kind and destroys what it gave.
template <typename Weak>
void lockOfAWeakHandle(benchmark::State& state, const Weak* weak) {
  pinThread(state);
  for (auto _ : state) {
    auto locked = weak->lock();
    benchmark::DoNotOptimize(locked);
  }
}

/// std::weak_ptr's spelling, for WeakCompPtr.
template <typename I>
struct Lockable {
  WeakCompPtr<I> weak;
  [[nodiscard]] CompPtr<I> lock() const { return weak.Lock(); }
};

/// Two weak-capable interfaces on one WeakRefCount, for a weak handle to the
/// second.
class WeakDual final : public WeakRefCount<WeakFirstIComp, WeakSecondIComp> {
 public:
  long Execute(int /*first*/, short /*second*/) override { return 1; }
  long Execute(short /*first*/, int /*second*/) override { return 2; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~WeakDual() override = default;
};

/// Asks a handle for the second interface and gives the answer up: a
/// run-time cast and a pair.
void queryOfTheSecondInterface(benchmark::State& state, const CompPtr<FirstIComp>* first) {
  pinThread(state);
  for (auto _ : state) {
    CompPtr<SecondIComp> second = first->Query<SecondIComp>();
    benchmark::DoNotOptimize(second);
  }
}

/// The run-time cast alone, which a Query makes.
void dynamicCastToTheSecondInterface(benchmark::State& state, FirstIComp* first) {
  pinThread(state);
  benchmark::DoNotOptimize(first);
  for (auto _ : state) {
    auto* second = dynamic_cast<SecondIComp*>(first);
    benchmark::DoNotOptimize(second);
  }
}

/// Moves a handle of the thread's own out and back: ownership changes hands,
/// the count is never touched.
void moveOfACompPtr(benchmark::State& state, const CompPtr<SearchIComp>* shared) {
  pinThread(state);
  CompPtr<SearchIComp> mine = *shared;
  for (auto _ : state) {
    CompPtr<SearchIComp> out = std::move(mine);
    benchmark::DoNotOptimize(out);
    mine = std::move(out);
    benchmark::DoNotOptimize(mine);
  }
}

template <typename Comp>
void createAndRelease(benchmark::State& state) {
  pinThread(state);
  for (auto _ : state) {
    auto* comp = CreateComp<Comp>();
    benchmark::DoNotOptimize(comp);
    comp->Release();
  }
}

/// The decrement of a last Release alone: the count's own Release on a count
/// of 1, which a plain store sets back to 1 after each.
void lastDecrement(benchmark::State& state) {
  pinThread(state);
  std::atomic<std::int32_t> count{1};
  for (auto _ : state) {
    CountProtocol<std::atomic<std::int32_t>>::Release(
        count, [&count] { count.store(1, std::memory_order_relaxed); });
  }
}

void makeSharedAndReset(benchmark::State& state) {
  pinThread(state);
  for (auto _ : state) {
    std::shared_ptr<Payload> shared = std::make_shared<Payload>();
    benchmark::DoNotOptimize(shared);
    shared.reset();
    benchmark::ClobberMemory();
  }
}

// ---- A slot that threads share, and its peers ----

using SlotIComp = IComp<short, int, int>;
/// What a slot holds here: a component that many threads reference, as a
/// configuration is, so on a count of its own line.
using SlotComp = Bare<ContendedRefCount, SlotIComp>;

/// Two components for a writer to swap between, each kept alive by the
/// shared object throughout, so that no case measures a destruction.
template <typename Handle>
struct Alternating {
  Handle first;
  Handle second;
  bool flip = false;  // the writer's alone

  const Handle& Next() {
    flip = !flip;
    return flip ? second : first;
  }
};

/// A CompSlot read by Load.
struct SlotLoad {
  Alternating<CompPtr<SlotIComp>> comps{MakeComp<SlotComp>(), MakeComp<SlotComp>()};
  CompSlot<SlotIComp> slot{comps.first};

  void Read() const {
    CompPtr<SlotIComp> loaded = slot.Load();
    benchmark::DoNotOptimize(loaded);
  }
  void Write() { slot.Store(comps.Next()); }
};

/// The same slot read by Visit.
struct SlotVisit : SlotLoad {
  void Read() const {
    slot.Visit([](SlotIComp& comp) {
      SlotIComp* const visited = &comp;
      benchmark::DoNotOptimize(visited);
    });
  }
};

/// std::atomic<std::shared_ptr>, libstdc++'s a lock bit in the pointer.
struct AtomicSharedPtrLoad {
  Alternating<std::shared_ptr<const void>> payloads{std::make_shared<Payload>(),
                                                    std::make_shared<Payload>()};
  AtomicSharedPtr atomic;

  AtomicSharedPtrLoad() { atomic.Store(payloads.first); }
  void Read() const {
    std::shared_ptr<const void> loaded = atomic.Load();
    benchmark::DoNotOptimize(loaded);
  }
  void Write() { atomic.Store(payloads.Next()); }
};

/// C++11's std::atomic_load and std::atomic_store of a std::shared_ptr,
/// which lock one of a table of global mutexes by the pointer's address.
struct AtomicLoadOfASharedPtr {
  Alternating<std::shared_ptr<Payload>> payloads{std::make_shared<Payload>(),
                                                 std::make_shared<Payload>()};
  std::shared_ptr<Payload> current = payloads.first;

  void Read() const {
    std::shared_ptr<Payload> loaded = std::atomic_load(&current);
    benchmark::DoNotOptimize(loaded);
  }
  void Write() { std::atomic_store(&current, payloads.Next()); }
};

/// A CompPtr behind a mutex: the reference is taken under the lock, and
/// given up after it.
struct MutexGuardedCompPtr {
  Alternating<CompPtr<SlotIComp>> comps{MakeComp<SlotComp>(), MakeComp<SlotComp>()};
  mutable std::mutex mutex;
  CompPtr<SlotIComp> current = comps.first;

  void Read() const {
    CompPtr<SlotIComp> loaded;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      loaded = current;
    }
    benchmark::DoNotOptimize(loaded);
  }
  void Write() {
    CompPtr<SlotIComp> old = comps.Next();
    const std::lock_guard<std::mutex> lock(mutex);
    current.Swap(old);
  }
};

/// How often a writer replaces what the readers read.
enum class Pace { none, everyMicrosecond, tightLoop };

/// A thread that writes `shared` at `pace` until it is destroyed, pinned to
/// the CPU after the readers'.
template <typename Shared>
class BackgroundWriter {
 public:
  BackgroundWriter(Shared& shared, Pace pace, int cpu)
      : thread_([this, &shared, pace, cpu] {
          pinTo(cpu);
          auto next = std::chrono::steady_clock::now();
          while (!stop_.load(std::memory_order_relaxed)) {
            shared.Write();
            if (pace == Pace::everyMicrosecond) {
              next += std::chrono::microseconds(1);
              while (std::chrono::steady_clock::now() < next) {
              }
            }
          }
        }) {}
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  BackgroundWriter(BackgroundWriter&&) = delete;
  BackgroundWriter& operator=(BackgroundWriter&&) = delete;
  ~BackgroundWriter() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last, so that it starts once `stop_` exists
};

/// Threads that read `shared` until they are destroyed, pinned to the CPUs
/// after the writer's.
template <typename Shared>
class BackgroundReaders {
 public:
  BackgroundReaders(const Shared& shared, int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, &shared, i] {
        pinTo(i + 1);
        while (!stop_.load(std::memory_order_relaxed)) {
          shared.Read();
        }
      });
    }
  }
  BackgroundReaders(const BackgroundReaders&) = delete;
  BackgroundReaders& operator=(const BackgroundReaders&) = delete;
  BackgroundReaders(BackgroundReaders&&) = delete;
  BackgroundReaders& operator=(BackgroundReaders&&) = delete;
  ~BackgroundReaders() {
    stop_ = true;
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

/// Reads `shared` on every thread of the case, while the first of them keeps
/// a writer going at `pace` on a CPU of its own.
template <typename Shared>
void readsBesideAWriter(benchmark::State& state, Shared* shared, Pace pace) {
  pinThread(state);
  std::optional<BackgroundWriter<Shared>> writer;
  if (pace != Pace::none && state.thread_index() == 0) {
    writer.emplace(*shared, pace, state.threads());
  }
  for (auto _ : state) {
    shared->Read();
  }
}

/// Writes `shared` while `readers` threads read it.
template <typename Shared>
void writesBesideReaders(benchmark::State& state, Shared* shared, int readers) {
  pinThread(state);
  const BackgroundReaders<Shared> background(*shared, readers);
  for (auto _ : state) {
    shared->Write();
  }
}

// ---- The table ----

constexpr std::array<int, 4> threadCounts{1, 2, 4, 8};

/// One row: its label in the table, its benchmark's name, and whether it
/// runs on threads.
struct Row {
  const char* label;
  const char* name;
  bool contended;
};

constexpr std::array rows{
    Row{"bare atomic floor", "floor/atomic", true},
    Row{"dispatched floor: virtual calls, unchecked", "floor/dispatched", true},
    Row{"`boost::intrusive_ptr` copy", "peer/intrusive_ptr_copy", true},
    Row{"`std::shared_ptr` copy", "peer/shared_ptr_copy", true},
    Row{"`AddRef` + `Release` through `SearchIComp*`", "AbstractRefCount/pair", true},
    Row{"`CompPtr` copy", "AbstractRefCount/CompPtr_copy", true},
    Row{"`ContendedRefCount`: `AddRef` + `Release`", "ContendedRefCount/pair", true},
    Row{"`ContendedRefCount`: `CompPtr` copy", "ContendedRefCount/CompPtr_copy", true},
    Row{"`WeakRefCount`: `AddRef` + `Release`", "WeakRefCount/pair", true},
    Row{"`AddRef` + `Release` through a second interface", "SeveralInterfaces/pair_second", false},
    Row{"`Query` for the second interface, and its release", "SeveralInterfaces/Query", false},
    Row{"`dynamic_cast` to the second interface", "peer/dynamic_cast", false},
    Row{"`WeakCompPtr` copy", "WeakRefCount/WeakCompPtr_copy", false},
    Row{"`WeakCompPtr::Lock()`, object alive", "WeakRefCount/Lock", false},
    Row{"`std::weak_ptr::lock()`, object alive", "peer/weak_ptr_lock", false},
    Row{"`WeakCompPtr::Lock()`, object gone", "WeakRefCount/Lock_expired", false},
    Row{"`WeakCompPtr::Lock()` of a second interface", "SeveralInterfaces/Lock_second", false},
    Row{"`CompPtr` moved out and back", "AbstractRefCount/CompPtr_move", false},
    Row{"`CreateComp<SearchComp>()` + `Release()`", "AbstractRefCount/create", false},
    Row{"`std::make_shared` + `reset()`", "peer/make_shared", false},
    Row{"the last `Release`'s decrement alone", "AbstractRefCount/last_decrement", false},
    Row{"`CreateComp` + `Release()`, weak-capable", "WeakRefCount/create", false},
    Row{"`CreateComp` + `Release()`, contended", "ContendedRefCount/create", false},
};

std::string nanoseconds(double ns) {
  if (ns < 0) {
    return "";
  }
  std::ostringstream out;
  out << std::fixed << std::setprecision(1) << ns << " ns";
  return out.str();
}

void printTable(const MedianCollector& medians) {
  std::cout << "| case | 1 thread | 2 threads | 4 threads | 8 threads |\n"
               "|---|---|---|---|---|\n";
  for (const Row& row : rows) {
    std::cout << "| " << row.label;
    for (const int threads : threadCounts) {
      std::cout << " | "
                << (threads == 1 || row.contended ? nanoseconds(medians.Of(row.name, threads))
                                                  : "");
    }
    std::cout << " |\n";
  }
}

/// A figure held to a goal: `measured`, less `less` where it is named, at
/// most `limit` times `share` of `reference`.
struct Goal {
  const char* what = nullptr;
  const char* measured = nullptr;
  const char* reference = nullptr;
  double limit = 0;
  bool contended = false;  // on 2, 4 and 8 threads, else uncontended only
  const char* less = nullptr;
  double share = 1.0;
};

const std::array goals{
    Goal{"`AddRef` + `Release` at the atomic floor", "AbstractRefCount/pair", "floor/atomic", 1.05,
         false},
    Goal{"`ContendedRefCount` pair at the atomic floor", "ContendedRefCount/pair", "floor/atomic",
         1.10, true},
    Goal{"`ContendedRefCount` pair at the atomic floor, uncontended", "ContendedRefCount/pair",
         "floor/atomic", 1.05, false},
    Goal{"`ContendedRefCount` handle copy at `boost::intrusive_ptr`'s",
         "ContendedRefCount/CompPtr_copy", "peer/intrusive_ptr_copy", 1.05, true},
    Goal{"creation and destruction, less the last decrement, at `std::make_shared`'s",
         "AbstractRefCount/create", "peer/make_shared", 1.05, false,
         "AbstractRefCount/last_decrement"},
    Goal{"the last `Release`'s decrement at half the atomic floor",
         "AbstractRefCount/last_decrement", "floor/atomic", 1.05, false, nullptr, 0.5},
    Goal{"`WeakRefCount` pair at the atomic floor", "WeakRefCount/pair", "floor/atomic", 1.05,
         false},
    Goal{"`Lock()` below `std::weak_ptr::lock()`", "WeakRefCount/Lock", "peer/weak_ptr_lock", 0.90,
         false},
    Goal{"weak handle copy at a strong pair's", "WeakRefCount/WeakCompPtr_copy",
         "AbstractRefCount/pair", 1.05, false},
    Goal{"pair through a second interface at the atomic floor", "SeveralInterfaces/pair_second",
         "floor/atomic", 1.05, false},
};

void printGoals(const MedianCollector& medians) {
  std::cout << "\n| goal | at most | 1 thread | 2 threads | 4 threads | 8 threads |\n"
               "|---|---|---|---|---|---|\n";
  for (const Goal& goal : goals) {
    std::cout << "| " << goal.what << " | " << std::fixed << std::setprecision(2) << goal.limit
              << "x";
    std::cout.unsetf(std::ios::fixed);
    for (const int threads : threadCounts) {
      std::cout << " | ";
      if ((threads == 1) == goal.contended) {
        continue;
      }
      const double measured = medians.Of(goal.measured, threads);
      const double less = goal.less == nullptr ? 0 : medians.Of(goal.less, threads);
      const double reference = medians.Of(goal.reference, threads) * goal.share;
      if (measured < 0 || less < 0 || reference <= 0) {
        continue;
      }
      const double ratio = (measured - less) / reference;
      std::cout << std::fixed << std::setprecision(2) << ratio << "x "
                << (ratio <= goal.limit ? "met" : "**missed**");
      std::cout.unsetf(std::ios::fixed);
    }
    std::cout << " |\n";
  }
}

// ---- The slot's table ----

/// A kind of shared component that readers read and a writer replaces.
struct SlotKind {
  const char* label;
  const char* name;
  const char* writeLabel;  // null where the kind shares another's writer
};

const std::array slotKinds{
    SlotKind{"`CompSlot::Load()`", "slot/Load", "`CompSlot::Store()`"},
    SlotKind{"`CompSlot::Visit()`", "slot/Visit", nullptr},
    SlotKind{"`std::atomic<std::shared_ptr>::load()`", "slot/peer_atomic_shared_ptr",
             "`std::atomic<std::shared_ptr>::store()`"},
    SlotKind{"`std::atomic_load` of a `std::shared_ptr`", "slot/peer_atomic_load",
             "`std::atomic_store` of a `std::shared_ptr`"},
    SlotKind{"mutex-guarded `CompPtr` copy", "slot/peer_mutex", "mutex-guarded `CompPtr` swap"},
};

/// A writer's pace, as the slot's rows name it.
struct SlotPace {
  Pace pace;
  const char* label;
  const char* suffix;
};

const std::array slotPaces{
    SlotPace{Pace::none, "", ""},
    SlotPace{Pace::everyMicrosecond, ", a writer every µs", "_writer_every_us"},
    SlotPace{Pace::tightLoop, ", a writer in a tight loop", "_writer_tight"},
};

constexpr const char* slotFloor = "slot/floor";
constexpr std::array<int, 2> writerReaders{1, 7};

std::string slotName(const SlotKind& kind, const SlotPace& pace) {
  return std::string(kind.name) + pace.suffix;
}
std::string writerName(const SlotKind& kind, int readers) {
  return std::string(kind.name) + "_write_beside_" + std::to_string(readers);
}

/// Registers the rows of `kind`, read from `shared`, and its writer's.
template <typename Shared>
void registerSlotKind(const SlotKind& kind, Shared* shared) {
  for (const SlotPace& pace : slotPaces) {
    benchmark::internal::Benchmark* const b = benchmark::RegisterBenchmark(
        slotName(kind, pace).c_str(), readsBesideAWriter<Shared>, shared, pace.pace);
    for (const int threads : threadCounts) {
      b->Threads(threads);
    }
    b->UseRealTime();
  }
  if (kind.writeLabel != nullptr) {
    for (const int readers : writerReaders) {
      benchmark::RegisterBenchmark(writerName(kind, readers).c_str(), writesBesideReaders<Shared>,
                                   shared, readers)
          ->UseRealTime();
    }
  }
}

/// The time each of `readers` readers takes per read: Google Benchmark's
/// figure for a case on threads is the wall time per operation of them all
/// together, and a reader waits that long `readers` times over. -1 where the
/// case did not run.
double perReader(const MedianCollector& medians, const std::string& name, int readers) {
  const double ns = medians.Of(name, readers);
  return ns < 0 ? ns : ns * readers;
}

void printSlotTable(const MedianCollector& medians) {
  std::cout << "\n| case, per reader | 1 reader | 2 readers | 4 readers | 8 readers |\n"
               "|---|---|---|---|---|\n"
            << "| floor: `AddRef` + `Release` on the slot's component";
  for (const int threads : threadCounts) {
    std::cout << " | " << nanoseconds(perReader(medians, slotFloor, threads));
  }
  std::cout << " |\n";
  for (const SlotKind& kind : slotKinds) {
    for (const SlotPace& pace : slotPaces) {
      std::cout << "| " << kind.label << pace.label;
      for (const int threads : threadCounts) {
        std::cout << " | " << nanoseconds(perReader(medians, slotName(kind, pace), threads));
      }
      std::cout << " |\n";
    }
  }
  std::cout << "\n| writer, per swap | beside 1 reader | beside 7 readers |\n|---|---|---|\n";
  for (const SlotKind& kind : slotKinds) {
    if (kind.writeLabel == nullptr) {
      continue;
    }
    std::cout << "| " << kind.writeLabel;
    for (const int readers : writerReaders) {
      std::cout << " | " << nanoseconds(medians.Of(writerName(kind, readers), 1));
    }
    std::cout << " |\n";
  }
}

/// A slot's figure held to a goal on some reader counts: at most `limit`
/// times `reference` on as many readers, or on one where `oneReader` says
/// so, or at most `limit` nanoseconds where there is no reference.
struct SlotGoal {
  const char* what;
  std::string measured;
  std::string reference;  // empty for a limit in nanoseconds
  double limit;
  std::array<bool, 4> readers;  // on 1, 2, 4 and 8
  bool oneReader = false;
};

const std::array<SlotGoal, 6>& slotGoals() {
  constexpr std::array<bool, 4> few{true, true, false, false};
  constexpr std::array<bool, 4> many{false, false, true, true};
  constexpr std::array<bool, 4> all{true, true, true, true};
  const SlotKind& load = slotKinds[0];
  const SlotKind& visit = slotKinds[1];
  static const std::array slotGoalList{
      SlotGoal{"`Load` at the floor, 1-2 readers", load.name, slotFloor, 2.0, few},
      SlotGoal{"`Load` at the floor, 4-8 readers", load.name, slotFloor, 1.5, many},
      SlotGoal{"`Load` against `std::atomic<std::shared_ptr>::load()`", load.name,
               slotKinds[2].name, 0.1, many},
      SlotGoal{"`Load` against the mutex, a writer every µs", slotName(load, slotPaces[1]),
               slotName(slotKinds[4], slotPaces[1]), 1.0, all},
      SlotGoal{"`Visit` at the one-thread floor", visit.name, slotFloor, 1.2, all, true},
      SlotGoal{"`Visit`, a writer every µs", slotName(visit, slotPaces[1]), "", 100, all},
  };
  return slotGoalList;
}

/// The cell of `goal` on `readers` readers: the figure and whether it met
/// the goal, or nothing where the goal does not hold there or a case did not
/// run.
std::string slotGoalCell(const MedianCollector& medians, const SlotGoal& goal, int readers,
                         bool held) {
  const bool absolute = goal.reference.empty();
  const double measured = perReader(medians, goal.measured, readers);
  const double reference =
      absolute ? 1.0 : perReader(medians, goal.reference, goal.oneReader ? 1 : readers);
  if (!held || measured < 0 || reference <= 0) {
    return "";
  }
  const double figure = measured / reference;
  std::ostringstream cell;
  cell << std::fixed << std::setprecision(absolute ? 1 : 2) << figure << (absolute ? " ns " : "x ")
       << (figure <= goal.limit ? "met" : "**missed**");
  return cell.str();
}

void printSlotGoals(const MedianCollector& medians) {
  std::cout << "\n| goal | at most | 1 reader | 2 readers | 4 readers | 8 readers |\n"
               "|---|---|---|---|---|---|\n";
  for (const SlotGoal& goal : slotGoals()) {
    const bool absolute = goal.reference.empty();
    std::cout << "| " << goal.what << " | " << std::fixed << std::setprecision(absolute ? 0 : 2)
              << goal.limit << (absolute ? " ns" : "x");
    std::cout.unsetf(std::ios::fixed);
    for (std::size_t i = 0; i < threadCounts.size(); ++i) {
      std::cout << " | " << slotGoalCell(medians, goal, threadCounts.at(i), goal.readers.at(i));
    }
    std::cout << " |\n";
  }
}

/// What the allocators below have handed out, in bytes.
std::size_t& allocatedBytes() {
  static std::size_t bytes = 0;
  return bytes;
}

/// std::allocator, counting. Stateless like std::allocator, so that the
/// control block std::allocate_shared builds with it is as large as
/// std::make_shared's.
template <typename T>
struct CountingAllocator {
  using value_type = T;

  CountingAllocator() = default;
  template <typename U>
  explicit CountingAllocator(const CountingAllocator<U>& /*other*/) {}

  T* allocate(std::size_t n) {
    allocatedBytes() += n * sizeof(T);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }

  template <typename U>
  bool operator==(const CountingAllocator<U>& /*other*/) const {
    return true;
  }
  template <typename U>
  bool operator!=(const CountingAllocator<U>& /*other*/) const {
    return false;
  }
};

/// The one heap block of a std::make_shared<Payload>: object and control block.
std::size_t makeSharedBytes() {
  const std::size_t before = allocatedBytes();
  std::allocate_shared<Payload>(CountingAllocator<Payload>());
  return allocatedBytes() - before;
}

/// What the heap sets aside for a block of `size` bytes aligned to
/// `alignment`: the chunk the allocation really takes, less its header.
std::size_t usableFor(std::size_t size, std::size_t alignment = 0) {
  // Through operator new, as CreateComp allocates: an aligned one asks the C
  // heap for a size rounded up to the alignment, which is what it then takes.
  if (alignment == 0) {
    void* const block = ::operator new(size);
    const std::size_t usable = malloc_usable_size(block);
    ::operator delete(block);
    return usable;
  }
  void* const block = ::operator new (size, std::align_val_t{alignment});
  const std::size_t usable = malloc_usable_size(block);
  ::operator delete (block, std::align_val_t{alignment});
  return usable;
}

/// The heap block behind each kind of component, and behind std::make_shared.
void printMemory() {
  using Weak = Bare<WeakRefCount, WeakIComp>;
  using Contended = Bare<ContendedRefCount, ContendedIComp>;
  const std::size_t weak = sizeof(WeakCounts) + sizeof(Weak);
  const std::size_t contended = sizeof(ContendedCount) + sizeof(Contended);
  const std::size_t shared = makeSharedBytes();

  std::cout << "\n| object | size | allocation | usable in its heap chunk |\n|---|---|---|---|\n"
            << "| `SearchComp` | " << sizeof(SearchComp) << " B | " << sizeof(SearchComp) << " B | "
            << usableFor(sizeof(SearchComp)) << " B |\n"
            << "| weak-capable component | " << sizeof(Weak) << " B | " << weak << " B | "
            << usableFor(weak) << " B |\n"
            << "| component with two interfaces | " << sizeof(Dual) << " B | " << sizeof(Dual)
            << " B | " << usableFor(sizeof(Dual)) << " B |\n"
            << "| contended component | " << sizeof(Contended) << " B | " << contended
            << " B, aligned to 64 | " << usableFor(contended, alignof(ContendedCount)) << " B |\n"
            << "| `std::make_shared` of 16 bytes | " << sizeof(Payload) << " B | " << shared
            << " B with its control block | " << usableFor(shared) << " B |\n"
            << "| `CompSlot`, in place | " << sizeof(CompSlot<SlotIComp>) << " B, aligned to "
            << alignof(CompSlot<SlotIComp>) << " | | |\n";
}

/// Whether `program` is an executable on PATH.
bool onPath(const std::string& program) {
  const char* const path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "" : path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access(dir.append("/").append(program).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

/// The contended rows, each a series of the chart.
constexpr std::size_t contendedRows() {
  std::size_t count = 0;
  for (const Row& row : rows) {
    count += row.contended ? 1 : 0;
  }
  return count;
}

/// A colour for each series, told apart on a white background: gnuplot's own
/// cycle has eight, and would give the ninth series the first one's.
constexpr std::array<const char*, 10> seriesColours{
    "#000000", "#e41a1c", "#377eb8", "#4daf4a", "#984ea3",
    "#ff7f00", "#a65628", "#f781bf", "#17becf", "#808000",
};
static_assert(seriesColours.size() >= contendedRows(), "every series has a colour of its own");

/// Draws the contended rows that ran, cost against threads, into `chart` with
/// gnuplot; leaves `chart` as it was if none ran.
void drawChart(const MedianCollector& medians, const std::string& chart,
               const std::string& processor) {
  if (!onPath("gnuplot")) {
    std::cout << "\nNo chart: gnuplot is not installed (Debian: gnuplot-nox).\n";
    return;
  }
  // gnuplot's single-quoted strings escape a quote by doubling it.
  const auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
      out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
  };
  std::ostringstream script;
  script
      << "set terminal svg size 900,640 dynamic font 'sans,12' background rgb 'white'\n"
      << "set output " << quoted(chart) << "\n"
      << "set title " << quoted("What a reference costs under contention, on " + processor)
      << " noenhanced\n"
      << "set xlabel 'threads on one object'\nset ylabel 'ns per operation, its threads together'\n"
      << "set logscale x 2\nset xrange [0.9:9]\nset xtics (1, 2, 4, 8)\nset yrange [0:*]\n"
      << "set grid\nset key below maxrows 5 noenhanced\n";
  std::string plot = "plot";
  std::size_t series = 0;
  for (const Row& row : rows) {
    if (!row.contended) {
      continue;
    }
    const std::size_t colour = series++;
    std::string label = row.label;
    label.erase(std::remove(label.begin(), label.end(), '`'), label.end());
    if (medians.Of(row.name, 1) < 0) {
      continue;
    }
    const std::string block = "$row" + std::to_string(&row - rows.data());
    script << block << " << EOD\n";
    for (const int threads : threadCounts) {
      if (const double ns = medians.Of(row.name, threads); ns >= 0) {
        script << threads << " " << ns << "\n";
      }
    }
    script << "EOD\n";
    plot += std::string(plot == "plot" ? " " : ", ") + block + " with linespoints lc rgb '" +
            seriesColours.at(colour) + "' title " + quoted(label);
  }
  if (plot == "plot") {
    std::cout << "\nNo chart: no contended case ran, and " << chart << " is left as it was.\n";
    return;
  }
  script << plot << "\n";

  FILE* const gnuplot = popen("gnuplot", "w");
  if (gnuplot == nullptr) {
    std::cout << "\nNo chart: gnuplot did not start.\n";
    return;
  }
  std::fputs(script.str().c_str(), gnuplot);
  if (pclose(gnuplot) == 0) {
    std::cout << "\nChart: " << chart << "\n";
  } else {
    std::cout << "\nNo chart: gnuplot failed.\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The defaults of the table, unless the caller gives Google Benchmark's
  // flags of their own.
  std::string chart = std::string(argv[0]) + ".svg";
  std::vector<char*> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      // Google Benchmark prints its own flags after this, and ends the process.
      std::cout << "usage: refcount-bench [--chart=FILE.svg] [Google Benchmark's flags]\n"
                   "  --chart=FILE.svg  where to draw the chart of the contended cases (default: "
                << chart << ")\n\n";
    }
    if (arg.rfind("--chart=", 0) == 0) {
      chart = arg.substr(8);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (!InitializeWithDefaults(std::move(args),
                              {"--benchmark_repetitions=9", "--benchmark_min_time=0.1",
                               "--benchmark_enable_random_interleaving=true",
                               "--benchmark_report_aggregates_only=true"})) {
    return 1;
  }

  // libstdc++'s shared_ptr counts without atomics for as long as the process
  // has never started a thread. The counts compared here are the thread-safe
  // ones, so start a thread before any case runs, or the uncontended
  // shared_ptr figures would depend on whether a contended case ran first.
  std::thread([] {}).join();

  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        allowedCpus().push_back(cpu);
      }
    }
  }

  std::atomic<std::int32_t> atomicFloor{1};
  const CompPtr<FloorIComp> unchecked = MakeComp<Bare<Unchecked, FloorIComp>>();
  const boost::intrusive_ptr<BoostCounted> boosted(new BoostCounted);
  const std::shared_ptr<Payload> shared = std::make_shared<Payload>();
  const CompPtr<SearchIComp> search = MakeComp<SearchComp>();
  const CompPtr<ContendedIComp> contended = MakeComp<Bare<ContendedRefCount, ContendedIComp>>();
  const CompPtr<WeakIComp> weakCapable = MakeComp<Bare<WeakRefCount, WeakIComp>>();
  const WeakCompPtr<WeakIComp> weak = weakCapable;
  const CompPtr<WeakDual> weakDual = MakeComp<WeakDual>();
  const Lockable<WeakSecondIComp> weakSecond{weakDual};
  const CompPtr<Dual> dualComponent = MakeComp<Dual>();
  const CompPtr<FirstIComp> dual = dualComponent;
  const CompPtr<SecondIComp> dualSecond = dualComponent;
  const Lockable<WeakIComp> lockable{weakCapable};
  const std::weak_ptr<Payload> weakShared = shared;
  Lockable<WeakIComp> expired{MakeComp<Bare<WeakRefCount, WeakIComp>>()};

  const auto onThreads = [](benchmark::internal::Benchmark* b) {
    for (const int threads : threadCounts) {
      b->Threads(threads);
    }
    b->UseRealTime();
  };
  onThreads(benchmark::RegisterBenchmark("floor/atomic", pairOnABareAtomic, &atomicFloor));
  onThreads(benchmark::RegisterBenchmark("floor/dispatched", pairThroughTheInterface<FloorIComp>,
                                         unchecked.Get()));
  onThreads(benchmark::RegisterBenchmark(
      "peer/intrusive_ptr_copy", copyOfAHandle<boost::intrusive_ptr<BoostCounted>>, &boosted));
  onThreads(benchmark::RegisterBenchmark("peer/shared_ptr_copy",
                                         copyOfAHandle<std::shared_ptr<Payload>>, &shared));
  onThreads(benchmark::RegisterBenchmark("AbstractRefCount/pair",
                                         pairThroughTheInterface<SearchIComp>, search.Get()));
  onThreads(benchmark::RegisterBenchmark("AbstractRefCount/CompPtr_copy",
                                         copyOfAHandle<CompPtr<SearchIComp>>, &search));
  onThreads(benchmark::RegisterBenchmark("ContendedRefCount/pair",
                                         pairThroughTheInterface<ContendedIComp>, contended.Get()));
  onThreads(benchmark::RegisterBenchmark("ContendedRefCount/CompPtr_copy",
                                         copyOfAHandle<CompPtr<ContendedIComp>>, &contended));
  onThreads(benchmark::RegisterBenchmark("WeakRefCount/pair", pairThroughTheInterface<WeakIComp>,
                                         weakCapable.Get()));
  benchmark::RegisterBenchmark("SeveralInterfaces/pair_second",
                               pairThroughTheInterface<SecondIComp>, dualSecond.Get());
  benchmark::RegisterBenchmark("SeveralInterfaces/Query", queryOfTheSecondInterface, &dual);
  benchmark::RegisterBenchmark("SeveralInterfaces/Lock_second",
                               lockOfAWeakHandle<Lockable<WeakSecondIComp>>, &weakSecond);
  benchmark::RegisterBenchmark("peer/dynamic_cast", dynamicCastToTheSecondInterface, dual.Get());
  benchmark::RegisterBenchmark("WeakRefCount/WeakCompPtr_copy",
                               copyOfAHandle<WeakCompPtr<WeakIComp>>, &weak);
  benchmark::RegisterBenchmark("WeakRefCount/Lock", lockOfAWeakHandle<Lockable<WeakIComp>>,
                               &lockable);
  benchmark::RegisterBenchmark("peer/weak_ptr_lock", lockOfAWeakHandle<std::weak_ptr<Payload>>,
                               &weakShared);
  benchmark::RegisterBenchmark("WeakRefCount/Lock_expired", lockOfAWeakHandle<Lockable<WeakIComp>>,
                               &expired);
  benchmark::RegisterBenchmark("AbstractRefCount/CompPtr_move", moveOfACompPtr, &search);
  benchmark::RegisterBenchmark("AbstractRefCount/create", createAndRelease<SearchComp>);
  benchmark::RegisterBenchmark("peer/make_shared", makeSharedAndReset);
  benchmark::RegisterBenchmark("AbstractRefCount/last_decrement", lastDecrement);
  benchmark::RegisterBenchmark("WeakRefCount/create",
                               createAndRelease<Bare<WeakRefCount, WeakIComp>>);
  benchmark::RegisterBenchmark("ContendedRefCount/create",
                               createAndRelease<Bare<ContendedRefCount, ContendedIComp>>);

  SlotLoad slotLoad;
  SlotVisit slotVisit;
  AtomicSharedPtrLoad atomicSharedPtr;
  AtomicLoadOfASharedPtr atomicLoad;
  MutexGuardedCompPtr mutexGuarded;
  onThreads(benchmark::RegisterBenchmark(slotFloor, pairThroughTheInterface<SlotIComp>,
                                         slotLoad.comps.first.Get()));
  registerSlotKind(slotKinds[0], &slotLoad);
  registerSlotKind(slotKinds[1], &slotVisit);
  registerSlotKind(slotKinds[2], &atomicSharedPtr);
  registerSlotKind(slotKinds[3], &atomicLoad);
  registerSlotKind(slotKinds[4], &mutexGuarded);

  // A core that has been idle runs slower for a while: keep this one busy
  // for a moment before the first case, so that the first case is not the
  // one that pays for it.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
       std::chrono::steady_clock::now() < until;) {
  }

  const std::string processor = processorName();
  std::cout << "refcount-bench on " << processor << ", " << std::thread::hardware_concurrency()
            << " logical CPUs; medians, wall time per operation of all threads together (the "
               "slot's table: per reader)\n\n"
            << std::flush;
  MedianCollector medians;
  benchmark::RunSpecifiedBenchmarks(&medians);
  benchmark::Shutdown();

  if (medians.Empty()) {
    std::cout << "No case ran: no table, and the chart is left as it was.\n";
    return 0;
  }
  printTable(medians);
  printGoals(medians);
  printSlotTable(medians);
  printSlotGoals(medians);
  printMemory();
  drawChart(medians, chart, processor);
  return 0;
}
