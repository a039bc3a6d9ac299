# Tracked and untracked code that make the same user's component, in one
# program: compiles greeter_here.cpp and greeter_there.cpp, one with tracking
# and one without (TRACKED names the tracked one), at OPTIMIZATION, links them
# in ORDER (tracked-first or untracked-first, which decides the copy of the
# component's inline functions the linker keeps) with the tracking library,
# and runs the program. Passes only if it ends abnormally with one line that
# says the program mixes the two builds: never in silence, with a report, or
# with a fault that blames something else.
#
#   cmake -DCXX=<compiler> "-DINCLUDES=<dir;...>" -DTRACKING_LIBRARY=<file>
#         -DWORK_DIR=<scratch> -DTRACKED=here|there -DORDER=... -DOPTIMIZATION=O0|O2
#         -P mixed-run.cmake

cmake_minimum_required(VERSION 3.25)

set(flags -std=c++17 -${OPTIMIZATION})
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags "-I${dir}")
endforeach()
file(MAKE_DIRECTORY "${WORK_DIR}")

foreach(unit IN ITEMS here there)
  set(unit_flags "")
  if(unit STREQUAL TRACKED)
    set(unit_flags -DREFCOUNT_TRACKING=1 -fno-omit-frame-pointer -fno-optimize-sibling-calls)
  endif()
  execute_process(
    COMMAND "${CXX}" ${flags} ${unit_flags} -c "${CMAKE_CURRENT_LIST_DIR}/greeter_${unit}.cpp"
            -o "${WORK_DIR}/${unit}.o"
    COMMAND_ERROR_IS_FATAL ANY)
  if(unit STREQUAL TRACKED)
    set(tracked_object "${WORK_DIR}/${unit}.o")
  else()
    set(untracked_object "${WORK_DIR}/${unit}.o")
  endif()
endforeach()

if(ORDER STREQUAL "tracked-first")
  set(objects "${tracked_object}" "${untracked_object}")
else()
  set(objects "${untracked_object}" "${tracked_object}")
endif()
cmake_path(GET TRACKING_LIBRARY PARENT_PATH library_dir)
execute_process(
  COMMAND "${CXX}" ${objects} "${TRACKING_LIBRARY}" "-Wl,-rpath,${library_dir}"
          -o "${WORK_DIR}/mixed"
  COMMAND_ERROR_IS_FATAL ANY)

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env REFCOUNT_TRACK_EXITCODE=9 "${WORK_DIR}/mixed"
  RESULT_VARIABLE status ERROR_VARIABLE err)
if(status EQUAL 0 OR status EQUAL 9
   OR NOT err MATCHES "^refcount: [^\n]*built both with and without REFCOUNT_TRACKING")
  message(FATAL_ERROR "a program built both with and without tracking ended with ${status} "
    "and did not say so first:\n${err}")
endif()
