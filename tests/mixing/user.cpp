// A translation unit that calls provider.cpp's function. Built untracked
// against a tracked provider, it must not link.

#include "component/CompPtr.hpp"
#include "search/SearchComp.hpp"

bool Use(const CompPtr<SearchIComp>& search);

int main() { return Use(CompPtr<SearchIComp>()) ? 1 : 0; }
