# SPDX-License-Identifier: Apache-2.0
# cmake -DCHECKER=<CheckRoomDependencies.cmake> -DWORK_DIR=<scratch folder> -P this
# The rooms' check on a small tree of its own, each file breaking one rule, and one that keeps
# them all: every breach must be told by file and include, and the sound file not at all.
cmake_minimum_required(VERSION 3.25)
set(Tree "${WORK_DIR}/rooms-check")
file(REMOVE_RECURSE "${Tree}")
file(WRITE "${Tree}/host/play/Up.cpp" "#include \"host/viewer/Gui.h\"\n")
file(WRITE "${Tree}/host/render/Widget.cpp" "#include <QWidget>\n")
file(WRITE "${Tree}/host/base/Gltf.cpp" "#include <tiny_gltf.h>\n")
file(WRITE "${Tree}/host/formats/gltf/Model.cpp" "#include <assimp/scene.h>\n")
file(WRITE "${Tree}/host/files/Parse.cpp" "#include <CLI/CLI.hpp>\n")
file(WRITE "${Tree}/host/files/Print.cpp" "void Tell() { std::cout << 1; }\n")
file(WRITE "${Tree}/host/play/Quit.cpp" "void Quit() { exit(2); }\n")
file(WRITE "${Tree}/host/play/CMakeLists.txt"
     "target_link_libraries(kestrel_host_play PUBLIC kestrel::host_render)\n")
file(WRITE "${Tree}/sdk/Host.h" "#include \"host/base/HostError.h\"\n")
file(WRITE "${Tree}/host/Loose.cpp" "\n")
file(WRITE "${Tree}/host/viewer/Sound.cpp"
     "#include <QWidget>\n#include \"host/render/Render.h\"\n"
     "// Says \"exit(1)\" and std::cout only in a comment.\n"
     "const char* Help() { return \"prints to stdout\"; }\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${Tree} -P ${CHECKER}
                RESULT_VARIABLE Result OUTPUT_VARIABLE Out ERROR_VARIABLE Err)
set(Said "${Out}${Err}")
if(Result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that breaks every rule:\n${Said}")
endif()
set(Expected
    "host/play/Up.cpp: includes \"host/viewer/Gui.h\", which is not below play"
    "host/render/Widget.cpp: includes <QWidget>: Qt belongs in viewer alone"
    "host/base/Gltf.cpp: includes <tiny_gltf.h>: tinygltf belongs in gltf alone"
    "host/formats/gltf/Model.cpp: includes <assimp/scene.h>: Assimp belongs in assimp alone"
    "host/files/Parse.cpp: includes <CLI/CLI.hpp>: CLI11 belongs in cli alone"
    "host/files/Print.cpp: uses std::cout: standard output and exit codes belong in cli alone"
    "host/play/Quit.cpp: uses exit: standard output and exit codes belong in cli alone"
    "host/play/CMakeLists.txt: kestrel_host_play links kestrel::host_render, which is not below play"
    "sdk/Host.h: #include \"host/base/HostError.h\": sdk lies below the host"
    "host/Loose.cpp: lies in no room"
    "10 breach(es)")
foreach(Line IN LISTS Expected)
  string(FIND "${Said}" "${Line}" At)
  if(At EQUAL -1)
    message(FATAL_ERROR "the check did not say \"${Line}\":\n${Said}")
  endif()
endforeach()
string(FIND "${Said}" "Sound.cpp" At)
if(NOT At EQUAL -1)
  message(FATAL_ERROR "the check blamed a file that keeps the rules:\n${Said}")
endif()
