# What `cmake --install` puts under its prefix: the program (where it is
# built), the headers under include/refcount, the search library, in a
# tracking build the tracking library (shared, see tracking/CMakeLists.txt),
# the CMake package `refcount` and the pkg-config files: refcount.pc, for
# the model and the search, and refcount-component.pc, for a program that
# uses the header-only model alone and links no search. Nothing
# installed names a path of the build machine: both package files find the
# prefix from where they stand, and the tracking library carries
# libbacktrace inside it.
#
# The headers keep their folders inside include/refcount, so a consumer's
# `#include "component/CompPtr.hpp"` works as in the source tree, and the
# generic folder names do not land in a prefix that other packages share.

include(CMakePackageConfigHelpers)

set(refcount_include_dir "${CMAKE_INSTALL_INCLUDEDIR}/refcount")

if(TARGET refcount-demo)
  install(TARGETS refcount-demo)
endif()
set(refcount_libraries refcount_component refcount_search)
if(TARGET refcount_tracking)
  list(APPEND refcount_libraries refcount_tracking)
endif()
install(TARGETS ${refcount_libraries} EXPORT refcountTargets
  FILE_SET HEADERS DESTINATION "${refcount_include_dir}")

# ---- CMake package ----

set(refcount_config_dir "${CMAKE_INSTALL_LIBDIR}/cmake/refcount")
install(EXPORT refcountTargets NAMESPACE refcount:: DESTINATION "${refcount_config_dir}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/refcountConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES cmake/refcountConfig.cmake "${PROJECT_BINARY_DIR}/refcountConfigVersion.cmake"
  DESTINATION "${refcount_config_dir}")

# ---- pkg-config ----

set(pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH pc_prefix_from_here "/${pc_dir}" "/")
string(REGEX REPLACE "/$" "" pc_prefix_from_here "${pc_prefix_from_here}")
foreach(dir IN ITEMS refcount_include_dir CMAKE_INSTALL_LIBDIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(pc_${dir} "${${dir}}")
  else()
    set(pc_${dir} "\${prefix}/${${dir}}")
  endif()
endforeach()
# A tracking build's consumer is compiled with the switch and the flags that
# keep its stacks whole, the very ones refcount::component carries, and
# links the tracking library, which it finds at run time where the .pc file
# says it stands, however the prefix has moved since.
set(pc_tracking_cflags "")
set(pc_tracking_libs "")
set(pc_component_libs "")
if(TARGET refcount_tracking)
  get_target_property(definitions refcount_component INTERFACE_COMPILE_DEFINITIONS)
  get_target_property(options refcount_component INTERFACE_COMPILE_OPTIONS)
  list(TRANSFORM definitions PREPEND "-D")
  list(JOIN definitions " " definitions)
  list(JOIN options " " options)
  set(pc_tracking_cflags " ${definitions} ${options}")
  set(pc_tracking_libs " -lrefcount_tracking -Wl,-rpath,\${libdir}")
  set(pc_component_libs " -L\${libdir}${pc_tracking_libs}")
endif()
foreach(package IN ITEMS refcount refcount-component)
  configure_file(cmake/${package}.pc.in "${PROJECT_BINARY_DIR}/${package}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/${package}.pc" DESTINATION "${pc_dir}")
endforeach()
