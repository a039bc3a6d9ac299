# Tracked and untracked code that make or count the same user's component,
# in one program: compiles PROGRAM_here.cpp and PROGRAM_there.cpp (PROGRAM is
# greeter or loud), one with tracking and one without (TRACKED names the
# tracked one), at OPTIMIZATION, links them in ORDER (tracked-first or
# untracked-first, which decides the copy of the component's inline
# functions the linker keeps) with the tracking library, and runs the
# program with each of MODES as its argument, or once with none. Passes only
# if every run ends abnormally with one line that says the program mixes the
# two builds: never in silence, with a report, or with a fault that blames
# something else. With TRACKED=both, the twin of such a program, both are
# tracked, and each run of MODE:STATUS must end with STATUS and say nothing
# of mixing, and a report where STATUS is that of a run that leaked, 9.
# COUNT, where given, is the greeter's count instead of AbstractRefCount.
#
#   cmake -DCXX=<compiler> "-DINCLUDES=<dir;...>" -DTRACKING_LIBRARY=<file>
#         -DWORK_DIR=<scratch> -DPROGRAM=greeter|loud -DTRACKED=here|there|both
#         -DORDER=... -DOPTIMIZATION=O0|O2 [-DMODES=<mode[:status];...>]
#         [-DCOUNT=<the greeter's count>]
#         -P mixed-run.cmake

cmake_minimum_required(VERSION 3.25)

set(flags -std=c++17 -${OPTIMIZATION})
if(DEFINED COUNT)
  list(APPEND flags -DGREETER_COUNT=${COUNT})
endif()
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags "-I${dir}")
endforeach()
file(MAKE_DIRECTORY "${WORK_DIR}")

foreach(unit IN ITEMS here there)
  set(unit_flags "")
  if(unit STREQUAL TRACKED OR TRACKED STREQUAL "both")
    set(unit_flags -DREFCOUNT_TRACKING=1 -fno-omit-frame-pointer -fno-optimize-sibling-calls)
  endif()
  execute_process(
    COMMAND "${CXX}" ${flags} ${unit_flags} -c "${CMAKE_CURRENT_LIST_DIR}/${PROGRAM}_${unit}.cpp"
            -o "${WORK_DIR}/${unit}.o"
    COMMAND_ERROR_IS_FATAL ANY)
  if(unit STREQUAL TRACKED)
    set(tracked_object "${WORK_DIR}/${unit}.o")
  else()
    set(untracked_object "${WORK_DIR}/${unit}.o")
  endif()
endforeach()

if(TRACKED STREQUAL "both")
  set(objects "${WORK_DIR}/here.o" "${WORK_DIR}/there.o")
elseif(ORDER STREQUAL "tracked-first")
  set(objects "${tracked_object}" "${untracked_object}")
else()
  set(objects "${untracked_object}" "${tracked_object}")
endif()
cmake_path(GET TRACKING_LIBRARY PARENT_PATH library_dir)
execute_process(
  COMMAND "${CXX}" ${objects} "${TRACKING_LIBRARY}" "-Wl,-rpath,${library_dir}"
          -o "${WORK_DIR}/mixed"
  COMMAND_ERROR_IS_FATAL ANY)

set(runs "${MODES}")
if(NOT runs)
  set(runs "(none)")
endif()
foreach(run IN LISTS runs)
  string(REPLACE ":" ";" run "${run}")
  list(GET run 0 mode)
  if(mode STREQUAL "(none)")
    set(mode "")
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env REFCOUNT_TRACK_EXITCODE=9 "${WORK_DIR}/mixed" ${mode}
    RESULT_VARIABLE status ERROR_VARIABLE err)
  if(TRACKED STREQUAL "both")
    list(GET run 1 expected)
    if(NOT status EQUAL expected OR err MATCHES "built both"
       OR (status EQUAL 9 AND NOT err MATCHES "^refcount: 1 component still alive")
       OR (NOT status EQUAL 9 AND NOT err STREQUAL ""))
      message(FATAL_ERROR "the program built one way, run with \"${mode}\", ended with ${status} "
        "where ${expected} was expected, and said:\n${err}")
    endif()
  elseif(status EQUAL 0 OR status EQUAL 9
         OR NOT err MATCHES "^refcount: [^\n]*built both with and without REFCOUNT_TRACKING")
    message(FATAL_ERROR "a program built both with and without tracking, run with \"${mode}\", "
      "ended with ${status} and did not say so first:\n${err}")
  endif()
endforeach()
