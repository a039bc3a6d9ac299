# The benchmark's chart and what it says of its run, as a user meets them,
# run by ctest:
#   MODE=list     listing the cases leaves the last chart as it was
#   MODE=nothing  so does a filter that matches no case
#   MODE=brief    so does a brief run, at the default place of the chart
#   MODE=colours  no two series of a chart share a colour
#   MODE=cpus     a run on one CPU warns of the cases on more threads, and its
#                 header names the CPU (with TASKSET, the taskset program)
# with PROGRAM, the benchmark, and WORK_DIR, where the charts go.

cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY "${WORK_DIR}")
set(chart "${WORK_DIR}/chart-${MODE}.svg")

if(MODE STREQUAL "colours")
  file(REMOVE "${chart}")
  # The cases of the chart, briefly: the figures do not matter here.
  execute_process(
    COMMAND "${PROGRAM}" "--chart=${chart}" --benchmark_min_time=0.001
            "--benchmark_filter=^(floor|peer|AbstractRefCount|ContendedRefCount|WeakRefCount)/"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT EXISTS "${chart}")
    message(FATAL_ERROR "the benchmark drew no chart (status ${status}):\n${output}")
  endif()
  file(READ "${chart}" svg)
  # Each series is a group with its title, and its line's colour is the first
  # single-quoted stroke after it.
  string(REGEX MATCHALL "<g id=\"gnuplot_plot_[0-9]+\" ><title>[^<]*</title>[^']*'rgb\\([^)]*\\)'"
         series "${svg}")
  list(LENGTH series count)
  if(count LESS 9)
    message(FATAL_ERROR "the chart has ${count} series, fewer than the 9 contended cases")
  endif()
  set(seen "")
  foreach(one IN LISTS series)
    string(REGEX REPLACE ".*<title>([^<]*)</title>.*" "\\1" title "${one}")
    string(REGEX REPLACE ".*'(rgb\\([^)]*\\))'$" "\\1" colour "${one}")
    string(REPLACE " " "" colour "${colour}")
    if(colour IN_LIST seen)
      message(FATAL_ERROR "\"${title}\" has the colour ${colour} of an earlier series")
    endif()
    list(APPEND seen "${colour}")
  endforeach()
  return()
endif()

if(MODE STREQUAL "brief")
  # A copy of the program, so that its default chart, beside it, is this
  # test's, and a brief run, as CI makes, of cases that run clean under
  # ThreadSanitizer: libstdc++ 12's std::atomic<std::shared_ptr>, a peer of
  # the slot, gives back the lock bit of a load with a relaxed decrement,
  # which it reports as a race with the next store.
  set(dir "${WORK_DIR}/brief")
  file(REMOVE_RECURSE "${dir}")
  file(COPY "${PROGRAM}" DESTINATION "${dir}")
  get_filename_component(name "${PROGRAM}" NAME)
  set(previous "<svg>the full run's chart</svg>\n")
  file(WRITE "${dir}/${name}.svg" "${previous}")
  execute_process(
    COMMAND "${dir}/${name}" --benchmark_min_time=0.001 "--benchmark_filter=^(floor|AbstractRefCount)/"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the benchmark failed (status ${status}):\n${output}")
  endif()
  file(READ "${dir}/${name}.svg" after)
  if(NOT after STREQUAL previous)
    message(FATAL_ERROR "a brief run overwrote the full run's chart with:\n${after}")
  endif()
  if(NOT output MATCHES "\nNo chart: a brief run leaves the chart of a full run, [^\n]*${name}[.]svg, as it was")
    message(FATAL_ERROR "a brief run did not say why it drew no chart:\n${output}")
  endif()
  return()
endif()

if(MODE STREQUAL "cpus")
  # The first CPU this test may run on, from its shell's affinity list.
  execute_process(COMMAND sh -c "\"${TASKSET}\" -cp $$" OUTPUT_VARIABLE affinity
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT affinity MATCHES ": ([0-9]+)")
    message(FATAL_ERROR "no affinity list from taskset: ${affinity}")
  endif()
  set(cpu "${CMAKE_MATCH_1}")
  execute_process(
    COMMAND "${TASKSET}" -c "${cpu}" "${PROGRAM}" "--chart=${WORK_DIR}/chart-cpus.svg"
            --benchmark_min_time=0.001 "--benchmark_filter=^floor/atomic/"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the benchmark failed (status ${status}):\n${output}")
  endif()
  if(NOT output MATCHES "^refcount-bench on [^\n]*, on (1 of |all )its [0-9]+ logical CPUs [(]${cpu}[)];")
    message(FATAL_ERROR "the header does not name CPU ${cpu} alone:\n${output}")
  endif()
  foreach(threads 2 4 8)
    if(NOT output MATCHES "\nwarning: cases on ${threads} threads run on 1 CPU [(]${cpu}[)]: ")
      message(FATAL_ERROR "no warning of the cases on ${threads} threads:\n${output}")
    endif()
  endforeach()
  return()
endif()

if(MODE STREQUAL "list")
  set(flag --benchmark_list_tests=true)
elseif(MODE STREQUAL "nothing")
  set(flag "--benchmark_filter=^no-case-has-this-name$")
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
set(previous "<svg>the last chart</svg>\n")
file(WRITE "${chart}" "${previous}")
execute_process(COMMAND "${PROGRAM}" "--chart=${chart}" ${flag}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the benchmark failed (status ${status}):\n${output}")
endif()
file(READ "${chart}" after)
if(NOT after STREQUAL previous)
  message(FATAL_ERROR "the last chart was overwritten with:\n${after}\nafter:\n${output}")
endif()
