#include "Threads.hpp"

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <cstddef>
#include <vector>

namespace bench {

namespace {

std::vector<int>& allowedCpus() {
  static std::vector<int> cpus;
  return cpus;
}

}  // namespace

void ReadAllowedCpus() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        allowedCpus().push_back(cpu);
      }
    }
  }
}

const std::vector<int>& AllowedCpus() { return allowedCpus(); }

void PinTo(int thread) {
  const std::vector<int>& cpus = AllowedCpus();
  if (cpus.empty()) {
    return;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpus[static_cast<std::size_t>(thread) % cpus.size()], &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

void PinThread(const benchmark::State& state) { PinTo(state.thread_index()); }

void OnThreads(benchmark::internal::Benchmark* b) {
  for (const int threads : threadCounts) {
    b->Threads(threads);
  }
  b->UseRealTime();
}

}  // namespace bench
