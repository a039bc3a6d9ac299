// A shared library that keeps a component in a static object of its own,
// from its start to its end: a tracking build must not report it, however
// the program's link line orders this library and the tracking library.

#ifndef REFCOUNT_TESTS_TRACKING_STATIC_HOLDER_HPP
#define REFCOUNT_TESTS_TRACKING_STATIC_HOLDER_HPP

/// Uses the component the library's static holds: returns 3.
int UseTheHeldComponent();

#endif  // REFCOUNT_TESTS_TRACKING_STATIC_HOLDER_HPP
