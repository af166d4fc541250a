# SPDX-License-Identifier: Apache-2.0
# Debian packages of the installed tree (cpack -G DEB, or the package target), one per install
# component, as Debian splits a library:
#   kestrel         kestrel-host and the plug-in; its library dependencies come from
#                   dpkg-shlibdeps, which reads the programs' and the module's ELF needs;
#   libkestrel-dev  headers, static libraries, CMake package, kestrel.pc and example;
#                   it holds no shared object, so its dependencies are stated here: the same
#                   kestrel (the plug-in the headers describe) and the OpenGL library that
#                   the static scene library is linked with.
# Build them from a tree configured with -DCMAKE_INSTALL_PREFIX=/usr, so that the library
# directory is the multiarch one.
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package gives its own synopsis, as the first line of its description below.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "Kestrel developers <kestrel@example.org>" CACHE STRING
    "Maintainer of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
if(TARGET kestrel_python)
  list(APPEND CPACK_COMPONENTS_ALL Python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian ships programs and libraries stripped, manual pages compressed.
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianCompress.cmake)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kestrel)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
   "path mover plug-in for 3D scene hosts, and its reference host
Kestrel gives a 3D scene host a path mover: a scene object follows a closed
loop of control points (position, pivot, scale, rotation, travel time),
interpolated linearly frame by frame, edited in two Qt dialogs.

This package holds the plug-in libkestrel.so, which hosts load with dlopen
from /usr/lib/<triplet>/kestrel, and kestrel-host, the reference host: it
plays, renders, dumps, resaves, exports, imports and shows scene files and
edits their paths. Its documents, the host guide among them, are in
/usr/share/doc/kestrel.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkestrel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "kestrel (= ${PROJECT_VERSION}), libgl-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
   "path mover plug-in for 3D scene hosts - development files
Kestrel gives a 3D scene host a path mover: a scene object follows a closed
loop of control points, interpolated linearly frame by frame.

This package holds what a host is built with: the headers, the static
persistence core and scene libraries (C++20, built with GCC and libstdc++),
the CMake package (find_package(Kestrel)), kestrel.pc and an example host.
The host guide is /usr/share/doc/kestrel/docs/writing-a-host.md.")

# python3-kestrel: the module for the one interpreter it was built for (its ABI is that
# version's), on the plug-in it opens and on numpy.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kestrel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "kestrel (= ${PROJECT_VERSION}), python3 (>= ${KESTREL_PYTHON_VERSION}), python3 (<< ${KESTREL_PYTHON_NEXT_VERSION}), python3-numpy")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
   "path mover plug-in for 3D scene hosts - Python module
Kestrel gives a 3D scene host a path mover: a scene object follows a closed
loop of control points, interpolated linearly frame by frame.

This package holds the Python module kestrel: load, make and save scene
files, give objects paths, play scenes into numpy arrays as kestrel-host
play does, export glTF and import models, from a script.")

include(CPack)
