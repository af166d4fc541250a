// SPDX-License-Identifier: Apache-2.0
// Runs a fuzz target over files and folders of inputs, so that a corpus and every past finding
// replay as an ordinary test under any compiler.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size);

int main(int Argc, char** Argv) {
  std::size_t Runs = 0;
  auto Run = [&](const std::filesystem::path& P) {
    std::ifstream In(P, std::ios::binary);
    const std::vector<uint8_t> Bytes{std::istreambuf_iterator<char>(In),
                                     std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
    ++Runs;
  };
  for (int I = 1; I < Argc; ++I) {
    const std::filesystem::path P = Argv[I];
    if (std::filesystem::is_directory(P)) {
      for (const auto& E : std::filesystem::recursive_directory_iterator(P))
        if (E.is_regular_file()) Run(E.path());
    } else {
      Run(P);
    }
  }
  std::printf("replayed %zu inputs\n", Runs);
  return Runs > 0 ? 0 : 1;
}
