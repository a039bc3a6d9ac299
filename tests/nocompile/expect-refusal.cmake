# Runs a compile that must fail and checks what a user reads first: the first
# line that says "error", and the line of source that both compilers quote
# under their first note (for a deleted function, its declaration; for an
# ambiguous name, the first candidate), must give REASON; and the whole diagnostic may take at most MAX_LINES
# lines (0: any number), so that a refusal meant to teach stays short.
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
if(first_error MATCHES "deleted|ambiguous|multiple base classes")
  # The first note after the error, and the line it quotes.
  string(FIND "${out}" "${first_error}" error_at)
  string(SUBSTRING "${out}" ${error_at} -1 from_error)
  string(REPLACE ";" "\\;" from_error "${from_error}")
  string(REPLACE "\n" ";" lines_after "${from_error}")
  set(quote_next FALSE)
  foreach(line IN LISTS lines_after)
    if(quote_next)
      string(APPEND first_error "\n${line}")
      break()
    elseif(line MATCHES "note: ")
      set(quote_next TRUE)
    endif()
  endforeach()
endif()
if(NOT first_error MATCHES "${REASON}")
  message(FATAL_ERROR "the first error does not say '${REASON}':\n${first_error}\n\nwhole output:\n${out}")
endif()

string(REGEX MATCHALL "\n" newlines "${out}")
list(LENGTH newlines lines)
if(MAX_LINES GREATER 0 AND lines GREATER MAX_LINES)
  message(FATAL_ERROR "the refusal takes ${lines} lines, more than ${MAX_LINES}:\n${out}")
endif()
