// Starts threads at one start line, so that what they race really overlaps.

#ifndef REFCOUNT_TESTS_RUN_TOGETHER_HPP
#define REFCOUNT_TESTS_RUN_TOGETHER_HPP

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

/// Starts `count` threads, each running `work` with its index, holds them at
/// a start line until all of them are there, then lets them go at once, and
/// joins them.
template <typename Work>
void runTogether(int count, Work work) {
  std::atomic<int> atStartLine{0};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      ++atStartLine;
      while (atStartLine.load() < count) {
        std::this_thread::yield();
      }
      work(i);
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

#endif  // REFCOUNT_TESTS_RUN_TOGETHER_HPP
