# SPDX-License-Identifier: Apache-2.0
# cmake -DSOURCE_DIR=<project root> -P CheckRoomDependencies.cmake
# Fails unless the host's rooms depend only downwards and each big library stays in its room:
#   - a file of a room includes "host/ROOM/..." only for a room below its own, and the libraries
#     and programs outside host/ (core, scene, plugin, sdk) include nothing of the host;
#   - a room's target_link_libraries names only rooms below it;
#   - Qt only in viewer, CLI11 and standard output and exit codes only in cli, tinygltf only in
#     formats/gltf, Assimp only in formats/assimp.
# Each breach is one line naming the file and what it includes, links or calls.
cmake_minimum_required(VERSION 3.25)

# The rooms, each with the rooms it may use (all of them below it); the order of host/CMakeLists.txt.
set(Below_base "")
set(Below_files base)
set(Below_play files base)
set(Below_render play files base)
set(Below_gltf render play files base)
set(Below_assimp play files base)
set(Below_viewer render play files base)
set(Below_cli viewer assimp gltf render play files base)
set(Rooms base files play render gltf assimp viewer cli)

# The room a path below host/ belongs to ("formats/gltf/Export.cpp" -> gltf), or "".
function(room_of Path Out)
  if(Path MATCHES "^formats/(gltf|assimp)/")
    set(${Out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(Path MATCHES "^(base|files|play|render|viewer|cli)/")
    set(${Out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${Out} "" PARENT_SCOPE)
  endif()
endfunction()

# Where each library may be included: a pattern on the include's name, and the one room.
set(Libraries Qt CLI11 tinygltf Assimp)
set(Pattern_Qt "^<Q[A-Za-z]*[>/]")
set(Room_Qt viewer)
set(Pattern_CLI11 "^<CLI/")
set(Room_CLI11 cli)
set(Pattern_tinygltf "^<tiny_gltf")
set(Room_tinygltf gltf)
set(Pattern_Assimp "^<assimp/")
set(Room_Assimp assimp)

# Standard output and the process's exit code belong to the command line. A forked child's
# _exit and the model reader's own program (its exit codes are its answer to the host) are not
# the command line's business.
set(OutputPattern "std::cout|[^a-z_]stdout[^a-z_]|[^a-z_]printf[(]|[^a-z_]puts[(]|std::exit[(]|[^a-z_:.]exit[(]|quick_exit[(]|EXIT_SUCCESS|EXIT_FAILURE")
set(OwnPrograms formats/assimp/ReaderMain.cpp)

set(Breaches "")
set(Checked 0)

file(GLOB_RECURSE HostFiles LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}/host"
     "${SOURCE_DIR}/host/*.cpp" "${SOURCE_DIR}/host/*.h")
foreach(File IN LISTS HostFiles)
  room_of("${File}" Room)
  if(Room STREQUAL "")
    list(APPEND Breaches "host/${File}: lies in no room")
    continue()
  endif()
  math(EXPR Checked "${Checked} + 1")
  file(STRINGS "${SOURCE_DIR}/host/${File}" Lines)
  foreach(Line IN LISTS Lines)
    if(Line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"][^>\"]*[>\"])")
      set(Include "${CMAKE_MATCH_1}")
      if(Include MATCHES "^\"host/(.*)\"$")
        room_of("${CMAKE_MATCH_1}" Used)
        if(NOT Used STREQUAL Room AND NOT Used IN_LIST Below_${Room})
          list(APPEND Breaches "host/${File}: includes ${Include}, which is not below ${Room}")
        endif()
      endif()
      foreach(Library IN LISTS Libraries)
        if(Include MATCHES "${Pattern_${Library}}" AND NOT Room STREQUAL Room_${Library})
          list(APPEND Breaches
               "host/${File}: includes ${Include}: ${Library} belongs in ${Room_${Library}} alone")
        endif()
      endforeach()
    elseif(NOT Room STREQUAL "cli" AND NOT File IN_LIST OwnPrograms)
      # Comments may name these freely; code may not.
      string(REGEX REPLACE "//.*$" "" Code " ${Line}")
      string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" "\"\"" Code "${Code}")
      if(Code MATCHES "${OutputPattern}")
        string(REGEX MATCH "[A-Za-z_:]+" Used "${CMAKE_MATCH_0}")
        list(APPEND Breaches
             "host/${File}: uses ${Used}: standard output and exit codes belong in cli alone")
      endif()
    endif()
  endforeach()
endforeach()

# Links between rooms, from each room's CMakeLists.txt.
file(GLOB_RECURSE Lists LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}/host"
     "${SOURCE_DIR}/host/*/CMakeLists.txt")
foreach(List IN LISTS Lists)
  file(READ "${SOURCE_DIR}/host/${List}" Text)
  string(REGEX MATCHALL "target_link_libraries\\(kestrel_host_[a-z]+[^)]*\\)" Calls "${Text}")
  foreach(Call IN LISTS Calls)
    string(REGEX MATCH "^target_link_libraries\\(kestrel_host_([a-z]+)" _ "${Call}")
    set(Room "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "kestrel::host(_[a-z]+)?" Linked "${Call}")
    foreach(Link IN LISTS Linked)
      string(REPLACE "kestrel::host_" "" Used "${Link}")
      # kestrel::host is every room but the command line.
      if(Link STREQUAL "kestrel::host")
        set(Used viewer)
      endif()
      if(NOT Used IN_LIST Below_${Room})
        list(APPEND Breaches "host/${List}: kestrel_host_${Room} links ${Link}, which is not below ${Room}")
      endif()
    endforeach()
  endforeach()
endforeach()

# The libraries below the host know nothing of it.
foreach(Lower core scene plugin sdk)
  file(GLOB_RECURSE Files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}"
       "${SOURCE_DIR}/${Lower}/*.cpp" "${SOURCE_DIR}/${Lower}/*.h")
  foreach(File IN LISTS Files)
    math(EXPR Checked "${Checked} + 1")
    file(STRINGS "${SOURCE_DIR}/${File}" Includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"host/")
    foreach(Line IN LISTS Includes)
      string(STRIP "${Line}" Shown)
      list(APPEND Breaches "${File}: ${Shown}: ${Lower} lies below the host")
    endforeach()
  endforeach()
endforeach()

if(Checked EQUAL 0)
  message(FATAL_ERROR "no source files found under ${SOURCE_DIR}")
endif()
if(Breaches)
  list(LENGTH Breaches Count)
  list(JOIN Breaches "\n  " Shown)
  message(FATAL_ERROR "${Count} breach(es) of the rooms' dependencies:\n  ${Shown}")
endif()
message(STATUS "${Checked} files keep to their rooms")
