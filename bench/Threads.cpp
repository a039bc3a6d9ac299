/*
 * Finds the CPUs this process may use and spreads the benchmark's threads over them.
 * ReadAllowedCpus fills one shared list, which pinning, the warning and the run's header then read
 * without a lock, so it has to finish before other threads use the list. It also has to run before
 * any pinning, since a pinned thread would report only its own CPU.
 */
#include "Threads.hpp"

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <cstddef>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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
  // Zero means the calling thread. If the call fails the list stays empty, and PinTo then leaves
  // threads where they are.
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
  // Threads beyond the list wrap round: with CPUs 0-3, thread 5 goes to CPU 1.
  CPU_SET(cpus[static_cast<std::size_t>(thread) % cpus.size()], &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

void PinThread(const benchmark::State& state, int helpers) {
  if (state.thread_index() == 0) {
    NoteThreadsWanted(state.threads() + helpers);
  }
  PinTo(state.thread_index());
}

void NoteThreadsWanted(int threads) {
  static std::mutex mutex;
  static std::set<int> warned;
  const std::vector<int>& cpus = AllowedCpus();
  const std::lock_guard<std::mutex> lock(mutex);
  // The insert comes last, so a count is remembered only when its warning is printed, and later
  // cases on that count stay quiet.
  if (cpus.empty() || static_cast<std::size_t>(threads) <= cpus.size() ||
      !warned.insert(threads).second) {
    return;
  }
  std::cout << "warning: cases on " << threads << " threads run on " << cpus.size()
            << (cpus.size() == 1 ? " CPU (" : " CPUs (") << CpuList(cpus)
            << "): their threads share CPUs, and their figures are not those of " << threads
            << " CPUs\n"
            << std::flush;
}

std::string CpuList(const std::vector<int>& cpus) {
  std::string list;
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t last = i;
    // For 0, 1, 2, 3, 8 the first pass stops at 3 and adds "0-3"; the next starts at 8 and adds ",
    // 8".
    while (last + 1 < cpus.size() && cpus[last + 1] == cpus[last] + 1) {
      ++last;
    }
    list += (list.empty() ? "" : ", ") + std::to_string(cpus[i]);
    if (last > i) {
      list += "-" + std::to_string(cpus[last]);
    }
    i = last + 1;
  }
  return list;
}

std::string CpusOfTheRun() {
  const std::vector<int>& cpus = AllowedCpus();
  const unsigned machine = std::thread::hardware_concurrency();
  if (cpus.empty()) {
    return "its " + std::to_string(machine) + " logical CPUs";
  }
  return (cpus.size() == machine ? "all " : std::to_string(cpus.size()) + " of ") + "its " +
         std::to_string(machine) + " logical CPUs (" + CpuList(cpus) + ")";
}

void OnThreads(benchmark::internal::Benchmark* b) {
  for (const int threads : threadCounts) {
    b->Threads(threads);
  }
  b->UseRealTime();
}

}  // namespace bench
