# SPDX-License-Identifier: Apache-2.0
# What the package tests share: running a program that must succeed, and the minimal host built
# against an installed tree and compared with kestrel-host play.

# kestrel_run(<out var> <command...>): runs the command; its standard output in <out var>.
# A failure ends the test with the command, its exit code and its standard error.
function(kestrel_run Out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE Rc OUTPUT_VARIABLE Text ERROR_VARIABLE Err)
  if(NOT Rc EQUAL 0)
    list(JOIN ARGN " " Cmd)
    message(FATAL_ERROR "${Cmd}\nexit: ${Rc}\n${Text}\n${Err}")
  endif()
  set(${Out} "${Text}" PARENT_SCOPE)
endfunction()

# kestrel_check_example(MODE cmake|pkg-config PREFIX <installed tree> WORK <dir> HOST <program>
#                       [PC_PREFIX <prefix that kestrel.pc names>]): builds examples/minimal-host
# against PREFIX (warnings as errors: the installed headers must be clean for a host), checks
# that KESTREL_PLUGIN overrides the place it was built with, and that its positions for every
# frame equal those of HOST's play command on the same scene.
function(kestrel_check_example)
  cmake_parse_arguments(ARG "" "MODE;PREFIX;WORK;HOST;PC_PREFIX" "" ${ARGN})
  file(REMOVE_RECURSE ${ARG_WORK})
  file(MAKE_DIRECTORY ${ARG_WORK})
  set(Strict "-Wall -Wextra -Wpedantic -Werror")
  if(ARG_MODE STREQUAL "cmake")
    kestrel_run(_ ${CMAKE_COMMAND} -S ${EXAMPLE} -B ${ARG_WORK} -DCMAKE_PREFIX_PATH=${ARG_PREFIX}
                -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_FLAGS=${Strict})
    kestrel_run(_ ${CMAKE_COMMAND} --build ${ARG_WORK})
  else()
    set(ENV{PKG_CONFIG_PATH} ${ARG_PREFIX}/${LIBDIR}/pkgconfig)
    set(PkgConfig pkg-config)
    if(ARG_PC_PREFIX)
      set(PkgConfig "pkg-config --define-variable=prefix=${ARG_PC_PREFIX}")
    endif()
    # Each installed header compiles on its own.
    separate_arguments(PcCommand UNIX_COMMAND "${PkgConfig} --cflags kestrel")
    kestrel_run(Cflags ${PcCommand})
    separate_arguments(Cflags UNIX_COMMAND "${Cflags}")
    file(GLOB Headers RELATIVE ${ARG_PREFIX}/include ${ARG_PREFIX}/include/kestrel/*.h)
    if(NOT Headers)
      message(FATAL_ERROR "no headers under ${ARG_PREFIX}/include/kestrel")
    endif()
    separate_arguments(StrictList UNIX_COMMAND "${Strict}")
    foreach(H IN LISTS Headers)
      file(WRITE ${ARG_WORK}/header.cpp "#include <${H}>\n")
      kestrel_run(_ ${CXX} -std=c++20 ${StrictList} ${Cflags} -fsyntax-only ${ARG_WORK}/header.cpp)
    endforeach()
    # The one version, as kestrel.pc and the header macros give it.
    separate_arguments(PcVersion UNIX_COMMAND "${PkgConfig} --modversion kestrel")
    kestrel_run(Version ${PcVersion})
    if(NOT Version STREQUAL "${VERSION}\n")
      message(FATAL_ERROR "kestrel.pc says version ${Version}, the project ${VERSION}")
    endif()
    string(REPLACE "." ";" Parts "${VERSION}")
    list(GET Parts 0 Major)
    list(GET Parts 1 Minor)
    list(GET Parts 2 Patch)
    file(WRITE ${ARG_WORK}/version.cpp "#include <kestrel/KestrelVersion.h>
static_assert(KESTREL_VERSION_MAJOR == ${Major} && KESTREL_VERSION_MINOR == ${Minor} &&
              KESTREL_VERSION_PATCH == ${Patch});
static_assert(sizeof KESTREL_VERSION_STRING == sizeof \"${VERSION}\");\n")
    kestrel_run(_ ${CXX} -std=c++20 ${StrictList} ${Cflags} -fsyntax-only ${ARG_WORK}/version.cpp)
    kestrel_run(_ make -C ${ARG_WORK} -f ${EXAMPLE}/Makefile SRCDIR=${EXAMPLE} CXX=${CXX}
                "CXXFLAGS=-O2 ${Strict}" "PKG_CONFIG=${PkgConfig}")
  endif()
  set(Example ${ARG_WORK}/minimal-host)

  # KESTREL_PLUGIN is what the host opens, in place of the installed library.
  set(ENV{KESTREL_PLUGIN} ${ARG_WORK}/no-such-plugin.so)
  execute_process(COMMAND ${Example} ${SCENE} RESULT_VARIABLE Rc ERROR_VARIABLE Err OUTPUT_QUIET)
  if(Rc EQUAL 0 OR NOT Err MATCHES "cannot load the plug-in ${ARG_WORK}/no-such-plugin.so")
    message(FATAL_ERROR "KESTREL_PLUGIN did not override: exit ${Rc}, ${Err}")
  endif()
  unset(ENV{KESTREL_PLUGIN})

  kestrel_run(HostVersion ${ARG_HOST} --version)
  if(NOT HostVersion STREQUAL "kestrel-host ${VERSION}\n")
    message(FATAL_ERROR "kestrel-host --version says ${HostVersion}, the project ${VERSION}")
  endif()

  set(Frames 12)
  kestrel_run(Got ${Example} ${SCENE} ${Frames} 0.25)
  kestrel_run(Play ${ARG_HOST} play ${SCENE} --frames ${Frames} --dt 0.25 --format csv)
  # play's columns frame,index,name,px,py,pz,...; the name is a CSV field, perhaps quoted.
  string(REGEX REPLACE "\n$" "" Play "${Play}")
  string(REPLACE "\n" ";" Rows "${Play}")
  list(POP_FRONT Rows Header)
  set(Want "")
  foreach(Row IN LISTS Rows)
    if(NOT Row MATCHES "^([0-9]+),([0-9]+),(\"([^\"]|\"\")*\"|[^,\"]*),([^,]*),([^,]*),([^,]*),")
      message(FATAL_ERROR "unexpected row of play: ${Row}")
    endif()
    string(APPEND Want "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_5},${CMAKE_MATCH_6},${CMAKE_MATCH_7}\n")
  endforeach()
  list(LENGTH Rows Count)
  if(Count LESS ${Frames})
    message(FATAL_ERROR "play moved nothing: ${Play}")
  endif()
  if(NOT Got STREQUAL Want)
    message(FATAL_ERROR "the minimal host's positions differ from play's:\n${Got}\nplay:\n${Want}")
  endif()

  kestrel_check_damage_refused(${Example} ${ARG_WORK})
  kestrel_check_new_path(${Example} ${ARG_HOST} ${ARG_WORK})
endfunction()

# kestrel_check_damage_refused(<example> <dir>): the example, run in an empty directory on
# SCENE with the first path's list damaged as a file can be (its 4 items of 100 bytes claimed
# as 8 of 50, which the plug-in refuses), exits 1 naming the damage, and leaves no errors.txt.
function(kestrel_check_damage_refused Example Work)
  file(READ ${SCENE} Hex HEX)
  # "TArray" framed, Count 4, ItemSize 100: the header of the first path's list.
  string(FIND "${Hex}" "060000005441727261790400000064000000" At)
  if(At LESS 0)
    message(FATAL_ERROR "${SCENE} holds no path of 4 points")
  endif()
  math(EXPR Count "${At} / 2 + 10")
  set(Damaged ${Work}/damaged.k3d)
  file(COPY_FILE ${SCENE} ${Damaged})
  execute_process(COMMAND sh -c "printf '\\010\\000\\000\\000\\062\\000\\000\\000' | dd of='${Damaged}' bs=1 seek=${Count} conv=notrunc status=none"
                  RESULT_VARIABLE Rc)
  if(NOT Rc EQUAL 0)
    message(FATAL_ERROR "cannot damage ${Damaged}")
  endif()
  set(Empty ${Work}/run-damaged)
  file(REMOVE_RECURSE ${Empty})
  file(MAKE_DIRECTORY ${Empty})
  execute_process(COMMAND ${Example} ${Damaged} 1 WORKING_DIRECTORY ${Empty}
                  RESULT_VARIABLE Rc OUTPUT_VARIABLE Out ERROR_VARIABLE Err)
  if(NOT Rc EQUAL 1 OR NOT Err MATCHES "damaged scene file"
     OR NOT Err MATCHES "the plug-in reports: Неверный размер элемента массива 50")
    message(FATAL_ERROR "the example took a damaged file: exit ${Rc}\n${Out}\n${Err}")
  endif()
  if(NOT Out STREQUAL "")
    message(FATAL_ERROR "the example played a damaged file:\n${Out}")
  endif()
  file(GLOB Left ${Empty}/*)
  if(Left)
    message(FATAL_ERROR "the example left files where it ran: ${Left}")
  endif()
endfunction()

# kestrel_check_new_path(<example> <host> <dir>): the example gives the first object a new path
# of two points, from where it stands straight up, starting at the first, and saves the scene;
# HOST reads that path back from the file.
function(kestrel_check_new_path Example Host Work)
  set(Out ${Work}/new-path.k3d)
  kestrel_run(_ ${Example} ${SCENE} 0 0 ${Out})
  kestrel_run(Before ${Host} dump --json ${SCENE})
  kestrel_run(After ${Host} dump --json ${Out})
  string(JSON Class GET "${After}" root First Items 0 Mover class)
  string(JSON Count GET "${After}" root First Items 0 Mover Markers Count)
  string(JSON Place GET "${After}" root First Items 0 Mover Current)
  string(JSON Toward GET "${After}" root First Items 0 Mover Next)
  string(JSON Elapsed GET "${After}" root First Items 0 Mover Elapsed)
  if(NOT Class STREQUAL "TPath" OR NOT Count EQUAL 2 OR NOT Place EQUAL 0 OR NOT Toward EQUAL 1
     OR NOT Elapsed EQUAL 0)
    message(FATAL_ERROR "the new path is not as made: ${Class}, ${Count} points, ${Place}, "
                        "${Toward}, ${Elapsed}")
  endif()
  foreach(Axis 0 1 2)
    string(JSON Stands GET "${Before}" root First Items 0 Position ${Axis})
    string(JSON From GET "${After}" root First Items 0 Mover Markers Items 0 Position ${Axis})
    string(JSON To GET "${After}" root First Items 0 Mover Markers Items 1 Position ${Axis})
    # Its first point where the object stands; its second above it, on Y alone.
    set(Wrong FALSE)
    if(NOT From STREQUAL Stands)
      set(Wrong TRUE)
    elseif(Axis EQUAL 1 AND To STREQUAL From)
      set(Wrong TRUE)
    elseif(NOT Axis EQUAL 1 AND NOT To STREQUAL From)
      set(Wrong TRUE)
    endif()
    if(Wrong)
      message(FATAL_ERROR "the new path's axis ${Axis} runs ${From} to ${To}, the object stands "
                          "at ${Stands}")
    endif()
  endforeach()
endfunction()
