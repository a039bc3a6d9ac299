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
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "component/CompPtr.hpp"
#include "component/ContendedRefCount.hpp"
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
void pinThread(const benchmark::State& state) {
  const std::vector<int>& cpus = allowedCpus();
  if (cpus.empty()) {
    return;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpus[static_cast<std::size_t>(state.thread_index()) % cpus.size()], &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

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

void makeSharedAndReset(benchmark::State& state) {
  pinThread(state);
  for (auto _ : state) {
    std::shared_ptr<Payload> shared = std::make_shared<Payload>();
    benchmark::DoNotOptimize(shared);
    shared.reset();
    benchmark::ClobberMemory();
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

const std::array rows{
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
    Row{"`CreateComp` + `Release()`, weak-capable", "WeakRefCount/create", false},
    Row{"`CreateComp` + `Release()`, contended", "ContendedRefCount/create", false},
};

/// Collects the median of each benchmark, by name and thread count, or its
/// one run's time where it ran once, and prints nothing: the table comes at
/// the end.
class MedianCollector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& /*context*/) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
        medians[{run.run_name.function_name, static_cast<int>(run.threads)}] =
            run.GetAdjustedRealTime();
      }
    }
  }

  /// The median of `name` on `threads` threads, in nanoseconds, or -1.
  [[nodiscard]] double Of(const std::string& name, int threads) const {
    const auto found = medians.find({name, threads});
    return found == medians.end() ? -1 : found->second;
  }

 private:
  std::map<std::pair<std::string, int>, double> medians;
};

std::string processorName() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) {
      return line.substr(line.find(':') + 2);
    }
  }
  return "an unknown processor";
}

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

/// A figure held to a goal: `measured` at most `limit` times `reference`.
struct Goal {
  const char* what;
  const char* measured;
  const char* reference;
  double limit;
  bool contended;  // on 2, 4 and 8 threads, else uncontended only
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
    Goal{"create and last release at `std::make_shared`'s", "AbstractRefCount/create",
         "peer/make_shared", 1.05, false},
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
      const double reference = medians.Of(goal.reference, threads);
      if (measured < 0 || reference <= 0) {
        continue;
      }
      const double ratio = measured / reference;
      std::cout << std::fixed << std::setprecision(2) << ratio << "x "
                << (ratio <= goal.limit ? "met" : "**missed**");
      std::cout.unsetf(std::ios::fixed);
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
  // The C heap itself, as operator new uses it: its chunks are what is measured.
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc)
  void* const block = alignment == 0 ? std::malloc(size) : std::aligned_alloc(alignment, size);
  const std::size_t usable = malloc_usable_size(block);
  std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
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
            << " B with its control block | " << usableFor(shared) << " B |\n";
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

/// Draws the contended rows, cost against threads, into `chart` with gnuplot.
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
  script << "set terminal svg size 900,640 dynamic font 'sans,12' background rgb 'white'\n"
         << "set output " << quoted(chart) << "\n"
         << "set title " << quoted("What a reference costs under contention, on " + processor)
         << " noenhanced\n"
         << "set xlabel 'threads on one object'\nset ylabel 'ns per operation and thread'\n"
         << "set logscale x 2\nset xrange [0.9:9]\nset xtics (1, 2, 4, 8)\nset yrange [0:*]\n"
         << "set grid\nset key below maxrows 5 noenhanced\n";
  std::string plot = "plot";
  for (const Row& row : rows) {
    if (!row.contended) {
      continue;
    }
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
    plot += std::string(plot == "plot" ? " " : ", ") + block + " with linespoints title " +
            quoted(label);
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
  std::array<std::string, 4> defaults{"--benchmark_repetitions=9", "--benchmark_min_time=0.1",
                                      "--benchmark_enable_random_interleaving=true",
                                      "--benchmark_report_aggregates_only=true"};
  bool ownFlags = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--chart=", 0) == 0) {
      chart = arg.substr(8);
    } else {
      ownFlags = ownFlags || arg.rfind("--benchmark_repetitions", 0) == 0 ||
                 arg.rfind("--benchmark_min_time", 0) == 0;
      args.push_back(argv[i]);
    }
  }
  if (!ownFlags) {
    for (std::string& flag : defaults) {
      args.push_back(flag.data());
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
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
  benchmark::RegisterBenchmark("WeakRefCount/create",
                               createAndRelease<Bare<WeakRefCount, WeakIComp>>);
  benchmark::RegisterBenchmark("ContendedRefCount/create",
                               createAndRelease<Bare<ContendedRefCount, ContendedIComp>>);

  // A core that has been idle runs slower for a while: keep this one busy
  // for a moment before the first case, so that the first case is not the
  // one that pays for it.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
       std::chrono::steady_clock::now() < until;) {
  }

  const std::string processor = processorName();
  std::cout << "refcount-bench on " << processor << ", " << std::thread::hardware_concurrency()
            << " logical CPUs; medians, time per operation and thread\n\n"
            << std::flush;
  MedianCollector medians;
  benchmark::RunSpecifiedBenchmarks(&medians);
  benchmark::Shutdown();

  printTable(medians);
  printGoals(medians);
  printMemory();
  drawChart(medians, chart, processor);
  return 0;
}
