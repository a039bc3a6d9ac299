# Runs a program of a tracking build the way a user does, with the
# environment of one MODE, and checks what it reports at exit and how it
# ends:
#   stderr    the leaks example: the report on standard error, status 0
#   exitcode  the same with REFCOUNT_TRACK_EXITCODE=7: status 7
#   clean     a program that leaks nothing: silent, status 0 despite the code
#   file      REFCOUNT_TRACK_OUTPUT: the report in the file, none on stderr
#   filtered  REFCOUNT_TRACK_CLASS=Worker and REFCOUNT_TRACK_STACKS=0
#   unnamed   the leaks example built without debug information: the same
#             facts, each function with its module and offset, and no frame
#             of the library's own
#   again     a program that made a report while it ran, and leaked one
#             component: the exit report names its class as it was named
#             before, and REFCOUNT_TRACK_CLASS still finds it
#   refused   the setting SETTING (NAME=VALUE) cannot be read: the program
#             never starts, and one line says why, with status 1
#   unloaded  a host, given the plug-in ARGUMENT, that leaks the plug-in's
#             component and unloads it: the report names the class
#   looked    the same host, given "looked" after the plug-in: it made a
#             report before it loaded the plug-in, and keeps it loaded; the
#             report names the plug-in's function with its file and line
#   forked    with REFCOUNT_TRACK_OUTPUT, a program that leaks nothing and
#             writes "PID;STATUS" of a forked child that leaked and ended
#             with exit(): the child's report is in the file with .PID
#             appended, the program's own, empty, where it was asked for
#   shown     the leaks example's report is the one that DOCUMENT shows, but
#             for its addresses and the source tree SOURCE_DIR
#
#   cmake -DMODE=... -DPROGRAM=<program> -DWORK_DIR=<scratch> [-DSETTING=...]
#         [-DDOCUMENT=<file.md> -DSOURCE_DIR=<dir>] -P tracking-exit.cmake

cmake_minimum_required(VERSION 3.25)

function(run_program)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=REFCOUNT_TRACK_EXITCODE --unset=REFCOUNT_TRACK_OUTPUT
            --unset=REFCOUNT_TRACK_STACKS --unset=REFCOUNT_TRACK_CLASS ${ARGN} "${PROGRAM}" ${ARGUMENT}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status "${status}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(fail message)
  message(FATAL_ERROR "${message}\nstatus ${status}, standard error:\n${err}")
endfunction()

function(expect_contains text)
  foreach(expected IN LISTS ARGN)
    string(FIND "${text}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the report does not say \"${expected}\":\n${text}")
    endif()
  endforeach()
endfunction()

set(leak_facts
  "refcount: 5 components still alive: 4 Task, 1 Worker"
  "its creation reference was never adopted by a handle nor released"
  "do not balance, by caller, with the net count of each:\n    +1 main  "
  "\n      +1 forgetACreation()  "
  "holds a reference, taken at\n    leakAHandle()"
  "1 CompPtr inside Task #4 holds a reference"
  "1 CompPtr inside Task #3 holds a reference"
  "\n      +1 Worker::Start()  ")

if(MODE STREQUAL "stderr")
  run_program()
  if(NOT status EQUAL 0)
    fail("a run that leaked changed its status without being asked to")
  endif()
  expect_contains("${err}" ${leak_facts})
  string(FIND "${err}" "shared()" at)
  if(NOT at EQUAL -1)
    fail("the task that a static held and released at exit was reported")
  endif()

elseif(MODE STREQUAL "exitcode")
  run_program(REFCOUNT_TRACK_EXITCODE=7)
  if(NOT status EQUAL 7)
    fail("REFCOUNT_TRACK_EXITCODE=7 did not end the leaking run with status 7")
  endif()

elseif(MODE STREQUAL "clean")
  run_program(REFCOUNT_TRACK_EXITCODE=7)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    fail("a run that leaked nothing was not silent with status 0")
  endif()

elseif(MODE STREQUAL "file")
  set(report "${WORK_DIR}/tracking-report.txt")
  file(REMOVE "${report}")
  run_program("REFCOUNT_TRACK_OUTPUT=${report}")
  if(NOT err STREQUAL "")
    fail("the report went to standard error, not only to the file")
  endif()
  file(READ "${report}" written)
  expect_contains("${written}" ${leak_facts})

elseif(MODE STREQUAL "filtered")
  run_program(REFCOUNT_TRACK_CLASS=Worker REFCOUNT_TRACK_STACKS=0)
  expect_contains("${err}" "refcount: 1 component still alive: 1 Worker" "+1 ")
  string(FIND "${err}" ".cpp:" stack_at)
  string(FIND "${err}" "Task" task_at)
  if(NOT stack_at EQUAL -1 OR NOT task_at EQUAL -1)
    fail("REFCOUNT_TRACK_STACKS=0 still printed stacks, or REFCOUNT_TRACK_CLASS=Worker a Task")
  endif()
  if(err MATCHES " at\n")
    fail("REFCOUNT_TRACK_STACKS=0 left a line that says \"at\" and no stack after it")
  endif()

elseif(MODE STREQUAL "unnamed")
  run_program()
  expect_contains("${err}" ${leak_facts})
  if(NOT err MATCHES "\n    forgetACreation\\(\\)  [^\n]*leaks[^\n]*\\+0x[0-9a-f]+\n")
    fail("a frame without a line does not give its module and offset")
  endif()
  foreach(machinery IN ITEMS CreateComp MakeComp refcount::tracking "CompPtr<")
    string(FIND "${err}" "${machinery}" at)
    if(NOT at EQUAL -1)
      fail("the report shows a frame of the library's own: ${machinery}")
    endif()
  endforeach()

elseif(MODE STREQUAL "again")
  foreach(filter IN ITEMS "" "REFCOUNT_TRACK_CLASS=Leaked")
    run_program(${filter})
    expect_contains("${err}" "refcount: 1 component still alive: 1 (anonymous namespace)::Leaked\n"
      "\n(anonymous namespace)::Leaked #1 at " "created at\n    main  ")
  endforeach()

elseif(MODE STREQUAL "refused")
  run_program("${SETTING}")
  if(NOT status EQUAL 1 OR NOT err MATCHES "^refcount: ${SETTING} is not [^\n]+\n$")
    fail("${SETTING} was not refused with one line and status 1")
  endif()
  if(NOT out STREQUAL "")
    fail("the program ran despite ${SETTING}:\n${out}")
  endif()

elseif(MODE STREQUAL "unloaded")
  run_program(REFCOUNT_TRACK_EXITCODE=7)
  if(NOT status EQUAL 7)
    fail("the leak of an unloaded plug-in's component did not end the run with status 7")
  endif()
  expect_contains("${err}" "refcount: 1 component still alive: 1 (anonymous namespace)::Forgotten"
    "its creation reference was never adopted")

elseif(MODE STREQUAL "looked")
  run_program()
  if(NOT err MATCHES "\n    forgetful_plugin_create  [^\n]*forgetful_plugin[.]cpp:[0-9]+\n")
    fail("the report does not name the plug-in's function with its file and line")
  endif()

elseif(MODE STREQUAL "forked")
  set(report "${WORK_DIR}/tracking-forked-report.txt")
  file(GLOB stale "${report}*")
  if(stale)
    file(REMOVE ${stale})
  endif()
  run_program("REFCOUNT_TRACK_OUTPUT=${report}" REFCOUNT_TRACK_EXITCODE=7)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "^[0-9]+;7\n$")
    fail("the program did not end well, silent, after a child that leaked and ended with 7:\n${out}")
  endif()
  string(REGEX REPLACE ";.*" "" child "${out}")
  if(NOT EXISTS "${report}.${child}")
    fail("the child's report is not in ${report}.${child}")
  endif()
  file(READ "${report}.${child}" written)
  expect_contains("${written}"
    "refcount: 1 component still alive: 1 (anonymous namespace)::LeakedByTheChild")
  file(READ "${report}" own)
  if(NOT own STREQUAL "")
    fail("the program's own report, of nothing, is not empty:\n${own}")
  endif()

elseif(MODE STREQUAL "shown")
  run_program()
  string(REGEX REPLACE "0x[0-9a-f]+" "0x…" report "${err}")
  string(REPLACE "${SOURCE_DIR}/" "" report "${report}")
  file(READ "${DOCUMENT}" document)
  string(FIND "${document}" "```text\n${report}```\n" at)
  if(at EQUAL -1)
    fail("${DOCUMENT} does not show the report as it is:\n${report}")
  endif()

else()
  message(FATAL_ERROR "unknown MODE: ${MODE}")
endif()
