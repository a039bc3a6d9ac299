#include "SlotCases.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "AtomicSharedPtr.hpp"
#include "CaseInterfaces.hpp"
#include "Components.hpp"
#include "Loops.hpp"
#include "SlotPeers.hpp"
#include "Threads.hpp"
#include "component/CompPtr.hpp"
#include "component/CompSlot.hpp"

namespace bench {

namespace {

/// What a thread of a case on `Shared` holds while it reads or writes it:
/// `Shared::ThreadScope`, where a library wants its threads registered, or
/// nothing.
template <typename Shared, typename = void>
struct ScopeOf {
  struct type {};
};
template <typename Shared>
struct ScopeOf<Shared, std::void_t<typename Shared::ThreadScope>> {
  using type = typename Shared::ThreadScope;
};
template <typename Shared>
using ThreadScope = typename ScopeOf<Shared>::type;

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

/// A thread that writes `shared` at `pace` until it is stopped, pinned to
/// the CPU after the readers', and counts its swaps.
template <typename Shared>
class BackgroundWriter {
 public:
  BackgroundWriter(Shared& shared, Pace pace, int cpu)
      : thread_([this, &shared, pace, cpu] {
          PinTo(cpu);
          [[maybe_unused]] const ThreadScope<Shared> scope;
          const auto start = std::chrono::steady_clock::now();
          auto next = start;
          std::uint64_t swaps = 0;
          while (!stop_.load(std::memory_order_relaxed)) {
            shared.Write();
            ++swaps;
            if (pace == Pace::everyMicrosecond) {
              next += std::chrono::microseconds(1);
              while (std::chrono::steady_clock::now() < next) {
              }
            }
          }
          const std::chrono::duration<double, std::micro> took =
              std::chrono::steady_clock::now() - start;
          rate_ = static_cast<double>(swaps) / took.count();
        }) {}
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  BackgroundWriter(BackgroundWriter&&) = delete;
  BackgroundWriter& operator=(BackgroundWriter&&) = delete;
  ~BackgroundWriter() { Stop(); }

  /// Stops the writer, once, and returns its swaps per microsecond.
  double Stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    return rate_;
  }

 private:
  std::atomic<bool> stop_{false};
  double rate_ = 0;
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
        PinTo(i + 1);
        [[maybe_unused]] const ThreadScope<Shared> scope;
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
/// The first thread reports the writer's swaps per microsecond (writerRate).
template <typename Shared>
void readsBesideAWriter(benchmark::State& state, Shared* shared, Pace pace) {
  PinThread(state, pace == Pace::none ? 0 : 1);
  [[maybe_unused]] const ThreadScope<Shared> scope;
  std::optional<BackgroundWriter<Shared>> writer;
  if (pace != Pace::none && state.thread_index() == 0) {
    writer.emplace(*shared, pace, state.threads());
  }
  for (auto _ : state) {
    shared->Read();
  }
  if (writer) {
    state.counters[writerRate] = writer->Stop();
  }
}

/// Writes `shared` while `readers` threads read it.
template <typename Shared>
void writesBesideReaders(benchmark::State& state, Shared* shared, int readers) {
  PinThread(state, readers);
  [[maybe_unused]] const ThreadScope<Shared> scope;
  const BackgroundReaders<Shared> background(*shared, readers);
  for (auto _ : state) {
    shared->Write();
  }
}

/// Registers the rows of `kind`, read from `shared`, and its writer's.
template <typename Shared>
void registerSlotKind(const SlotKind& kind, Shared* shared) {
  for (const SlotPace& pace : slotPaces) {
    if (pace.pace != Pace::tightLoop || kind.tight) {
      OnThreads(benchmark::RegisterBenchmark(SlotName(kind, pace).c_str(),
                                             readsBesideAWriter<Shared>, shared, pace.pace));
    }
  }
  if (kind.writeLabel != nullptr) {
    for (const int readers : writerReaders) {
      benchmark::RegisterBenchmark(WriterName(kind, readers).c_str(), writesBesideReaders<Shared>,
                                   shared, readers)
          ->UseRealTime();
    }
  }
}

/// Readers inside Visit on `slot`, each on a thread of its own, that stay
/// there, asleep, until this is destroyed.
class ParkedReaders {
 public:
  ParkedReaders(const CompSlot<SlotIComp>& slot, int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, &slot] {
        slot.Visit([this](SlotIComp& /*comp*/) {
          std::unique_lock<std::mutex> lock(mutex_);
          ++inside_;
          changed_.notify_all();
          changed_.wait(lock, [this] { return released_; });
        });
      });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this, count] { return inside_ == count; });
  }
  ParkedReaders(const ParkedReaders&) = delete;
  ParkedReaders& operator=(const ParkedReaders&) = delete;
  ParkedReaders(ParkedReaders&&) = delete;
  ParkedReaders& operator=(ParkedReaders&&) = delete;
  ~ParkedReaders() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool released_ = false;
  std::vector<std::thread> threads_;
};

/// A slot of its own for a crowd's cases, with what it swaps between.
struct CrowdSlot {
  SlotLoad slot;
  bool crowded = false;
};

/// One thread's Store on `slot`, which once had `crowd` readers inside at
/// once where `crowdFirst` says so.
void storesAfterACrowd(benchmark::State& state, CrowdSlot* slot, bool crowdFirst) {
  if (crowdFirst && !slot->crowded) {
    const ParkedReaders spike(slot->slot.slot, crowd);
    slot->crowded = true;
  }
  PinThread(state);
  for (auto _ : state) {
    slot->slot.Write();
  }
}

/// One reader's read of `shared` beside `count` readers parked inside Visit.
template <typename Shared>
void readsBesideParkedReaders(benchmark::State& state, Shared* shared, int count) {
  const ParkedReaders parkedReaders(shared->slot, count);
  PinThread(state);
  for (auto _ : state) {
    shared->Read();
  }
}

/// What the slot's cases read and write, each alive throughout.
struct Objects {
  SlotLoad slotLoad;
  SlotVisit slotVisit;
  AtomicSharedPtrLoad atomicSharedPtr;
  AtomicLoadOfASharedPtr atomicLoad;
  MutexGuardedCompPtr mutexGuarded;
  CrowdSlot neverCrowded;
  CrowdSlot crowded;
  SlotLoad loadBesideParked;
  SlotVisit visitBesideParked;
};

}  // namespace

std::string SlotName(const SlotKind& kind, const SlotPace& pace) {
  return std::string(kind.name) + pace.suffix;
}

std::string WriterName(const SlotKind& kind, int readers) {
  return std::string(kind.name) + "_write_beside_" + std::to_string(readers);
}

void RegisterSlotCases() {
  static Objects o;
  OnThreads(benchmark::RegisterBenchmark(slotFloor, pairThroughTheInterface<SlotIComp>,
                                         o.slotLoad.comps.first.Get()));
  registerSlotKind(slotKinds[0], &o.slotLoad);
  registerSlotKind(slotKinds[1], &o.slotVisit);
  registerSlotKind(slotKinds[2], &o.atomicSharedPtr);
  registerSlotKind(slotKinds[3], &o.atomicLoad);
  registerSlotKind(slotKinds[4], &o.mutexGuarded);
#if defined(REFCOUNT_BENCH_LIBURCU)
  static UrcuSlot urcuCallRcu(false);
  static UrcuSlot urcuSynchronize(true);
  static UrcuBorrow urcuBorrow;
  registerSlotKind(slotKinds[5], &urcuCallRcu);
  registerSlotKind(slotKinds[6], &urcuSynchronize);
  registerSlotKind(slotKinds[7], &urcuBorrow);
#endif
#if defined(REFCOUNT_BENCH_LIBCDS)
  static HazardPointerSlot hazardPointers;
  static HazardPointerBorrow hazardPointerBorrow;
  registerSlotKind(slotKinds[8], &hazardPointers);
  registerSlotKind(slotKinds[9], &hazardPointerBorrow);
#endif

  benchmark::RegisterBenchmark(storeBeforeACrowd, storesAfterACrowd, &o.neverCrowded, false)
      ->UseRealTime();
  benchmark::RegisterBenchmark(storeAfterACrowd, storesAfterACrowd, &o.crowded, true)
      ->UseRealTime();
  benchmark::RegisterBenchmark(loadBesideNoneParked, readsBesideParkedReaders<SlotLoad>,
                               &o.loadBesideParked, 0)
      ->UseRealTime();
  benchmark::RegisterBenchmark(loadBesideParked, readsBesideParkedReaders<SlotLoad>,
                               &o.loadBesideParked, parked)
      ->UseRealTime();
  benchmark::RegisterBenchmark(visitBesideNoneParked, readsBesideParkedReaders<SlotVisit>,
                               &o.visitBesideParked, 0)
      ->UseRealTime();
  benchmark::RegisterBenchmark(visitBesideParked, readsBesideParkedReaders<SlotVisit>,
                               &o.visitBesideParked, parked)
      ->UseRealTime();
}

}  // namespace bench
