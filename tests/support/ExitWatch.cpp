// SPDX-License-Identifier: Apache-2.0
#include "ExitWatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef KESTREL_LSAN_SUPPRESSIONS  // the sanitizer build, as in GuiHost.h
#include <sanitizer/lsan_interface.h>
#endif

namespace kestrel::test {
namespace {

std::atomic<int> Seconds{0};

void Watch() {
#ifdef KESTREL_LSAN_SUPPRESSIONS
  // The check the runtime would make later in the exit, made now; it ends the process if it
  // finds leaks.
  __lsan_do_leak_check();
#endif
  const int Code = ::testing::UnitTest::GetInstance()->Passed() ? 0 : 1;
  std::thread([Code] {
    const int Wait = Seconds.load();
    std::this_thread::sleep_for(std::chrono::seconds(Wait));
    std::fprintf(stderr,
                 "the tests are done, but the process did not end within %d s; its threads:\n",
                 Wait);
    const std::string Stacks = "gdb -p " + std::to_string(::getpid()) +
                               " -batch -nx -ex 'thread apply all bt' 1>&2 2>/dev/null";
    if (std::system(Stacks.c_str()) != 0) std::fprintf(stderr, "(no stacks: gdb failed)\n");
    std::fflush(stderr);
    ::_exit(Code);
  }).detach();
}

}  // namespace

void WatchTheEnd(int Wait) {
  // Registered last, the handler runs first when the process ends.
  int None = 0;
  if (Seconds.compare_exchange_strong(None, Wait)) std::atexit(Watch);
}

}  // namespace kestrel::test
