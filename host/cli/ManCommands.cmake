# Writes OUT, a help2man include file whose COMMANDS section holds the --help of each of the
# host's commands, run from HOST. Called at build time by the manual page's rule.
set(text "[COMMANDS]\n")
foreach(command demo play render dump resave export import view edit)
  execute_process(COMMAND ${HOST} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${HOST} ${command} --help failed (${code})")
  endif()
  # roff: a backslash is written \e, and a line may not start with a dot or a quote.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS \"kestrel-host ${command}\"\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUT} "${text}")
