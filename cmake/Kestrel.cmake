# SPDX-License-Identifier: Apache-2.0
# Warnings for one of the project's own targets.
function(kestrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# KestrelVersion.h: the project's version as macros, for the host's --version and for hosts
# that test which Kestrel they are built against.
configure_file(${CMAKE_CURRENT_LIST_DIR}/KestrelVersion.h.in
               ${PROJECT_BINARY_DIR}/include/KestrelVersion.h @ONLY)
