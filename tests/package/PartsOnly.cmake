# SPDX-License-Identifier: Apache-2.0
# cmake -DPARTS=library|host -DSOURCE= -DWORK= -DCXX= -P PartsOnly.cmake: this project with
# some parts switched off, and the packages only those parts use made unfindable, so that a
# find_package left behind in a switched-off part fails the configure. Then built and installed.
#   library: the libraries and the plug-in alone (a compiler, CMake, Qt 6 Widgets, OpenGL);
#   host:    and kestrel-host without the viewer (no Qt OpenGL widgets), which then has no view
#            and edit commands.
include(${CMAKE_CURRENT_LIST_DIR}/ExampleSupport.cmake)
file(REMOVE_RECURSE ${WORK})
set(Off -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_BENCH=OFF -DKESTREL_BUILD_FUZZ=OFF)
set(Unfindable GTest benchmark Qt6Test Qt6OpenGLWidgets Qt6OpenGL)
if(PARTS STREQUAL "library")
  list(APPEND Off -DKESTREL_BUILD_HOST=OFF)
  list(APPEND Unfindable CLI11 nlohmann_json PNG TinyGLTF assimp)
else()
  list(APPEND Off -DKESTREL_BUILD_VIEWER=OFF)
endif()
foreach(P IN LISTS Unfindable)
  list(APPEND Off -DCMAKE_DISABLE_FIND_PACKAGE_${P}=ON)
endforeach()
kestrel_run(_ ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_CXX_COMPILER=${CXX} ${Off})
kestrel_run(_ ${CMAKE_COMMAND} --build ${WORK}/build -j 4)
kestrel_run(_ ${CMAKE_COMMAND} --install ${WORK}/build --prefix ${WORK}/prefix)
file(GLOB_RECURSE Installed RELATIVE ${WORK}/prefix ${WORK}/prefix/*)
foreach(Want "include/kestrel/Kestrel.h" "libkestrel_core.a" "libkestrel_scene.a"
             "kestrel/libkestrel.so" "KestrelConfig.cmake" "kestrel.pc")
  if(NOT Installed MATCHES "(^|;)[^;]*${Want}(;|$)")
    message(FATAL_ERROR "${Want} not installed: ${Installed}")
  endif()
endforeach()
if(PARTS STREQUAL "library")
  if(Installed MATCHES "kestrel-host")
    message(FATAL_ERROR "the host was built although switched off: ${Installed}")
  endif()
else()
  kestrel_run(Help ${WORK}/prefix/bin/kestrel-host --help)
  if(NOT Help MATCHES "\n  play " OR Help MATCHES "\n  (view|edit) ")
    message(FATAL_ERROR "kestrel-host without the viewer offers:\n${Help}")
  endif()
endif()
