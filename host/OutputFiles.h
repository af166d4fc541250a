// Small helpers for the files and folders the host's commands write.
#pragma once

#include <filesystem>
#include <string>

namespace kestrel {

// Whether A and B name the same existing file.
bool SameFile(const std::filesystem::path& A, const std::filesystem::path& B);

// Makes Dir and its parents as needed. Throws HostError naming Dir when it cannot be had as a
// directory.
void MakeDirectory(const std::string& Dir);

}  // namespace kestrel
