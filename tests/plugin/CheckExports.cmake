# SPDX-License-Identifier: Apache-2.0
# cmake -DNM=<nm> -DLIBRARY=<file> "-DEXPORTS=<name;...>" -P CheckExports.cmake
# Fails unless the library's defined dynamic symbols are exactly EXPORTS: a host must see the
# exported functions and nothing of the classes, registry or error settings behind them.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE Listing RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed: ${Result}")
endif()
string(REGEX MATCHALL "[^\n]+" Lines "${Listing}")
set(Names "")
foreach(Line IN LISTS Lines)
  # "<address> <type> <name>"
  string(REGEX REPLACE "^[0-9A-Fa-f]* *[A-Za-z] +" "" Name "${Line}")
  list(APPEND Names "${Name}")
endforeach()
list(SORT Names)
set(Expected ${EXPORTS})
list(SORT Expected)
if(NOT Names STREQUAL Expected)
  message(FATAL_ERROR "${LIBRARY} exports [${Names}], expected exactly [${Expected}]")
endif()
message(STATUS "exports: ${Names}")
