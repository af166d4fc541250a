# SPDX-License-Identifier: Apache-2.0
# cmake -DINCLUDE=<prefix>/include -DCXX=<compiler> -DGUIDE=<writing-a-host.md> -DWORK=<dir>
# -P CheckHeaders.cmake: the installed headers as a host meets them. Each one alone under C++17
# stops first at the one error that says C++20 is needed; each C++ fragment of the guide that is
# a whole translation unit compiles under C++20 against them, as the guide writes it.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

file(GLOB Headers RELATIVE ${INCLUDE}/kestrel ${INCLUDE}/kestrel/*.h)
list(REMOVE_ITEM Headers KestrelVersion.h)  # macros only, for any standard
foreach(Header IN LISTS Headers)
  file(WRITE ${WORK}/${Header}.cpp "#include <kestrel/${Header}>\n")
  execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -I${INCLUDE} ${WORK}/${Header}.cpp
                  RESULT_VARIABLE Rc ERROR_VARIABLE Err OUTPUT_QUIET)
  string(REGEX MATCH "error: [^\n]*" First "${Err}")
  if(Rc EQUAL 0 OR NOT First MATCHES "Kestrel's headers need C\\+\\+20")
    message(FATAL_ERROR "<kestrel/${Header}> under C++17: exit ${Rc}, first ${First}\n${Err}")
  endif()
endforeach()

file(READ ${GUIDE} Text)
string(REPLACE ";" "<semicolon>" Text "${Text}")
string(REGEX MATCHALL "```cpp\n[^`]*```" Fragments "${Text}")
# Only fragments that are whole translation units (they begin with their includes); the others
# are lines out of a host.
list(FILTER Fragments INCLUDE REGEX "^```cpp\n#include")
list(LENGTH Fragments Count)
set(N 0)
foreach(Fragment IN LISTS Fragments)
  math(EXPR N "${N} + 1")
  string(REGEX REPLACE "^```cpp\n(.*)```$" "\\1" Code "${Fragment}")
  string(REPLACE "<semicolon>" ";" Code "${Code}")
  file(WRITE ${WORK}/fragment-${N}.cpp "${Code}")
  execute_process(COMMAND ${CXX} -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I${INCLUDE}
                          ${WORK}/fragment-${N}.cpp
                  RESULT_VARIABLE Rc ERROR_VARIABLE Err OUTPUT_QUIET)
  if(Rc)
    message(FATAL_ERROR "the guide's fragment ${N} does not compile:\n${Code}\n${Err}")
  endif()
endforeach()
message(STATUS "${Count} fragments of the guide compiled; ${Headers} refuse C++17")
