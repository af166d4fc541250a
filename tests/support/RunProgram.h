// SPDX-License-Identifier: Apache-2.0
// Running a built program from a test: its environment made from this process's, its standard
// output and error kept, and how it ended.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace kestrel::test {

struct Outcome {
  int Code = -1;     // the exit status, or 128 + the signal that ended it; -1 if it never ran
  long PeakKiB = 0;  // the most memory it held at once (its peak resident set)
  std::string Out;
  std::string Err;
};

// Where a run's standard input comes from and its standard output goes, when not the defaults
// (nothing in; output captured).
struct Streams {
  std::filesystem::path In;   // a file read as standard input
  std::filesystem::path Out;  // a file standard output is opened on (not captured then)
};

// A file's bytes whole; nothing for a file that cannot be read.
inline std::string Slurp(const std::filesystem::path& P) {
  std::ifstream In(P, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& P) {
  const std::string S = Slurp(P);
  return std::vector<uint8_t>(S.begin(), S.end());
}

// P made to hold Text (or B) and nothing else.
inline void WriteText(const std::filesystem::path& P, const std::string& Text) {
  std::ofstream Out(P, std::ios::binary | std::ios::trunc);
  Out << Text;
}
inline void WriteBytes(const std::filesystem::path& P, const std::vector<uint8_t>& B) {
  std::ofstream Out(P, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(B.data()), static_cast<std::streamsize>(B.size()));
}

// This process's environment without the variables named in Drop, with the NAME=VALUE entries
// of Set in place of its own. In a sanitizer build the program's leak checker is told about
// Mesa's and Qt's leftovers, on top of any LSAN_OPTIONS given here.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& Drop = {},
                                                 const std::vector<std::string>& Set = {}) {
  const auto NameOf = [](const std::string& Var) { return Var.substr(0, Var.find('=')); };
  std::vector<std::string> Env;
  std::string Lsan;
  for (char** E = environ; *E; ++E) {
    const std::string Var = *E;
    const std::string Name = NameOf(Var);
    if (Name == "LSAN_OPTIONS") {
      Lsan = Var.substr(Name.size() + 1);
      continue;
    }
    const bool Replaced = std::any_of(Set.begin(), Set.end(),
                                      [&](const std::string& S) { return NameOf(S) == Name; });
    if (Replaced || std::find(Drop.begin(), Drop.end(), Name) != Drop.end()) continue;
    Env.push_back(Var);
  }
#ifdef KESTREL_LSAN_SUPPRESSIONS
  Lsan += std::string(Lsan.empty() ? "" : ":") + "suppressions=" KESTREL_LSAN_SUPPRESSIONS;
#endif
  if (!Lsan.empty()) Env.push_back("LSAN_OPTIONS=" + Lsan);
  Env.insert(Env.end(), Set.begin(), Set.end());
  return Env;
}

// The null-terminated array of C strings over Strings, for exec and spawn calls.
inline std::vector<char*> CStrings(std::vector<std::string>& Strings) {
  std::vector<char*> P;
  for (std::string& S : Strings) P.push_back(S.data());
  P.push_back(nullptr);
  return P;
}

// Runs the program Argv[0] with Argv and Env and waits for it. What it writes goes through
// files in Scratch (removed afterwards). It runs in Cwd if one is given, else in this process's
// directory.
inline Outcome RunProgram(std::vector<std::string> Argv, std::vector<std::string> Env,
                          const std::filesystem::path& Scratch, const Streams& Io = {},
                          const std::filesystem::path& Cwd = {}) {
  const std::vector<char*> A = CStrings(Argv), E = CStrings(Env);
  const std::filesystem::path OutFile = Scratch / ".stdout", ErrFile = Scratch / ".stderr";
  const std::filesystem::path StdOut = Io.Out.empty() ? OutFile : Io.Out;
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, StdOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!Io.In.empty()) posix_spawn_file_actions_addopen(&Actions, 0, Io.In.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!Cwd.empty()) posix_spawn_file_actions_addchdir_np(&Actions, Cwd.c_str());
  Outcome R;
  pid_t Pid = 0;
  if (posix_spawn(&Pid, A[0], &Actions, nullptr, A.data(), E.data()) == 0) {
    int Status = 0;
    rusage Usage{};
    wait4(Pid, &Status, 0, &Usage);
    R.PeakKiB = Usage.ru_maxrss;
    R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }
  posix_spawn_file_actions_destroy(&Actions);
  if (Io.Out.empty()) R.Out = Slurp(OutFile);
  R.Err = Slurp(ErrFile);
  std::filesystem::remove(OutFile);
  std::filesystem::remove(ErrFile);
  return R;
}

}  // namespace kestrel::test
