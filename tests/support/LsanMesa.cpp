// SPDX-License-Identifier: Apache-2.0
// Sanitizer builds only: points LeakSanitizer at the suppressions for Mesa's own allocations
// (tests/lsan-mesa.supp), so a rendering test reports only leaks of ours. The runtime calls this
// hook at start-up; LSAN_OPTIONS given in the environment still apply on top of it.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
  return "suppressions=" KESTREL_LSAN_SUPPRESSIONS;
}
