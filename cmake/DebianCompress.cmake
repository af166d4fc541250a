# SPDX-License-Identifier: Apache-2.0
# Run by cpack between installing into its staging directory and packing: Debian ships manual
# pages and changelogs compressed with gzip -9n (no name or time stamp inside, so the bytes are
# reproducible).
file(GLOB_RECURSE Files "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER Files INCLUDE REGEX "(/share/man/man[1-9]/[^/]+\\.[1-9]|/share/doc/[^/]+/changelog)$")
foreach(File IN LISTS Files)
  execute_process(COMMAND gzip -9nf ${File} RESULT_VARIABLE Rc)
  if(Rc)
    message(FATAL_ERROR "gzip -9n ${File} failed: ${Rc}")
  endif()
endforeach()
