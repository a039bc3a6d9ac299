// A translation unit that hands a component type to another: built tracked,
// its function's name carries the tracking build's tag.

#include "component/CompPtr.hpp"
#include "search/SearchComp.hpp"

bool Use(const CompPtr<SearchIComp>& search) { return static_cast<bool>(search); }
