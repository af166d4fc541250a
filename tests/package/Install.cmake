# SPDX-License-Identifier: Apache-2.0
# cmake -DBUILD=<build tree> -DPREFIX=<dir> -P Install.cmake: installs BUILD into an empty PREFIX.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE Rc)
if(Rc)
  message(FATAL_ERROR "cmake --install failed: ${Rc}")
endif()
