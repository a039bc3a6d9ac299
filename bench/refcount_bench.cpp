// What a reference costs: an intrusive AddRef + Release pair, made through the
// interface, against the atomic operations it wraps, the same operations
// behind the same virtual dispatch but without the count's checks, copying a
// CompPtr, a boost::intrusive_ptr and a std::shared_ptr; what moving a CompPtr
// costs; and what creating and finally releasing a component costs against
// std::make_shared. Every case works on one object that stays alive
// throughout, and the pairs run again on 2, 4 and 8 threads sharing it.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#include "component/CompPtr.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"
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
/// cost. Its own interface, so that it is not a second implementation of
/// SearchIComp for the optimiser to consider.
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

using FloorIComp = IComp<int, int, int>;

class UncheckedComp final : public UncheckedRefCount<FloorIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~UncheckedComp() override = default;
};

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

template <typename Interface>
void pairThroughTheInterface(benchmark::State& state, Interface* comp) {
  // Opaque from here on: the optimiser cannot know the object's class, so the
  // calls stay virtual, as in any client.
  benchmark::DoNotOptimize(comp);
  for (auto _ : state) {
    comp->AddRef();
    comp->Release();
  }
}

void pairOnABareAtomic(benchmark::State& state, std::atomic<std::int32_t>* count) {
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
  for (auto _ : state) {
    Handle copy = *shared;
    benchmark::DoNotOptimize(copy);
  }
}

/// Moves a handle of the thread's own out and back: ownership changes hands,
/// the count is never touched.
void moveOfACompPtr(benchmark::State& state, const CompPtr<SearchIComp>* shared) {
  CompPtr<SearchIComp> mine = *shared;
  for (auto _ : state) {
    CompPtr<SearchIComp> out = std::move(mine);
    benchmark::DoNotOptimize(out);
    mine = std::move(out);
    benchmark::DoNotOptimize(mine);
  }
}

void createAndRelease(benchmark::State& state) {
  for (auto _ : state) {
    SearchIComp* comp = CreateComp<SearchComp>();
    benchmark::DoNotOptimize(comp);
    comp->Release();
  }
  state.counters["heap_bytes"] = static_cast<double>(sizeof(SearchComp));
}

void makeSharedAndReset(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_ptr<Payload> shared = std::make_shared<Payload>();
    benchmark::DoNotOptimize(shared);
    shared.reset();
    benchmark::ClobberMemory();
  }
  state.counters["heap_bytes"] = static_cast<double>(makeSharedBytes());
}

/// Uncontended, then on 2, 4 and 8 threads; the time is per pair, per thread.
void onThreads(benchmark::internal::Benchmark* b) {
  b->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }

  // libstdc++'s shared_ptr counts without atomics for as long as the process
  // has never started a thread. The counts compared here are the thread-safe
  // ones, so start a thread before any case runs, or the uncontended
  // shared_ptr figure would depend on whether a contended case ran first.
  std::thread([] {}).join();

  const CompPtr<SearchIComp> handle = MakeComp<SearchComp>();
  SearchIComp* const comp = handle.Get();
  FloorIComp* const unchecked = CreateComp<UncheckedComp>();
  std::atomic<std::int32_t> count{1};
  const std::shared_ptr<Payload> shared = std::make_shared<Payload>();
  const boost::intrusive_ptr<BoostCounted> boosted(new BoostCounted);

  onThreads(
      benchmark::RegisterBenchmark("pair/intrusive", pairThroughTheInterface<SearchIComp>, comp));
  onThreads(benchmark::RegisterBenchmark("pair/atomic_floor", pairOnABareAtomic, &count));
  onThreads(benchmark::RegisterBenchmark("pair/dispatched_floor",
                                         pairThroughTheInterface<FloorIComp>, unchecked));
  onThreads(benchmark::RegisterBenchmark("pair/CompPtr_copy", copyOfAHandle<CompPtr<SearchIComp>>,
                                         &handle));
  onThreads(benchmark::RegisterBenchmark(
      "pair/intrusive_ptr_copy", copyOfAHandle<boost::intrusive_ptr<BoostCounted>>, &boosted));
  onThreads(benchmark::RegisterBenchmark("pair/shared_ptr_copy",
                                         copyOfAHandle<std::shared_ptr<Payload>>, &shared));
  onThreads(benchmark::RegisterBenchmark("move/CompPtr", moveOfACompPtr, &handle));
  benchmark::RegisterBenchmark("create/CreateComp+Release", createAndRelease);
  benchmark::RegisterBenchmark("create/make_shared+reset", makeSharedAndReset);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unchecked->Release();
  return 0;
}
