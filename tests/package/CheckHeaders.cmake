# SPDX-License-Identifier: Apache-2.0
# cmake -DINCLUDE=<prefix>/include -DCXX=<compiler> -DSOURCE=<project root> -DWORK=<dir>
# -P CheckHeaders.cmake: the installed headers as a host meets them. Each one alone under C++17
# stops first at the one error that says C++20 is needed; each C++ fragment of the documents
# compiles under C++20 against them, as the documents write it.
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

# Every C++ fragment of the documents (README.md and docs/*.md). One that is a whole translation
# unit (it begins with its includes) compiles as it stands; lines out of a host compile inside
# the function that the comment just before them gives ("<!-- compiled in: SIGNATURE -->"),
# with every installed header included. A fragment that is neither is an error.
file(GLOB Documents ${SOURCE}/README.md ${SOURCE}/docs/*.md)
set(Includes "")
foreach(Header IN LISTS Headers)
  string(APPEND Includes "#include <kestrel/${Header}>\n")
endforeach()
set(N 0)
foreach(Document IN LISTS Documents)
  file(READ ${Document} Text)
  string(REPLACE ";" "<semicolon>" Text "${Text}")
  string(REGEX MATCHALL "(<!-- compiled in: [^\n]* -->\n)?```(cpp|c\\+\\+)\n[^`]*```" Fragments
         "${Text}")
  foreach(Fragment IN LISTS Fragments)
    math(EXPR N "${N} + 1")
    string(REGEX REPLACE "^(<!-- compiled in: [^\n]* -->\n)?```[^\n]*\n(.*)```$" "\\2" Code
           "${Fragment}")
    string(REPLACE "<semicolon>" ";" Code "${Code}")
    if(Fragment MATCHES "^<!-- compiled in: ([^\n]*) -->")
      set(Unit "${Includes}\n${CMAKE_MATCH_1} {\n${Code}}\n")
    elseif(Code MATCHES "^#include")
      set(Unit "${Code}")
    else()
      message(FATAL_ERROR "${Document}: fragment ${N} is no whole translation unit and no comment "
                          "before it gives the function it runs in:\n${Code}")
    endif()
    file(WRITE ${WORK}/fragment-${N}.cpp "${Unit}")
    execute_process(COMMAND ${CXX} -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I${INCLUDE}
                            ${WORK}/fragment-${N}.cpp
                    RESULT_VARIABLE Rc ERROR_VARIABLE Err OUTPUT_QUIET)
    if(Rc)
      message(FATAL_ERROR "${Document}: fragment ${N} does not compile:\n${Unit}\n${Err}")
    endif()
  endforeach()
endforeach()
if(N EQUAL 0)
  message(FATAL_ERROR "no C++ fragment found in ${Documents}")
endif()
message(STATUS "${N} fragments of the documents compiled; ${Headers} refuse C++17")
