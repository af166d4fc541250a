# SPDX-License-Identifier: Apache-2.0
# Reading kestrel-host's own --help at build time, for the files made of it (the manual page's
# commands, the bash completion).

# host_help(VAR [COMMAND]): the --help of the program HOST, or of its COMMAND, into VAR.
function(host_help var)
  execute_process(COMMAND ${HOST} ${ARGN} --help OUTPUT_VARIABLE help RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${HOST} ${ARGN} --help failed (${code})")
  endif()
  set(${var} "${help}" PARENT_SCOPE)
endfunction()

# host_commands(VAR HELP): the commands that the program's --help HELP lists, in its order.
function(host_commands var help)
  string(REGEX MATCH "\nCommands:\n(  [^\n]*\n)+" listed "${help}")
  string(REGEX MATCHALL "\n  [a-z]+ " names "${listed}")
  set(commands)
  foreach(name ${names})
    string(STRIP "${name}" name)
    list(APPEND commands ${name})
  endforeach()
  if(NOT commands)
    message(FATAL_ERROR "${HOST} --help lists no commands")
  endif()
  set(${var} "${commands}" PARENT_SCOPE)
endfunction()
