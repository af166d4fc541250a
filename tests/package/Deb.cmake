# SPDX-License-Identifier: Apache-2.0
# cmake -DBUILD= -DWORK= -DCPACK= -DREADELF= -DBINDIR= -DMANDIR= -DPLUGINDIR= (and what
# CheckExample.cmake takes) -P Deb.cmake: the Debian packages of BUILD, their fields and files,
# the minimal host built against them unpacked, and the unpacked kestrel-host, moved elsewhere,
# still opening the plug-in of its own tree. Files as Debian ships them: the manual page compressed.
include(${CMAKE_CURRENT_LIST_DIR}/ExampleSupport.cmake)
file(REMOVE_RECURSE ${WORK})
kestrel_run(_ ${CPACK} -G DEB -B ${WORK} --config ${BUILD}/CPackConfig.cmake)
file(GLOB Runtime ${WORK}/kestrel_${VERSION}_*.deb)
file(GLOB Development ${WORK}/libkestrel-dev_${VERSION}_*.deb)
if(NOT Runtime OR NOT Development)
  message(FATAL_ERROR "cpack made no kestrel and libkestrel-dev ${VERSION} in ${WORK}")
endif()

set(Python "")
if(PYTHON)
  file(GLOB Python ${WORK}/python3-kestrel_${VERSION}_*.deb)
endif()

# Lintian finds nothing in any package built from a tree configured for /usr, as they are
# meant to be built. A tree configured for another prefix has plain lib as CMake's library
# directory, and two tags follow from that alone: CPack adds an ldconfig call to the maintainer
# scripts for a module under /usr/lib, and kestrel.pc lies outside the multiarch directory;
# and the Python module lies in that prefix's own directory for packages, not in python3's.
find_program(LINTIAN lintian)
if(LINTIAN)
  execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 ${Runtime} ${Development} ${Python}
                  OUTPUT_VARIABLE Lint ERROR_VARIABLE LintErr RESULT_VARIABLE _)
  string(REGEX MATCHALL "(^|\n)[EWXP]: [^\n]*" Tags "${Lint}")
  if(NOT LIBDIR MATCHES "/")
    list(FILTER Tags EXCLUDE REGEX
         "maintscript-calls-ldconfig|pkg-config-unavailable-for-cross-compilation")
  endif()
  if(Python AND NOT PYTHONDIR MATCHES "^lib/python3/")
    list(FILTER Tags EXCLUDE REGEX "python-module-in-wrong-location")
  endif()
  if(Tags)
    message(FATAL_ERROR "lintian on the packages:\n${Lint}${LintErr}")
  endif()
else()
  message(FATAL_ERROR "lintian is not installed (scripts/dev.sh installs it)")
endif()

# kestrel's dependencies are dpkg-shlibdeps's reading of the programs and the module; the
# development package depends on the very same plug-in.
kestrel_run(Depends dpkg-deb -f ${Runtime} Depends)
foreach(Need libc6 libstdc\\+\\+6 libqt6widgets6 "libopengl0|libgl1")
  if(NOT Depends MATCHES "(^|, )(${Need})( |,|\n|$)")
    message(FATAL_ERROR "kestrel does not depend on ${Need}: ${Depends}")
  endif()
endforeach()
kestrel_run(DevDepends dpkg-deb -f ${Development} Depends)
if(NOT DevDepends MATCHES "kestrel \\(= ${VERSION}\\)")
  message(FATAL_ERROR "libkestrel-dev does not depend on kestrel (= ${VERSION}): ${DevDepends}")
endif()

set(Root ${WORK}/root)
kestrel_run(_ dpkg-deb -x ${Runtime} ${Root})
kestrel_run(_ dpkg-deb -x ${Development} ${Root})
set(Plugin ${Root}/usr/${PLUGINDIR}/libkestrel.so)
foreach(F ${Plugin} ${Root}/usr/${BINDIR}/kestrel-host ${Root}/usr/${MANDIR}/man1/kestrel-host.1.gz
          ${Root}/usr/include/kestrel/Kestrel.h
          ${Root}/usr/${LIBDIR}/cmake/Kestrel/KestrelConfig.cmake
          ${Root}/usr/${LIBDIR}/pkgconfig/kestrel.pc
          ${Root}/usr/share/doc/kestrel/copyright ${Root}/usr/share/doc/kestrel/changelog.gz
          ${Root}/usr/share/doc/libkestrel-dev/copyright
          ${Root}/usr/share/doc/libkestrel-dev/changelog.gz
          ${Root}/usr/share/doc/kestrel/docs/writing-a-host.md
          ${Root}/usr/share/bash-completion/completions/kestrel-host)
  if(NOT EXISTS ${F})
    message(FATAL_ERROR "not in the packages: ${F}")
  endif()
endforeach()
# A module opened by its path: no SONAME.
if(READELF)
  kestrel_run(Dynamic ${READELF} -d ${Plugin})
  if(Dynamic MATCHES "SONAME")
    message(FATAL_ERROR "libkestrel.so carries a SONAME:\n${Dynamic}")
  endif()
endif()

kestrel_check_example(MODE cmake PREFIX ${Root}/usr WORK ${WORK}/find-package
                      HOST ${Root}/usr/${BINDIR}/kestrel-host)
kestrel_check_example(MODE pkg-config PREFIX ${Root}/usr WORK ${WORK}/pkg-config
                      HOST ${Root}/usr/${BINDIR}/kestrel-host PC_PREFIX ${Root}/usr)

# The Python module: its own package, on the plug-in's and on numpy, importable from the
# unpacked tree with the plug-in of that tree.
if(PYTHON)
  file(GLOB Python ${WORK}/python3-kestrel_${VERSION}_*.deb)
  if(NOT Python)
    message(FATAL_ERROR "cpack made no python3-kestrel ${VERSION} in ${WORK}")
  endif()
  kestrel_run(PyDepends dpkg-deb -f ${Python} Depends)
  foreach(Need "kestrel \\(= ${VERSION}\\)" "python3-numpy" "python3 \\(>= ")
    if(NOT PyDepends MATCHES "${Need}")
      message(FATAL_ERROR "python3-kestrel does not depend on ${Need}: ${PyDepends}")
    endif()
  endforeach()
  kestrel_run(_ dpkg-deb -x ${Python} ${Root})
  foreach(F copyright changelog.gz)
    if(NOT EXISTS ${Root}/usr/share/doc/python3-kestrel/${F})
      message(FATAL_ERROR "not in python3-kestrel: /usr/share/doc/python3-kestrel/${F}")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DPYTHON=${PYTHON} -DROOT=${Root}/usr
                          -DPYTHONDIR=${PYTHONDIR} -DPLUGINDIR=${PLUGINDIR} -DSCENE=${SCENE}
                          -P ${CMAKE_CURRENT_LIST_DIR}/Python.cmake
                  RESULT_VARIABLE Rc)
  if(Rc)
    message(FATAL_ERROR "the unpacked python3-kestrel did not play the scene")
  endif()
endif()

# Moved as a whole, kestrel-host opens the plug-in of its own tree: one that cannot be loaded
# is named in the error.
set(Moved ${WORK}/moved)
file(COPY ${Root}/ DESTINATION ${Moved})
file(WRITE ${Moved}/usr/${PLUGINDIR}/libkestrel.so "not a library")
unset(ENV{KESTREL_PLUGIN})
execute_process(COMMAND ${Moved}/usr/${BINDIR}/kestrel-host play ${SCENE}
                RESULT_VARIABLE Rc ERROR_VARIABLE Err OUTPUT_QUIET)
string(FIND "${Err}" "cannot load the plug-in ${Moved}/usr/${BINDIR}/" At)
if(Rc EQUAL 0 OR At EQUAL -1 OR NOT Err MATCHES "libkestrel.so: ")
  message(FATAL_ERROR "the moved kestrel-host did not open its own plug-in: exit ${Rc}, ${Err}")
endif()
