# What `cmake --install` puts under its prefix: the program, the headers, the
# search library, the CMake package `refcount` and the pkg-config file
# refcount.pc. Nothing installed names a path of the build machine: both
# package files find the prefix from where they stand.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS refcount-demo)
install(TARGETS refcount_component refcount_search EXPORT refcountTargets FILE_SET HEADERS)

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
foreach(dir IN ITEMS includedir libdir)
  string(TOUPPER "CMAKE_INSTALL_${dir}" dir_variable)
  if(IS_ABSOLUTE "${${dir_variable}}")
    set(pc_${dir} "${${dir_variable}}")
  else()
    set(pc_${dir} "\${prefix}/${${dir_variable}}")
  endif()
endforeach()
configure_file(cmake/refcount.pc.in "${PROJECT_BINARY_DIR}/refcount.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/refcount.pc" DESTINATION "${pc_dir}")
