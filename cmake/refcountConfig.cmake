# The refcount package: refcount::component, the component model (headers
# only), and refcount::search, the search component, which brings the model
# with it.
include("${CMAKE_CURRENT_LIST_DIR}/refcountTargets.cmake")
