# Builds the consumer project beside this script against refcount the ways
# another project uses it, from the real artefacts, one way per MODE:
#   install       configure, build and install refcount with `--prefix`, then
#                 move the installed tree, as a packaged tree may be moved
#   find_package  the consumer against the moved tree, with find_package
#   cxx20         the same, with the consumer in C++20
#   clang         the same, with the consumer compiled by CLANG_COMPILER
#   pkg-config    the consumer compiled by the commands the README gives:
#                 the program with refcount.pc, and the program that leaks,
#                 which uses the model alone, with refcount-component.pc
#   shared        refcount built with BUILD_SHARED_LIBS=ON, installed, moved,
#                 and the consumer against that tree
#   subdirectory  the consumer with refcount's source as its ./refcount: the
#                 libraries alone, then the program and the install rules too
#   readme        the README shows the lines that these modes run
# Each mode that builds the consumer runs its program and its plug-in host and
# compares what they printed with expected-output.txt and
# expected-plugin-output.txt, and runs the program that leaks. With
# TRACKING=ON, refcount is built with REFCOUNT_TRACKING=ON: then every program
# runs with REFCOUNT_TRACK_EXITCODE set, must say nothing on standard error,
# and the leak must be reported; without, the leak must pass in silence.
#
#   cmake -DMODE=... -DSOURCE_DIR=<refcount> -DWORK_DIR=<scratch>
#         -DGENERATOR=... -DCXX_COMPILER=... [-DCLANG_COMPILER=...]
#         [-DTRACKING=ON] -P run.cmake

cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS MODE SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

set(consumer_dir "${CMAKE_CURRENT_LIST_DIR}")
set(moved_prefix "${WORK_DIR}/moved-prefix")
set(pkg_config_command "c++ -std=c++17 -o consumer main.cpp $(pkg-config --cflags --libs refcount)")
set(pkg_config_component_command
  "c++ -std=c++17 -o leak leak.cpp $(pkg-config --cflags --libs refcount-component)")
set(refcount_options "")
if(TRACKING)
  set(refcount_options -DREFCOUNT_TRACKING=ON)
endif()
set(leak_status 23)

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# A fresh build tree for `source`, as a new user would configure it: no
# presets, no flags of the project's own.
function(configure_and_build source build)
  file(REMOVE_RECURSE "${build}")
  run("${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${GENERATOR}"
      -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" ${ARGN})
  run("${CMAKE_COMMAND}" --build "${build}")
endfunction()

# Runs a program as a tracking build's test suite would, with the status of a
# run that leaked set.
function(run_program)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env REFCOUNT_TRACK_EXITCODE=${leak_status} ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  set(status "${status}" PARENT_SCOPE)
endfunction()

function(expect_output expected_file)
  run_program(${ARGN})
  file(READ "${expected_file}" expected)
  if(NOT status EQUAL 0 OR NOT out STREQUAL expected OR NOT err STREQUAL "")
    message(FATAL_ERROR "${ARGN} ended with ${status} and printed:\n${out}\n"
      "where this was expected:\n${expected}\nand on standard error:\n${err}")
  endif()
endfunction()

# The program that leaks: reported by a tracking build, silent otherwise.
function(expect_leak program)
  run_program("${program}")
  if(TRACKING)
    foreach(fact IN ITEMS "refcount: 1 component still alive: 1 Forgotten"
        "its creation reference was never adopted by a handle nor released")
      string(FIND "${err}" "${fact}" at)
      if(at EQUAL -1 OR NOT status EQUAL leak_status)
        message(FATAL_ERROR "${program} is not tracked: it ended with ${status}, and its "
          "report does not say \"${fact}\":\n${err}")
      endif()
    endforeach()
  elseif(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "${program}, untracked, ended with ${status} and said:\n${err}")
  endif()
endfunction()

# The consumer's program, its host with the plug-in and the program that
# leaks, built in `build`.
function(expect_consumer_outputs build)
  expect_output("${consumer_dir}/expected-output.txt" "${build}/consumer")
  file(GLOB plugin "${build}/*search-plugin.so")
  expect_output("${consumer_dir}/expected-plugin-output.txt" "${build}/plugin-host" "${plugin}")
  expect_leak("${build}/leak")
endfunction()

# Builds refcount in `build` with the extra arguments, installs it, and moves
# the installed tree to `moved`.
function(install_and_move build moved)
  configure_and_build("${SOURCE_DIR}" "${build}" ${refcount_options} ${ARGN})
  file(REMOVE_RECURSE "${build}-prefix" "${moved}")
  run("${CMAKE_COMMAND}" --install "${build}" --prefix "${build}-prefix")
  file(RENAME "${build}-prefix" "${moved}")
  run("${moved}/bin/refcount-demo" OUTPUT_QUIET)
endfunction()

function(expect_files root)
  foreach(file IN LISTS ARGN)
    if(NOT EXISTS "${root}/${file}")
      message(FATAL_ERROR "${file} was not installed under ${root}")
    endif()
  endforeach()
endfunction()

set(installed_headers
  include/refcount/component/AbstractRefCount.hpp include/refcount/component/CompPtr.hpp
  include/refcount/component/CreateComp.hpp include/refcount/component/IComp.hpp
  include/refcount/component/Version.hpp include/refcount/search/SearchComp.hpp)

# A request that the installed version file must refuse.
function(expect_refused version)
  set(project "${WORK_DIR}/request-${version}")
  file(REMOVE_RECURSE "${project}")
  file(WRITE "${project}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)\n"
    "project(request LANGUAGES NONE)\nfind_package(refcount ${version} CONFIG REQUIRED)\n")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${project}" -B "${project}/build" -G "${GENERATOR}"
            "-DCMAKE_PREFIX_PATH=${moved_prefix}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0 OR NOT out MATCHES "version: 1\\.")
    message(FATAL_ERROR "find_package(refcount ${version}) did not refuse version 1:\n${out}")
  endif()
endfunction()

if(MODE STREQUAL "install")
  install_and_move("${WORK_DIR}/build" "${moved_prefix}")
  expect_files("${moved_prefix}" bin/refcount-demo ${installed_headers})
  foreach(folder IN ITEMS component search)
    if(EXISTS "${moved_prefix}/include/${folder}")
      message(FATAL_ERROR "include/${folder} was installed outside include/refcount")
    endif()
  endforeach()
  if(TRACKING)
    file(GLOB tracking_library "${moved_prefix}/*/librefcount_tracking.so.1")
    if(NOT tracking_library)
      message(FATAL_ERROR "no librefcount_tracking.so.1 was installed under ${moved_prefix}")
    endif()
  endif()
  # libbacktrace lives inside the tracking library: a consumer must never
  # need the build machine's copy.
  file(GLOB_RECURSE package_files "${moved_prefix}/*.cmake" "${moved_prefix}/*.pc")
  foreach(file IN LISTS package_files)
    file(READ "${file}" content)
    foreach(path IN ITEMS "${SOURCE_DIR}" "${WORK_DIR}" libbacktrace)
      string(FIND "${content}" "${path}" at)
      if(at GREATER -1)
        message(FATAL_ERROR "${file} names a path of the build: ${path}")
      endif()
    endforeach()
  endforeach()

elseif(MODE STREQUAL "find_package")
  configure_and_build("${consumer_dir}" "${WORK_DIR}/find-package" "-DCMAKE_PREFIX_PATH=${moved_prefix}")
  expect_consumer_outputs("${WORK_DIR}/find-package")
  # The same major version, no newer than the installed one: the version file
  # refuses a newer minor version and another major version.
  expect_refused(1.99)
  expect_refused(2.0)

elseif(MODE STREQUAL "cxx20")
  configure_and_build("${consumer_dir}" "${WORK_DIR}/cxx20"
    "-DCMAKE_PREFIX_PATH=${moved_prefix}" -DCMAKE_CXX_STANDARD=20 -DCMAKE_CXX_STANDARD_REQUIRED=ON)
  expect_consumer_outputs("${WORK_DIR}/cxx20")

elseif(MODE STREQUAL "clang")
  set(CXX_COMPILER "${CLANG_COMPILER}")
  configure_and_build("${consumer_dir}" "${WORK_DIR}/clang" "-DCMAKE_PREFIX_PATH=${moved_prefix}")
  expect_consumer_outputs("${WORK_DIR}/clang")

elseif(MODE STREQUAL "shared")
  set(shared_prefix "${WORK_DIR}/moved-shared-prefix")
  install_and_move("${WORK_DIR}/shared-build" "${shared_prefix}" -DBUILD_SHARED_LIBS=ON)
  file(GLOB shared_library "${shared_prefix}/*/librefcount_search.so.1")
  if(NOT shared_library)
    message(FATAL_ERROR "no librefcount_search.so.1 was installed under ${shared_prefix}")
  endif()
  configure_and_build("${consumer_dir}" "${WORK_DIR}/shared" "-DCMAKE_PREFIX_PATH=${shared_prefix}")
  expect_consumer_outputs("${WORK_DIR}/shared")

elseif(MODE STREQUAL "pkg-config")
  file(GLOB_RECURSE pc_file "${moved_prefix}/*/refcount.pc")
  if(NOT pc_file)
    message(FATAL_ERROR "no refcount.pc under ${moved_prefix}")
  endif()
  cmake_path(GET pc_file PARENT_PATH pc_dir)
  set(build "${WORK_DIR}/pkg-config")
  file(REMOVE_RECURSE "${build}")
  file(COPY "${consumer_dir}/main.cpp" "${consumer_dir}/leak.cpp" DESTINATION "${build}")
  foreach(command IN ITEMS "${pkg_config_command}" "${pkg_config_component_command}")
    run("${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${pc_dir}" sh -c "${command}"
        WORKING_DIRECTORY "${build}")
  endforeach()
  # The model alone links no search, and, tracked, the tracking library.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${pc_dir}"
                          pkg-config --libs refcount-component
    OUTPUT_VARIABLE component_libs COMMAND_ERROR_IS_FATAL ANY)
  if(component_libs MATCHES "refcount_search" OR
     (TRACKING AND NOT component_libs MATCHES "-lrefcount_tracking") OR
     (NOT TRACKING AND component_libs MATCHES "refcount_tracking"))
    message(FATAL_ERROR "refcount-component.pc links what the model alone does not need, "
      "or not what it needs: ${component_libs}")
  endif()
  expect_output("${consumer_dir}/expected-output.txt" "${build}/consumer")
  expect_leak("${build}/leak")

elseif(MODE STREQUAL "subdirectory")
  set(source "${WORK_DIR}/subdirectory")
  set(build "${WORK_DIR}/subdirectory-build")
  file(REMOVE_RECURSE "${source}")
  file(COPY "${consumer_dir}/CMakeLists.txt" DESTINATION "${source}")
  file(GLOB sources "${consumer_dir}/*.cpp" "${consumer_dir}/*.hpp")
  file(COPY ${sources} DESTINATION "${source}")
  file(CREATE_LINK "${SOURCE_DIR}" "${source}/refcount" SYMBOLIC)
  configure_and_build("${source}" "${build}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON ${refcount_options})
  expect_consumer_outputs("${build}")

  # The libraries alone, with no flags and nothing of refcount's development.
  if(EXISTS "${build}/refcount/app" OR EXISTS "${build}/refcount/tests")
    message(FATAL_ERROR "the subdirectory built more than the libraries")
  endif()
  file(READ "${build}/CMakeCache.txt" cache)
  foreach(entry IN ITEMS GTest_DIR benchmark_DIR Boost_DIR REFCOUNT_DEVELOPER_MODE)
    if(cache MATCHES "(^|\n)${entry}[:=]")
      message(FATAL_ERROR "the subdirectory looked for or offered ${entry}")
    endif()
  endforeach()
  file(READ "${build}/compile_commands.json" commands)
  if(commands MATCHES " -W")
    message(FATAL_ERROR "the subdirectory compiles with warning flags:\n${commands}")
  endif()
  file(REMOVE_RECURSE "${build}-prefix")
  run("${CMAKE_COMMAND}" --install "${build}" --prefix "${build}-prefix")
  if(EXISTS "${build}-prefix")
    file(GLOB_RECURSE installed RELATIVE "${build}-prefix" "${build}-prefix/*")
    if(installed)
      message(FATAL_ERROR "the subdirectory installed what nobody asked for: ${installed}")
    endif()
  endif()

  # Asked for, the program and the install rules come too.
  run("${CMAKE_COMMAND}" "${build}" -DREFCOUNT_BUILD_DEMO=ON -DREFCOUNT_INSTALL=ON)
  run("${CMAKE_COMMAND}" --build "${build}")
  run("${CMAKE_COMMAND}" --install "${build}" --prefix "${build}-prefix")
  expect_files("${build}-prefix" bin/refcount-demo lib/cmake/refcount/refcountConfig.cmake
    ${installed_headers})

elseif(MODE STREQUAL "readme")
  # The README shows how to use the package; docs/ shows the plug-in.
  function(expect_shown document)
    file(READ "${SOURCE_DIR}/${document}" text)
    foreach(line IN LISTS ARGN)
      string(STRIP "${line}" line)
      string(FIND "${text}" "${line}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "${document} does not show what the tests run: ${line}")
      endif()
    endforeach()
  endfunction()
  file(STRINGS "${consumer_dir}/CMakeLists.txt" package_lines
    REGEX "^ *(find_package|add_subdirectory|target_link_libraries\\(consumer )")
  expect_shown(README.md ${package_lines} "${pkg_config_command}" "${pkg_config_component_command}")
  file(STRINGS "${consumer_dir}/CMakeLists.txt" plugin_lines REGEX "search-plugin|plugin-host")
  expect_shown(docs/plug-ins.md ${plugin_lines})

else()
  message(FATAL_ERROR "unknown MODE: ${MODE}")
endif()
