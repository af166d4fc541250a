# SPDX-License-Identifier: Apache-2.0
# cmake -DNM=<nm> -DLIBRARY=<archive> -P CheckNoPathCode.cmake
# Fails when the archive defines any of the path's code or the plug-in's exports: it must hold
# the path's stored form (PathForm) and nothing else of the plug-in.
execute_process(COMMAND ${NM} -C --defined-only ${LIBRARY}
                OUTPUT_VARIABLE Listing RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "${NM} -C --defined-only ${LIBRARY} failed: ${Result}")
endif()
if(NOT Listing MATCHES " PathForm\\(\\)")
  message(FATAL_ERROR "${LIBRARY} does not define PathForm()")
endif()
string(REGEX MATCHALL "[^\n]+" Lines "${Listing}")
set(Found "")
foreach(Line IN LISTS Lines)
  # "<address> <type> <name>"; code and data only (weak template instances say nothing).
  if(Line MATCHES "^[0-9A-Fa-f]* [TDBR] (TPath::.*|vtable for TPath|PathRec|GetName|GetMoverKind|GetStoredRec|MoverDialog.*)$")
    list(APPEND Found "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(Found)
  message(FATAL_ERROR "${LIBRARY} defines the plug-in's own code: ${Found}")
endif()
