# Run by cpack between installing into its staging directory and packing: Debian ships manual
# pages compressed with gzip -9n (no name or time stamp inside, so the bytes are reproducible).
file(GLOB_RECURSE Pages "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER Pages INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(Page IN LISTS Pages)
  execute_process(COMMAND gzip -9nf ${Page} RESULT_VARIABLE Rc)
  if(Rc)
    message(FATAL_ERROR "gzip -9n ${Page} failed: ${Rc}")
  endif()
endforeach()
