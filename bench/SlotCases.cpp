#include "SlotCases.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AtomicSharedPtr.hpp"
#include "CaseInterfaces.hpp"
#include "Components.hpp"
#include "Loops.hpp"
#include "Threads.hpp"
#include "component/CompPtr.hpp"
#include "component/CompSlot.hpp"

namespace bench {

namespace {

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

/// A thread that writes `shared` at `pace` until it is destroyed, pinned to
/// the CPU after the readers'.
template <typename Shared>
class BackgroundWriter {
 public:
  BackgroundWriter(Shared& shared, Pace pace, int cpu)
      : thread_([this, &shared, pace, cpu] {
          PinTo(cpu);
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
        PinTo(i + 1);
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
  PinThread(state, pace == Pace::none ? 0 : 1);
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
  PinThread(state, readers);
  const BackgroundReaders<Shared> background(*shared, readers);
  for (auto _ : state) {
    shared->Write();
  }
}

/// Registers the rows of `kind`, read from `shared`, and its writer's.
template <typename Shared>
void registerSlotKind(const SlotKind& kind, Shared* shared) {
  for (const SlotPace& pace : slotPaces) {
    OnThreads(benchmark::RegisterBenchmark(SlotName(kind, pace).c_str(), readsBesideAWriter<Shared>,
                                           shared, pace.pace));
  }
  if (kind.writeLabel != nullptr) {
    for (const int readers : writerReaders) {
      benchmark::RegisterBenchmark(WriterName(kind, readers).c_str(), writesBesideReaders<Shared>,
                                   shared, readers)
          ->UseRealTime();
    }
  }
}

/// What the slot's cases read and write, each alive throughout.
struct Objects {
  SlotLoad slotLoad;
  SlotVisit slotVisit;
  AtomicSharedPtrLoad atomicSharedPtr;
  AtomicLoadOfASharedPtr atomicLoad;
  MutexGuardedCompPtr mutexGuarded;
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
}

}  // namespace bench
