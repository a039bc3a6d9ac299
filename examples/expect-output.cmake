# Runs PROGRAM and passes if it exits 0 and prints exactly what the file
# EXPECTED holds.
#
#   cmake -DPROGRAM=<program> -DEXPECTED=<file> -P expect-output.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${PROGRAM}" OUTPUT_VARIABLE out RESULT_VARIABLE status)
file(READ "${EXPECTED}" expected)
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR
    "${PROGRAM} ended with ${status} and printed:\n${out}\nwhere this was expected:\n${expected}")
endif()
