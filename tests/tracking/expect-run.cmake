# Runs PROGRAM with ARGUMENTS as the tracking preset's tests run, with
# REFCOUNT_TRACK_EXITCODE=23, and passes only if it ends with status STATUS,
# writes the lines OUTPUT to standard output, where given, and to standard
# error what the regular expression ERROR matches, or nothing where it is not
# given.
#
#   cmake -DPROGRAM=<program> [-DARGUMENTS=<a;b>] -DSTATUS=<n> [-DOUTPUT=<line;line>]
#         [-DERROR=<regex>] -P expect-run.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env REFCOUNT_TRACK_EXITCODE=23 "${PROGRAM}" ${ARGUMENTS}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(said "status ${status}, standard output:\n${out}\nstandard error:\n${err}")
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS} did not end with status ${STATUS}: ${said}")
endif()
if(DEFINED OUTPUT)
  string(REPLACE ";" "\n" expected "${OUTPUT}\n")
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS} did not write\n${expected}: ${said}")
  endif()
endif()
if(DEFINED ERROR)
  if(NOT err MATCHES "${ERROR}")
    message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS} did not say what \"${ERROR}\" matches: ${said}")
  endif()
elseif(NOT err STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS} said something on standard error: ${said}")
endif()
