// What a reference costs: an intrusive AddRef + Release pair, made through the
// interface, against the atomic operations it wraps and against copying a
// std::shared_ptr; and what creating and finally releasing a component costs
// against std::make_shared. Every case works on one object that stays alive
// throughout, and the pairs run again on 2, 4 and 8 threads sharing it.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "component/CreateComp.hpp"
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

void pairThroughTheInterface(benchmark::State& state, SearchIComp* comp) {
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

void copyOfASharedPtr(benchmark::State& state, const std::shared_ptr<Payload>* shared) {
  for (auto _ : state) {
    std::shared_ptr<Payload> copy = *shared;
    benchmark::DoNotOptimize(copy);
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

  SearchIComp* const comp = CreateComp<SearchComp>();
  std::atomic<std::int32_t> count{1};
  const std::shared_ptr<Payload> shared = std::make_shared<Payload>();

  onThreads(benchmark::RegisterBenchmark("pair/intrusive", pairThroughTheInterface, comp));
  onThreads(benchmark::RegisterBenchmark("pair/atomic_floor", pairOnABareAtomic, &count));
  onThreads(benchmark::RegisterBenchmark("pair/shared_ptr_copy", copyOfASharedPtr, &shared));
  benchmark::RegisterBenchmark("create/CreateComp+Release", createAndRelease);
  benchmark::RegisterBenchmark("create/make_shared+reset", makeSharedAndReset);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  comp->Release();
  return 0;
}
