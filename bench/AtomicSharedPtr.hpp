// The C++20 peer of a slot, std::atomic<std::shared_ptr>, behind functions of
// its own: the benchmark is C++17 like the library, and only the file that
// defines these is compiled as C++20.

#ifndef REFCOUNT_BENCH_ATOMIC_SHARED_PTR_HPP
#define REFCOUNT_BENCH_ATOMIC_SHARED_PTR_HPP

#include <memory>

/// A std::atomic<std::shared_ptr<const void>>.
class AtomicSharedPtr {
 public:
  AtomicSharedPtr();
  ~AtomicSharedPtr();
  AtomicSharedPtr(const AtomicSharedPtr&) = delete;
  AtomicSharedPtr& operator=(const AtomicSharedPtr&) = delete;
  AtomicSharedPtr(AtomicSharedPtr&&) = delete;
  AtomicSharedPtr& operator=(AtomicSharedPtr&&) = delete;

  [[nodiscard]] std::shared_ptr<const void> Load() const;
  void Store(std::shared_ptr<const void> desired);

 private:
  struct Atomic;
  std::unique_ptr<Atomic> atomic_;
};

#endif  // REFCOUNT_BENCH_ATOMIC_SHARED_PTR_HPP
