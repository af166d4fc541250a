// SPDX-License-Identifier: Apache-2.0
// kestrel-model-reader DIR NAME MAX_NODES [--any-format]: the model reader. The host runs it for
// import with limits set (ReaderProcess.cpp) and standard output on a pipe; it confines itself to
// reading DIR, reads the model NAME there through Assimp, writes its answer (ModelWire.h) to
// standard output and ends. Whatever a model does to it, the host only ever sees those bytes
// and how the process ended.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "host/formats/assimp/ModelWire.h"
#include "host/formats/assimp/ReadModel.h"
#include "host/formats/assimp/Sandbox.h"

namespace {

bool WriteAll(int Fd, std::string_view Bytes) {
  while (!Bytes.empty()) {
    const ssize_t N = ::write(Fd, Bytes.data(), Bytes.size());
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Bytes.remove_prefix(static_cast<std::size_t>(N));
  }
  return true;
}

// Ends without running destructors or exit handlers: nothing of the read model is worth the
// time to free, and the system-call filter is not asked for more than the answer needs.
[[noreturn]] void Answer(const std::string& Bytes) { ::_exit(WriteAll(1, Bytes) ? 0 : 1); }

}  // namespace

int main(int Argc, char** Argv) {
  using namespace kestrel;
  if (Argc < 4 || Argc > 5 || (Argc == 5 && std::strcmp(Argv[4], "--any-format") != 0))
    ::_exit(kReaderMisused);
  const std::string Name = Argv[2];
  char* End = nullptr;
  const unsigned long long MaxNodes = std::strtoull(Argv[3], &End, 10);
  if (*End || MaxNodes == 0) ::_exit(kReaderMisused);
  const bool AnyFormat = Argc == 5;
  const int Dir = ::open(Argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir < 0 || ::fchdir(Dir) != 0) Answer(EncodeRefusal("cannot open the model's folder"));
  try {
    ConfineToReading(Dir);
  } catch (const std::exception&) {
    ::_exit(kReaderUnconfined);
  }
  ::close(Dir);
  try {
    const TReaderAnswer A = ReadModel("", Name, AnyFormat, static_cast<std::size_t>(MaxNodes));
    if (!A.Model) Answer(EncodeRefusal(A.Refusal));
    const std::string Bytes = EncodeModel(*A.Model);
    if (Bytes.size() > kMaxWireBytes)
      Answer(EncodeRefusal("the model is too large: its reading passes " +
                           std::to_string(kMaxWireBytes >> 20) + " MiB"));
    Answer(Bytes);
  } catch (const std::bad_alloc&) {
    ::_exit(kReaderOutOfMemory);
  } catch (const std::exception& E) {
    Answer(EncodeRefusal(std::string("cannot read the model: ") + E.what()));
  }
}
