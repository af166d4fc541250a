/*
 * Wraps file-system queries in their error_code forms, so a failed lookup comes back as false or
 * as a HostError, not as a filesystem exception.
 */
#include "OutputFiles.h"

#include "HostPlugin.h"

namespace kestrel {

namespace fs = std::filesystem;

bool SameFile(const fs::path& A, const fs::path& B) {
  std::error_code Ec;
  return fs::equivalent(A, B, Ec) && !Ec;
}

void MakeDirectory(const std::string& Dir) {
  std::error_code Ec;
  fs::create_directories(Dir, Ec);
  if (Ec || !fs::is_directory(Dir, Ec)) {
    throw HostError(Dir + ": cannot make the output directory: " +
                    (Ec ? Ec.message() : std::string("not a directory")));
  }
}

}  // namespace kestrel
