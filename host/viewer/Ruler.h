// SPDX-License-Identifier: Apache-2.0
// The timeline's ruler: frame numbers and ticks, the frame shown, the range played and the
// selected object's keys, with the mouse to jump, scrub and set the range.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/play/PlayRange.h"

namespace kestrel {

// Frames 0 to Length() across the widget's width. Numbered ticks come every LabelStep() frames
// (1, 2 or 5 times a power of ten, or 25 or 250: a second, ten seconds), as close as keeps the
// numbers kMinLabelGap pixels apart, whatever the length; unnumbered ticks divide them. The
// range played is a lighter band with a handle at each end in the top strip; the frame shown
// is a red line; keys are yellow marks along the bottom.
//
// A press in the top strip within kGrab pixels of a handle drags that end of the range
// (OnRangeChanged, the ends kept in order and inside the ruler); any other press jumps to the
// frame under the mouse and a drag scrubs (OnSeek). The ruler only shows and tells: the owner
// sets what it shows.
class TRuler : public QWidget {
 public:
  static constexpr int kMinLabelGap = 12;  // pixels between two numbers, at least
  static constexpr int kGrab = 6;
  static constexpr int kStrip = 10;  // the top strip's height, for the range and its handles

  explicit TRuler(QWidget* Parent = nullptr);

  void SetLength(int64_t Frames);  // at least 1
  int64_t Length() const { return Length_; }
  void SetFrame(int64_t Frame);
  int64_t Frame() const { return Frame_; }
  void SetRange(TPlayRange Range);
  TPlayRange Range() const { return Range_; }
  void SetKeys(std::vector<int64_t> Keys);
  const std::vector<int64_t>& Keys() const { return Keys_; }

  // Where frame F is drawn, in pixels from the left edge; the frame nearest to pixel X, within
  // the ruler.
  double XOf(int64_t F) const;
  int64_t FrameAt(double X) const;
  int64_t LabelStep() const;

  std::function<void(int64_t Frame)> OnSeek;
  std::function<void(TPlayRange Range)> OnRangeChanged;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;

 private:
  enum class TDrag { None, Seek, First, Last };
  void DragTo(double X);

  int64_t Length_ = 1;
  int64_t Frame_ = 0;
  TPlayRange Range_{0, 1};
  std::vector<int64_t> Keys_;
  TDrag Drag_ = TDrag::None;
};

}  // namespace kestrel
