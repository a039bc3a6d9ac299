// What a plug-in and its host agree on: the interfaces of the component, and
// the one function the plug-in exports to create it. The function returns a
// bare pointer that stands for the first reference, which the host adopts,
// and through which it asks for the component's other interface.

#ifndef CONSUMER_PLUGIN_API_HPP
#define CONSUMER_PLUGIN_API_HPP

#include <string>

#include "component/IComp.hpp"
#include "search/SearchComp.hpp"

/// What the plug-in's component says of itself: Execute(first, count) names
/// its results from `first` on, `count` of them.
using DescriptionIComp = IComp<std::string, int, int>;

extern "C" SearchIComp* consumer_plugin_create();

/// What the host looks up in the plug-in, and what it finds there.
inline constexpr const char* createSymbol = "consumer_plugin_create";
using CreateFunction = decltype(&consumer_plugin_create);

#endif  // CONSUMER_PLUGIN_API_HPP
