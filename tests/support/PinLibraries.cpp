// SPDX-License-Identifier: Apache-2.0
#include "PinLibraries.h"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>

namespace kestrel::test {

void PinLoadedLibraries() {
  dl_iterate_phdr(
      [](dl_phdr_info* Info, std::size_t, void*) {
        // The program itself and the vDSO have no file name; they are never unloaded anyway.
        if (Info->dlpi_name && *Info->dlpi_name)
          dlopen(Info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

}  // namespace kestrel::test
