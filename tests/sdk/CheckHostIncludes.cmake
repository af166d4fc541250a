# SPDX-License-Identifier: Apache-2.0
# cmake -DSOURCE=<project source dir> -P CheckHostIncludes.cmake
# Fails when a host (kestrel-host, the example) includes a header of the plug-in's own: hosts
# reach paths and the plug-in through the host API (sdk/) and the installed headers alone.
set(Private FrmPath.h FrmPathForm.h FrmMarker.h PathForm.h ErrorBox.h GuiApp.h)
file(GLOB_RECURSE Sources ${SOURCE}/host/*.cpp ${SOURCE}/host/*.h
                          ${SOURCE}/examples/*.cpp ${SOURCE}/examples/*.h)
set(Found "")
foreach(File IN LISTS Sources)
  file(STRINGS ${File} Includes REGEX "^#include [<\"]")
  foreach(Line IN LISTS Includes)
    foreach(Name IN LISTS Private)
      if(Line MATCHES "[<\"/]${Name}[>\"]")
        file(RELATIVE_PATH Shown ${SOURCE} ${File})
        list(APPEND Found "${Shown}: ${Line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(Found)
  list(JOIN Found "\n  " Lines)
  message(FATAL_ERROR "hosts include the plug-in's own headers:\n  ${Lines}")
endif()
list(LENGTH Sources Count)
message(STATUS "${Count} host sources, none includes the plug-in's own headers")
