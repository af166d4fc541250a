# SPDX-License-Identifier: Apache-2.0
# cmake -DNM=<nm> -DLIBRARY=<archive> "-DALLOWED=<name;...>" -P CheckGLCalls.cmake
# Fails unless the OpenGL, GLX and EGL functions the library refers to are exactly ALLOWED:
# drawing goes into the host's context and state through these calls and no others.
execute_process(COMMAND ${NM} --undefined-only ${LIBRARY}
                OUTPUT_VARIABLE Listing RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "${NM} --undefined-only ${LIBRARY} failed: ${Result}")
endif()
string(REGEX MATCHALL "[^\n]+" Lines "${Listing}")
set(Names "")
foreach(Line IN LISTS Lines)
  # "                 U <name>"; the per-member headers "<member>.o:" carry no type letter.
  if(Line MATCHES "^ *U +((gl|egl)[A-Z][A-Za-z0-9_]*)$")
    list(APPEND Names "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES Names)
list(SORT Names)
set(Expected ${ALLOWED})
list(SORT Expected)
if(NOT Names STREQUAL Expected)
  message(FATAL_ERROR "${LIBRARY} calls [${Names}], expected exactly [${Expected}]")
endif()
message(STATUS "OpenGL calls: ${Names}")
