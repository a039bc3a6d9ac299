// What a plug-in and its host agree on: the interfaces of its components, and
// the functions the plug-in exports to create them. Each returns a bare
// pointer that stands for the first reference, which the host adopts.

#ifndef CONSUMER_PLUGIN_API_HPP
#define CONSUMER_PLUGIN_API_HPP

#include "component/IWeakComp.hpp"
#include "search/SearchComp.hpp"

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
