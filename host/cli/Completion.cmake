# SPDX-License-Identifier: Apache-2.0
# Writes OUT, kestrel-host's bash completion, from the template TEMPLATE and the --help of the
# program HOST: the commands it lists, and for the program and each command its options, an
# option that takes a value written with its value name ("--out=DIR"). Called at build time.
function(options_of help var)
  string(REGEX MATCHALL "\n  (-[a-z], )?--[a-z-]+( [A-Za-z]+)?" lines "${help}")
  set(options "")
  foreach(line ${lines})
    string(REGEX REPLACE "^\n  (-[a-z], )?" "" line "${line}")
    string(REPLACE " " "=" line "${line}")
    string(APPEND options " ${line}")
  endforeach()
  set(${var} "${options}" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/HostHelp.cmake)
host_help(help)
host_commands(commands "${help}")
options_of("${help}" options)
list(JOIN commands " " all)
set(KESTREL_COMPLETION_LISTS "_kestrel_host_commands=\"${all}\"\n")
string(APPEND KESTREL_COMPLETION_LISTS "_kestrel_host_options_=\"${options}\"\n")
foreach(command ${commands})
  host_help(help ${command})
  options_of("${help}" options)
  string(APPEND KESTREL_COMPLETION_LISTS "_kestrel_host_options_${command}=\"${options}\"\n")
endforeach()
configure_file(${TEMPLATE} ${OUT} @ONLY)
