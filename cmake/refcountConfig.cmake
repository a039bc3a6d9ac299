# The refcount package: refcount::component, the component model (headers
# only), and refcount::search, the search component, which brings the model
# with it. Installed from a tracking build, the model brings the switch and
# refcount::tracking, the shared tracking library, with it.
include("${CMAKE_CURRENT_LIST_DIR}/refcountTargets.cmake")
