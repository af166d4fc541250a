# SPDX-License-Identifier: Apache-2.0
# Writes OUT, a help2man include file whose COMMANDS section holds the --help of each of the
# host's commands, run from HOST. Called at build time by the manual page's rule.
# The commands are those the program's --help lists, in its order.
include(${CMAKE_CURRENT_LIST_DIR}/HostHelp.cmake)
host_help(help)
host_commands(commands "${help}")
set(text "[COMMANDS]\n")
foreach(command ${commands})
  host_help(help ${command})
  # roff: a backslash is written \e, and a line may not start with a dot or a quote.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS \"kestrel-host ${command}\"\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUT} "${text}")
