// Names the cases of a typed test after the count that each type stands on:
// any `Component<Count, I>` on one of the model's four counts.

#ifndef REFCOUNT_TESTS_COUNT_NAME_HPP
#define REFCOUNT_TESTS_COUNT_NAME_HPP

#include <string>
#include <type_traits>

#include "component/AbstractRefCount.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/LocalRefCount.hpp"
#include "component/WeakRefCount.hpp"

template <typename T>
struct CountOf;
template <template <template <typename, typename...> class, typename> class Component,
          template <typename, typename...> class Count, typename I>
struct CountOf<Component<Count, I>> {
  static_assert(std::is_same_v<Count<I>, AbstractRefCount<I>> ||
                    std::is_same_v<Count<I>, ContendedRefCount<I>> ||
                    std::is_same_v<Count<I>, WeakRefCount<I>> ||
                    std::is_same_v<Count<I>, LocalRefCount<I>>,
                "a typed test's cases stand on the model's own counts");
  static constexpr const char* name =
      std::is_same_v<Count<I>, AbstractRefCount<I>>    ? "AbstractRefCount"
      : std::is_same_v<Count<I>, ContendedRefCount<I>> ? "ContendedRefCount"
      : std::is_same_v<Count<I>, WeakRefCount<I>>      ? "WeakRefCount"
                                                       : "LocalRefCount";
};

struct CountName {
  template <typename T>
  static std::string GetName(int /*index*/) {
    return CountOf<T>::name;
  }
};

#endif  // REFCOUNT_TESTS_COUNT_NAME_HPP
