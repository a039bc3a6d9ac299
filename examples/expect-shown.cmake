# Passes if the Markdown file DOCUMENT shows each of the files in FILES whole,
# each in a fenced block of its own: the source of an example, as it is, and
# what it prints.
#
#   cmake -DDOCUMENT=<file.md> "-DFILES=<source>;<expected output>" -P expect-shown.cmake

cmake_minimum_required(VERSION 3.25)

file(READ "${DOCUMENT}" document)
foreach(shown IN LISTS FILES)
  file(READ "${shown}" text)
  string(FIND "${document}" "\n${text}```\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${DOCUMENT} does not show ${shown} as it is")
  endif()
endforeach()
