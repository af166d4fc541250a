// SPDX-License-Identifier: Apache-2.0
#include "host/cli/Progress.h"

#include <unistd.h>

#include <iostream>
#include <utility>

#include "host/base/Plural.h"

namespace kestrel {

// Decides once whether and how to report on standard error; Show then draws a bar or prints lines,
// and the destructor clears the bar.
TProgress::TProgress(std::string Label, int64_t Total, TProgressMode Mode)
    : Label_(std::move(Label)),
      Total_(Total),
      Terminal_(::isatty(STDERR_FILENO) == 1),
      On_(Mode == TProgressMode::On || (Mode == TProgressMode::Auto && Terminal_)) {}

TProgress::~TProgress() {
  // Back to the line's start and erase it, so the next message starts on an empty line.
  if (On_ && Terminal_) std::cerr << "\r\033[K" << std::flush;
}

void TProgress::Show(int64_t Done) {
  if (!On_ || Total_ <= 0) return;
  if (!Terminal_) {
    // Of 25 frames, 2 gives 20 / 25 = 0 and is silent; 3 gives 1 and prints.
    if (Done * 10 / Total_ == Shown_ && Done != Total_) return;
    Shown_ = Done * 10 / Total_;
    std::cerr << "kestrel-host: " << Label_ << ": " << Done << " of "
              << Counted(Total_, "frame", "frames") << "\n"
              << std::flush;
    return;
  }
  constexpr int kWidth = 30;
  // Done must lie within 0 to Total_, or a negative count becomes a huge length.
  const int Filled = static_cast<int>(Done * kWidth / Total_);
  std::cerr << "\rkestrel-host: " << Label_ << " ["
            << std::string(static_cast<std::size_t>(Filled), '#')
            << std::string(static_cast<std::size_t>(kWidth - Filled), '.') << "] " << Done << '/'
            << Total_ << std::flush;
}

}  // namespace kestrel
