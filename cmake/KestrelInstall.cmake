# SPDX-License-Identifier: Apache-2.0
# Installation, in two parts (the components of the Debian packages):
#   Runtime:     kestrel-host, the plug-in libkestrel.so in its own directory, the user's documents;
#   Development: the headers under include/kestrel, the static core, scene and host API
#                libraries a host links to carry its own registry, the CMake package, kestrel.pc,
#                the host guide and the example host.
# Every path is relative to the prefix, so an installed tree can be moved as a whole.
include(CMakePackageConfigHelpers)

set(KESTREL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Kestrel" CACHE PATH
    "Where the CMake package is installed (relative to the prefix)")
set(KESTREL_INSTALL_DEVDOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/libkestrel-dev" CACHE PATH
    "Where the example host is installed (relative to the prefix)")

# What a host includes: the core, the scene classes, the plug-in's side, the exports
# (Kestrel.h) and the control point record (Marker.h), and the host API (sdk/). With them goes
# every header of this project that they include in turn, found in core/, scene/, plugin/ and
# sdk/, so that a header split in two is still installed whole.
function(kestrel_included_headers Out)
  set(Todo ${ARGN})
  set(Found)
  while(Todo)
    list(POP_FRONT Todo Header)
    if(Header IN_LIST Found)
      continue()
    endif()
    list(APPEND Found ${Header})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${Header})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${Header} Lines REGEX "^#include \"[^\"]+\"")
    foreach(Line IN LISTS Lines)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" Name "${Line}")
      foreach(Dir sdk core scene plugin)
        if(EXISTS ${PROJECT_SOURCE_DIR}/${Dir}/${Name})
          list(APPEND Todo ${Dir}/${Name})
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${Out} ${Found} PARENT_SCOPE)
endfunction()
kestrel_included_headers(KESTREL_HOST_HEADERS core/Core.h scene/Vector3D.h scene/Scene3D.h
                         plugin/Kestrel.h plugin/Marker.h sdk/Path.h sdk/Plugin.h
                         sdk/SceneFile.h sdk/OutputFiles.h)
install(FILES ${KESTREL_HOST_HEADERS} ${PROJECT_BINARY_DIR}/include/KestrelVersion.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrel COMPONENT Development)

# An instrumented build's archives need the sanitizers' run-time in whatever links them.
if(KESTREL_FUZZ OR KESTREL_SANITIZE)
  set_property(TARGET kestrel_core APPEND PROPERTY INTERFACE_LINK_OPTIONS
               $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
  set(KESTREL_PC_LINK_OPTIONS " -fsanitize=address,undefined")
endif()

install(TARGETS kestrel_core kestrel_scene kestrel_sdk EXPORT KestrelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(TARGETS kestrel EXPORT KestrelTargets
        LIBRARY DESTINATION ${KESTREL_INSTALL_PLUGINDIR} COMPONENT Runtime)
if(TARGET kestrel-host)
  install(TARGETS kestrel-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endif()

# find_package(Kestrel 0.3 CONFIG REQUIRED): Kestrel::core, Kestrel::scene, Kestrel::sdk,
# Kestrel::plugin (the module, for its path) and Kestrel_PLUGIN.
install(EXPORT KestrelTargets NAMESPACE Kestrel:: FILE KestrelTargets.cmake
        DESTINATION ${KESTREL_INSTALL_CMAKEDIR} COMPONENT Development)
configure_package_config_file(cmake/KestrelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/KestrelConfig.cmake
                              INSTALL_DESTINATION ${KESTREL_INSTALL_CMAKEDIR})
# Before 1.0 a minor version may change the layout of the classes the exports take.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/KestrelConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/KestrelConfig.cmake
              ${PROJECT_BINARY_DIR}/package/KestrelConfigVersion.cmake
        DESTINATION ${KESTREL_INSTALL_CMAKEDIR} COMPONENT Development)

# kestrel.pc names the prefix it is installed under, which is known only when installing (cpack
# installs under /usr into a staging DESTDIR): the other fields now, the prefix then.
set(KESTREL_PC_PREFIX "@KESTREL_PC_PREFIX@")
configure_file(cmake/kestrel.pc.in ${PROJECT_BINARY_DIR}/package/kestrel.pc.in @ONLY)
install(CODE "
  get_filename_component(KESTREL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  configure_file(${PROJECT_BINARY_DIR}/package/kestrel.pc.in ${PROJECT_BINARY_DIR}/package/kestrel.pc @ONLY)"
  COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/package/kestrel.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# Every document, whole: README.md and the docs folder keep their places, so that each link
# between them works installed as in the sources (tests/package/DocLinks.cmake follows them).
install(FILES README.md cmake/debian/copyright cmake/debian/changelog
        DESTINATION ${KESTREL_INSTALL_DOCDIR} COMPONENT Runtime)
install(DIRECTORY docs/ DESTINATION ${KESTREL_INSTALL_DOCDIR}/docs COMPONENT Runtime)
install(FILES cmake/debian/copyright cmake/debian/changelog
        DESTINATION ${KESTREL_INSTALL_DEVDOCDIR} COMPONENT Development)
if(TARGET kestrel_python)
  install(FILES cmake/debian/copyright cmake/debian/changelog
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-kestrel COMPONENT Python)
endif()
install(FILES examples/minimal-host/CMakeLists.txt examples/minimal-host/Makefile
              examples/minimal-host/MinimalHost.cpp
        DESTINATION ${KESTREL_INSTALL_DEVDOCDIR}/examples/minimal-host COMPONENT Development)

include(cmake/KestrelPackage.cmake)
