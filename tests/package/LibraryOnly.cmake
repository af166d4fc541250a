# cmake -DSOURCE= -DWORK= -DCXX= -P LibraryOnly.cmake: this project with only the libraries and
# the plug-in. Every other part is off, and the packages they use are made unfindable, so a
# find_package left behind in a switched-off part fails the configure. Then built and installed.
include(${CMAKE_CURRENT_LIST_DIR}/ExampleSupport.cmake)
file(REMOVE_RECURSE ${WORK})
set(Unfindable)
foreach(P GTest CLI11 benchmark nlohmann_json PNG Qt6Test Qt6OpenGLWidgets Qt6OpenGL)
  list(APPEND Unfindable -DCMAKE_DISABLE_FIND_PACKAGE_${P}=ON)
endforeach()
kestrel_run(_ ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_CXX_COMPILER=${CXX} -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_BENCH=OFF
            -DKESTREL_BUILD_FUZZ=OFF -DKESTREL_BUILD_HOST=OFF ${Unfindable})
kestrel_run(_ ${CMAKE_COMMAND} --build ${WORK}/build -j 4)
kestrel_run(_ ${CMAKE_COMMAND} --install ${WORK}/build --prefix ${WORK}/prefix)
file(GLOB_RECURSE Installed RELATIVE ${WORK}/prefix ${WORK}/prefix/*)
foreach(Want "include/kestrel/Kestrel.h" "libkestrel_core.a" "libkestrel_scene.a"
             "kestrel/libkestrel.so" "KestrelConfig.cmake" "kestrel.pc")
  if(NOT Installed MATCHES "(^|;)[^;]*${Want}(;|$)")
    message(FATAL_ERROR "${Want} not installed: ${Installed}")
  endif()
endforeach()
if(Installed MATCHES "kestrel-host")
  message(FATAL_ERROR "the host was built although switched off: ${Installed}")
endif()
