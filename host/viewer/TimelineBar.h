// SPDX-License-Identifier: Apache-2.0
// The bar under the viewer's view that shows and moves its timeline (TTimeline).
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "host/play/PlayRange.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace kestrel {

class TRuler;

// The bar under the view, as animation tools lay it out: the ruler across the whole width
// (TRuler: frame numbers, the range played, the selected object's keys, the frame shown), and
// under it the transport: "В начало" (every path back to its first point), to the range's
// start, to the previous key, a frame back, play backward, play, a frame on, to the next key,
// to the range's end; the frame field; the time; the range's start and end fields; looping;
// the speed factor. It only shows and tells: the window does the work. Fields show what the
// window sets without telling; a value typed or stepped in them tells (valueChanged).
class TTimelineBar : public QWidget {
 public:
  explicit TTimelineBar(QWidget* Parent = nullptr);

  // Shows Frame at Time seconds.
  void ShowFrame(int64_t Frame, double Time);
  // For a scene Frames long: the ruler spans it, and the range is all of it.
  void Restart(int64_t Frames);
  // The range played, in its fields and on the ruler, which spans the scene's length or the
  // range's end, whichever is later.
  void ShowRange(TPlayRange Range);
  TPlayRange Range() const { return Range_; }
  int64_t SceneLength() const { return SceneLength_; }
  // The keys marked on the ruler.
  void ShowKeys(std::vector<int64_t> Keys);
  // Whether playing goes round the range (LoopBtn, on at first).
  bool Looping() const;

  TRuler* Ruler;
  QPushButton* RewindBtn;   // "В начало": every path back to its first point
  QPushButton* FirstBtn;    // to the range's start
  QPushButton* PrevKeyBtn;  // to the previous key
  QPushButton* BackBtn;     // one frame back
  QPushButton* ReverseBtn;  // play backward / pause
  QPushButton* PlayBtn;     // "Пуск" / "Пауза"
  QPushButton* ForwardBtn;  // one frame on
  QPushButton* NextKeyBtn;  // to the next key
  QPushButton* LastBtn;     // to the range's end
  QSpinBox* FrameE;         // the frame shown; typing one goes there
  QLabel* TimeLabel;        // "1,20 с · кадр 30"
  QSpinBox* FirstE;         // the range's start
  QSpinBox* LastE;          // the range's end
  QPushButton* LoopBtn;     // checkable: playing goes round the range
  QDoubleSpinBox* SpeedE;   // the speed factor, 0 to 8

 private:
  int64_t SceneLength_ = 1;
  TPlayRange Range_{0, 1};
};

// "1,20 с · кадр 30": seconds with two decimals and a decimal comma.
QString TimeText(int64_t Frame, double Time);

}  // namespace kestrel
