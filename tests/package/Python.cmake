# SPDX-License-Identifier: Apache-2.0
# cmake -DPYTHON= -DROOT= -DPYTHONDIR= -DPLUGINDIR= -DSCENE= -P Python.cmake: the module kestrel
# installed under ROOT, imported by the interpreter it was built for from where it was put, opens
# the plug-in installed beside it in the same tree and plays SCENE as the tree's kestrel-host does.
set(Code "
import os, sys, kestrel
assert os.path.dirname(kestrel.__file__) == sys.argv[1], kestrel.__file__
scene = kestrel.load(sys.argv[2])
print(kestrel.plugin_path())
print(scene.play(frames=3).shape)
")
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${ROOT}/${PYTHONDIR} --unset=KESTREL_PLUGIN
                        ${PYTHON} -c "${Code}" ${ROOT}/${PYTHONDIR} ${SCENE}
                WORKING_DIRECTORY ${ROOT}
                RESULT_VARIABLE Rc OUTPUT_VARIABLE Out ERROR_VARIABLE Err)
get_filename_component(Want ${ROOT}/${PLUGINDIR}/libkestrel.so ABSOLUTE)
string(REPLACE "\n" ";" Lines "${Out}")
list(GET Lines 0 Used)
if(Rc OR NOT EXISTS "${Used}")
  message(FATAL_ERROR "the installed module did not play ${SCENE}: exit ${Rc}\n${Out}${Err}")
endif()
get_filename_component(Used ${Used} ABSOLUTE)
file(REAL_PATH ${Used} Used)
file(REAL_PATH ${Want} Want)
if(NOT Used STREQUAL Want OR NOT Out MATCHES "\\(3, 2, 12\\)")
  message(FATAL_ERROR "the installed module used ${Used}, not ${Want}, or played otherwise:\n${Out}")
endif()
