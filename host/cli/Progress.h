// SPDX-License-Identifier: Apache-2.0
// Progress of a long command on standard error.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

// Whether progress is shown on standard error: when it is a terminal, always, or never.
enum class TProgressMode { Auto, On, Off };

// Progress on standard error: a bar redrawn in place on a terminal, and cleared when this goes;
// elsewhere, when asked for, a line at every tenth of the run.
class TProgress {
 public:
  TProgress(std::string Label, int64_t Total, TProgressMode Mode);
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  // Done of the Total steps are done.
  void Show(int64_t Done);

 private:
  std::string Label_;
  int64_t Total_;
  bool Terminal_;
  bool On_;
  int64_t Shown_ = 0;
};

}  // namespace kestrel
