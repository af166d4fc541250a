# SPDX-License-Identifier: Apache-2.0
# cmake -DMODE=cmake|pkg-config -DPREFIX= -DWORK= -DHOST= -DEXAMPLE= -DCXX= -DSCENE= -DLIBDIR=
#       -DVERSION= -P CheckExample.cmake: the minimal host against the installed tree PREFIX.
include(${CMAKE_CURRENT_LIST_DIR}/ExampleSupport.cmake)
kestrel_check_example(MODE ${MODE} PREFIX ${PREFIX} WORK ${WORK} HOST ${HOST})
