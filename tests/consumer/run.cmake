# Builds the consumer project beside this script against refcount the ways
# another project uses it, from the real artefacts, one way per MODE:
#   install       configure, build and install refcount with `--prefix`, then
#                 move the installed tree, as a packaged tree may be moved
#   find_package  the consumer against the moved tree, with find_package
#   pkg-config    the consumer compiled by the command the README gives
#   subdirectory  the consumer with refcount's source as its ./refcount
#   readme        the README shows the lines that these modes run
# Each mode that builds the consumer runs it and compares what it printed with
# expected-output.txt.
#
#   cmake -DMODE=... -DSOURCE_DIR=<refcount> -DWORK_DIR=<scratch>
#         -DGENERATOR=... -DCXX_COMPILER=... -P run.cmake

cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS MODE SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

set(consumer_dir "${CMAKE_CURRENT_LIST_DIR}")
set(moved_prefix "${WORK_DIR}/moved-prefix")
set(pkg_config_command "c++ -std=c++17 -o consumer main.cpp $(pkg-config --cflags --libs refcount)")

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

function(expect_consumer_output program)
  execute_process(COMMAND "${program}" OUTPUT_VARIABLE out RESULT_VARIABLE status)
  file(READ "${consumer_dir}/expected-output.txt" expected)
  if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR
      "${program} ended with ${status} and printed:\n${out}\nwhere this was expected:\n${expected}")
  endif()
endfunction()

if(MODE STREQUAL "install")
  configure_and_build("${SOURCE_DIR}" "${WORK_DIR}/build")
  file(REMOVE_RECURSE "${WORK_DIR}/prefix" "${moved_prefix}")
  run("${CMAKE_COMMAND}" --install "${WORK_DIR}/build" --prefix "${WORK_DIR}/prefix")
  file(RENAME "${WORK_DIR}/prefix" "${moved_prefix}")

  foreach(file IN ITEMS bin/refcount-demo include/component/AbstractRefCount.hpp
      include/component/CompPtr.hpp include/component/CreateComp.hpp
      include/component/IComp.hpp include/search/SearchComp.hpp)
    if(NOT EXISTS "${moved_prefix}/${file}")
      message(FATAL_ERROR "${file} was not installed")
    endif()
  endforeach()
  file(GLOB_RECURSE package_files "${moved_prefix}/*.cmake" "${moved_prefix}/*.pc")
  foreach(file IN LISTS package_files)
    file(READ "${file}" content)
    foreach(path IN ITEMS "${SOURCE_DIR}" "${WORK_DIR}")
      string(FIND "${content}" "${path}" at)
      if(at GREATER -1)
        message(FATAL_ERROR "${file} names a path of the build: ${path}")
      endif()
    endforeach()
  endforeach()
  run("${moved_prefix}/bin/refcount-demo" OUTPUT_QUIET)

elseif(MODE STREQUAL "find_package")
  configure_and_build("${consumer_dir}" "${WORK_DIR}/find-package" "-DCMAKE_PREFIX_PATH=${moved_prefix}")
  expect_consumer_output("${WORK_DIR}/find-package/consumer")

  # A request for another major version finds no package.
  set(major "${WORK_DIR}/major-2")
  file(WRITE "${major}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)\n"
    "project(major-2 LANGUAGES NONE)\nfind_package(refcount 2.0 CONFIG REQUIRED)\n")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${major}" -B "${major}/build" -G "${GENERATOR}"
            "-DCMAKE_PREFIX_PATH=${moved_prefix}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0 OR NOT out MATCHES "version: 1\\.")
    message(FATAL_ERROR "find_package(refcount 2.0) did not refuse version 1:\n${out}")
  endif()

elseif(MODE STREQUAL "pkg-config")
  file(GLOB_RECURSE pc_file "${moved_prefix}/*/refcount.pc")
  if(NOT pc_file)
    message(FATAL_ERROR "no refcount.pc under ${moved_prefix}")
  endif()
  cmake_path(GET pc_file PARENT_PATH pc_dir)
  set(build "${WORK_DIR}/pkg-config")
  file(REMOVE_RECURSE "${build}")
  file(COPY "${consumer_dir}/main.cpp" DESTINATION "${build}")
  run("${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${pc_dir}" sh -c "${pkg_config_command}"
      WORKING_DIRECTORY "${build}")
  expect_consumer_output("${build}/consumer")

elseif(MODE STREQUAL "subdirectory")
  set(source "${WORK_DIR}/subdirectory")
  set(build "${WORK_DIR}/subdirectory-build")
  file(REMOVE_RECURSE "${source}")
  file(COPY "${consumer_dir}/CMakeLists.txt" "${consumer_dir}/main.cpp" DESTINATION "${source}")
  file(CREATE_LINK "${SOURCE_DIR}" "${source}/refcount" SYMBOLIC)
  configure_and_build("${source}" "${build}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
  expect_consumer_output("${build}/consumer")

  # The libraries and the program, and nothing of refcount's development.
  if(NOT EXISTS "${build}/refcount/app/refcount-demo" OR EXISTS "${build}/refcount/tests")
    message(FATAL_ERROR "the subdirectory built other than the libraries and the program")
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

elseif(MODE STREQUAL "readme")
  file(READ "${SOURCE_DIR}/README.md" readme)
  file(STRINGS "${consumer_dir}/CMakeLists.txt" shown
    REGEX "^ *(find_package|add_subdirectory|target_link_libraries)\\(")
  list(APPEND shown "${pkg_config_command}")
  foreach(line IN LISTS shown)
    string(STRIP "${line}" line)
    string(FIND "${readme}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "README.md does not show what the tests run: ${line}")
    endif()
  endforeach()

else()
  message(FATAL_ERROR "unknown MODE: ${MODE}")
endif()
