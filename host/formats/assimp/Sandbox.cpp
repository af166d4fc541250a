// SPDX-License-Identifier: Apache-2.0
#include "host/formats/assimp/Sandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kestrel {
namespace {

// The ruleset as the newest kernels take it; older ones are given the part they know.
struct TRuleset {
  uint64_t HandledAccessFs = 0;
  uint64_t HandledAccessNet = 0;  // ABI 4 on
  uint64_t Scoped = 0;            // ABI 6 on
};

constexpr uint64_t kNetBindTcp = 1, kNetConnectTcp = 2;
constexpr uint64_t kScopeAbstractUnixSocket = 1, kScopeSignal = 2;

// Every file-system right the kernel's ABI knows: all are denied but those a rule gives.
uint64_t AllFsRights(int Abi) {
  const int Bits = Abi >= 5 ? 16 : Abi >= 3 ? 15 : Abi >= 2 ? 14 : 13;
  return (uint64_t{1} << Bits) - 1;
}

int LandlockAbi() {
  const long V = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return V > 0 ? static_cast<int>(V) : 0;
}

// Reading beneath DirFd, nothing else; 0 when the kernel has no Landlock.
int RestrictFiles(int DirFd) {
  const int Abi = LandlockAbi();
  if (Abi == 0) return 0;
  TRuleset R;
  R.HandledAccessFs = AllFsRights(Abi);
  std::size_t Size = sizeof R.HandledAccessFs;
  if (Abi >= 4) {
    R.HandledAccessNet = kNetBindTcp | kNetConnectTcp;
    Size += sizeof R.HandledAccessNet;
  }
  if (Abi >= 6) {
    R.Scoped = kScopeAbstractUnixSocket | kScopeSignal;
    Size += sizeof R.Scoped;
  }
  const int Set = static_cast<int>(syscall(SYS_landlock_create_ruleset, &R, Size, 0));
  if (Set < 0) throw std::runtime_error(std::string("landlock: ") + std::strerror(errno));
  landlock_path_beneath_attr Beneath{};
  Beneath.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
  Beneath.parent_fd = DirFd;
  const bool Ok =
      syscall(SYS_landlock_add_rule, Set, LANDLOCK_RULE_PATH_BENEATH, &Beneath, 0) == 0 &&
      syscall(SYS_landlock_restrict_self, Set, 0) == 0;
  const int Err = errno;
  ::close(Set);
  if (!Ok) throw std::runtime_error(std::string("landlock: ") + std::strerror(Err));
  return Abi;
}

struct TFilterFree {
  void operator()(void* F) const { seccomp_release(static_cast<scmp_filter_ctx>(F)); }
};

// Allows Call when its argument Check.arg passes Check (the rule the SCMP_A* macros of
// libseccomp make, here without their C compound literals).
int AllowIf(scmp_filter_ctx F, int Call, const scmp_arg_cmp& Check) {
  return seccomp_rule_add_array(F, SCMP_ACT_ALLOW, Call, 1, &Check);
}

void FilterSystemCalls() {
  std::unique_ptr<void, TFilterFree> Filter(seccomp_init(SCMP_ACT_KILL_PROCESS));
  if (!Filter) throw std::runtime_error("seccomp: cannot make a filter");
  scmp_filter_ctx F = Filter.get();
  int Err = 0;
  const auto Allow = [&](int Call) {
    Err = Err ? Err : seccomp_rule_add(F, SCMP_ACT_ALLOW, Call, 0);
  };
  // Reading what is open, and what the reader's libraries ask of the system.
  for (const int Call : {SCMP_SYS(read),         SCMP_SYS(pread64),      SCMP_SYS(readv),
                         SCMP_SYS(lseek),        SCMP_SYS(close),        SCMP_SYS(fstat),
                         SCMP_SYS(newfstatat),   SCMP_SYS(statx),        SCMP_SYS(stat),
                         SCMP_SYS(lstat),        SCMP_SYS(getdents64),   SCMP_SYS(fcntl),
                         SCMP_SYS(getcwd),       SCMP_SYS(readlink),     SCMP_SYS(readlinkat),
                         SCMP_SYS(access),       SCMP_SYS(faccessat),    SCMP_SYS(faccessat2),
                         SCMP_SYS(munmap),       SCMP_SYS(mremap),       SCMP_SYS(brk),
                         SCMP_SYS(madvise),      SCMP_SYS(futex),        SCMP_SYS(clock_gettime),
                         SCMP_SYS(gettimeofday), SCMP_SYS(getrandom),    SCMP_SYS(sched_yield),
                         SCMP_SYS(getpid),       SCMP_SYS(gettid),       SCMP_SYS(rt_sigprocmask),
                         SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigreturn), SCMP_SYS(tgkill),
                         SCMP_SYS(exit),         SCMP_SYS(exit_group)})
    Allow(Call);
  // Opening for reading only: no creating, truncating, appending or nameless files.
  constexpr scmp_datum_t kWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | __O_TMPFILE;
  Err = Err ? Err : AllowIf(F, SCMP_SYS(openat), {2, SCMP_CMP_MASKED_EQ, kWriting, 0});
  Err = Err ? Err : AllowIf(F, SCMP_SYS(open), {1, SCMP_CMP_MASKED_EQ, kWriting, 0});
  // Memory, never executable: no code can be made at run time.
  for (const int Call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)})
    Err = Err ? Err : AllowIf(F, Call, {2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0});
  // Writing: the result to standard output, a last word to standard error.
  for (const int Call : {SCMP_SYS(write), SCMP_SYS(writev)})
    for (const scmp_datum_t Fd : {1, 2})
      Err = Err ? Err : AllowIf(F, Call, {0, SCMP_CMP_EQ, Fd, 0});
  if (Err) throw std::runtime_error(std::string("seccomp: ") + std::strerror(-Err));
  Err = seccomp_load(F);
  if (Err) throw std::runtime_error(std::string("seccomp: ") + std::strerror(-Err));
}

}  // namespace

TConfinement ConfineToReading(int DirFd) {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    throw std::runtime_error(std::string("no_new_privs: ") + std::strerror(errno));
  TConfinement C;
  C.LandlockAbi = RestrictFiles(DirFd);
  FilterSystemCalls();
  return C;
}

}  // namespace kestrel
