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
endfunction()
