# Runs a compile that must fail and checks what a user reads first: the first
# line that says "error" must give REASON, and the whole diagnostic may take at
# most MAX_LINES lines (0: any number), so that a refusal meant to teach stays
# short.
#
#   cmake -DREASON=<regex> -DMAX_LINES=<n> -P expect-refusal.cmake -- <compiler> <args>...

cmake_minimum_required(VERSION 3.25)

set(command)
set(seen_separator FALSE)
foreach(i RANGE 1 ${CMAKE_ARGC})
  if(seen_separator AND DEFINED CMAKE_ARGV${i})
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(seen_separator TRUE)
  endif()
endforeach()

execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "the compiler accepted what it must refuse")
endif()

string(REGEX MATCH "[^\n]*error[^\n]*" first_error "${out}")
if(NOT first_error MATCHES "${REASON}")
  message(FATAL_ERROR "the first error does not say '${REASON}':\n${first_error}\n\nwhole output:\n${out}")
endif()

string(REGEX MATCHALL "\n" newlines "${out}")
list(LENGTH newlines lines)
if(MAX_LINES GREATER 0 AND lines GREATER MAX_LINES)
  message(FATAL_ERROR "the refusal takes ${lines} lines, more than ${MAX_LINES}:\n${out}")
endif()
