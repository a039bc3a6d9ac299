// What a plug-in and its host agree on: the interfaces of its components, and
// the functions the plug-in exports to create them. Each returns a bare
// pointer that stands for the first reference, which the host adopts, and
// through which it may ask for a component's other interface.

#ifndef CONSUMER_PLUGIN_API_HPP
#define CONSUMER_PLUGIN_API_HPP

#include <string>

#include "component/IComp.hpp"
#include "component/IWeakComp.hpp"
#include "search/SearchComp.hpp"

/// What the plug-in's component says of itself: Execute(first, count) names
/// its results from `first` on, `count` of them.
using DescriptionIComp = IComp<std::string, int, int>;

extern "C" SearchIComp* consumer_plugin_create();

/// A counter that weak handles may observe: Execute(step, times) counts on
/// and returns the count.
using CounterIComp = IWeakComp<int, int, int>;
extern "C" CounterIComp* consumer_plugin_create_counter();

/// What the host looks up in the plug-in, and what it finds there.
inline constexpr const char* createSymbol = "consumer_plugin_create";
using CreateFunction = decltype(&consumer_plugin_create);
inline constexpr const char* createCounterSymbol = "consumer_plugin_create_counter";
using CreateCounterFunction = decltype(&consumer_plugin_create_counter);

#endif  // CONSUMER_PLUGIN_API_HPP
