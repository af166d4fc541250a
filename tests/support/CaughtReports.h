// SPDX-License-Identifier: Apache-2.0
// Catching the core's reports in a test: while a TCaughtReports stands, every message goes to
// Reports() instead of a message box or the error log file.
#pragma once

#include <string>
#include <vector>

#include "Core.h"

namespace kestrel::test {

// Every message that reached the error box since the last TCaughtReports started.
inline std::vector<std::string>& Reports() {
  static std::vector<std::string> R;
  return R;
}

class TCaughtReports {
 public:
  TCaughtReports() : SavedLog_(LogErrorsToFile) {
    Reports().clear();
    LogErrorsToFile = false;
    SetErrorBox([](const std::string& M) { Reports().push_back(M); });
  }
  ~TCaughtReports() {
    SetErrorBox(nullptr);
    LogErrorsToFile = SavedLog_;
  }
  TCaughtReports(const TCaughtReports&) = delete;
  TCaughtReports& operator=(const TCaughtReports&) = delete;

 private:
  bool SavedLog_;
};

}  // namespace kestrel::test
