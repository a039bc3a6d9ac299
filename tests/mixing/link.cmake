# Tracked and untracked code must not mix: compiles provider.cpp with
# tracking and user.cpp without, and passes only if the link fails on the
# function between them, while the same two files link when both are
# untracked. Then checks that the untracked objects name nothing of
# tracking, as an untracked build must not, and that an untracked copy of a
# handle, unoptimised, passes nothing that only tracking reads, nor a slot's
# operation calls its protocol through a function that only tracking needs
# (HANDLES, a source that makes every operation of the handles and a slot).
#
#   cmake -DCXX=<compiler> "-DINCLUDES=<dir;...>" -DHANDLES=<source> -DWORK_DIR=<scratch>
#         -P link.cmake

cmake_minimum_required(VERSION 3.25)

set(flags -std=c++17)
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags "-I${dir}")
endforeach()
file(MAKE_DIRECTORY "${WORK_DIR}")

function(compile source object)
  execute_process(COMMAND "${CXX}" ${flags} ${ARGN} -c "${CMAKE_CURRENT_LIST_DIR}/${source}"
                          -o "${WORK_DIR}/${object}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

compile(provider.cpp provider-tracked.o -DREFCOUNT_TRACKING=1)
compile(provider.cpp provider.o)
compile(user.cpp user.o)

execute_process(COMMAND "${CXX}" "${WORK_DIR}/user.o" "${WORK_DIR}/provider.o" -o "${WORK_DIR}/same"
  RESULT_VARIABLE status ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "two untracked translation units did not link:\n${out}")
endif()

execute_process(COMMAND "${CXX}" "${WORK_DIR}/user.o" "${WORK_DIR}/provider-tracked.o"
                        -o "${WORK_DIR}/mixed"
  RESULT_VARIABLE status ERROR_VARIABLE out)
if(status EQUAL 0 OR NOT out MATCHES "undefined reference to .Use")
  message(FATAL_ERROR "a tracked and an untracked translation unit linked:\n${out}")
endif()

execute_process(COMMAND "${CXX}" ${flags} -O0 -c "${HANDLES}" -o "${WORK_DIR}/handles.o"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND nm -C "${WORK_DIR}/user.o" "${WORK_DIR}/provider.o" "${WORK_DIR}/handles.o"
  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
if(symbols MATCHES "refcount_tracked|refcount::tracking")
  message(FATAL_ERROR "an untracked object names tracking:\n${symbols}")
endif()
# The reference a copy takes is taken for a handle only where tracking asks
# which handle it is: untracked, CompPtr<I>::Retained takes the I* alone.
string(REGEX MATCHALL "CompPtr<[^\n]*>::Retained\\([^\n]*\\)" retained "${symbols}")
if(NOT retained)
  message(FATAL_ERROR "no copy of a handle in ${HANDLES}:\n${symbols}")
endif()
foreach(function IN LISTS retained)
  string(FIND "${function}" ">::Retained(" at REVERSE)
  math(EXPR at "${at} - 8")
  string(SUBSTRING "${function}" 8 ${at} element)
  string(STRIP "${element}" pointee)  # nm writes "<I<T> >"
  if(NOT function STREQUAL "CompPtr<${element}>::Retained(${pointee}*)")
    message(FATAL_ERROR "an untracked copy passes what only tracking reads: ${function}")
  endif()
endforeach()
# The references a slot's operation takes on its own behalf, or its Visit's
# use on the caller's, are marked by scopes that only tracking needs:
# untracked, no operation of a CompSlot defines a function of its own, such
# as a lambda around its protocol, which an unoptimised object would call.
execute_process(COMMAND nm "${WORK_DIR}/handles.o" OUTPUT_VARIABLE mangled COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n ]*ZZNK?8CompSlot[^\n]*" inside "${mangled}")
if(inside)
  message(FATAL_ERROR "an untracked slot's operation defines functions of its own: ${inside}")
endif()
