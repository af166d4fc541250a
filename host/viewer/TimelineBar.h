// The bar under the viewer's view that shows and moves its timeline (TTimeline).
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;

namespace kestrel {

// The bar under the view: rewind, a frame back, play and pause, a frame on, the scrubber, the
// time and frame shown, and the speed factor. It only shows and tells: the window does the
// work. The scrubber's range grows with the frames reached.
class TTimelineBar : public QWidget {
 public:
  explicit TTimelineBar(QWidget* Parent = nullptr);

  // Shows Frame at Time seconds; the scrubber follows without telling.
  void ShowFrame(int64_t Frame, double Time);
  // The scrubber covers at least Frames frames.
  void Cover(int64_t Frames);
  // For another scene: the scrubber covers ten seconds, or Frames frames if that is more.
  void Restart(int64_t Frames);

  QPushButton* RewindBtn;   // "В начало": every path back to its first point
  QPushButton* BackBtn;     // one frame back
  QPushButton* PlayBtn;     // "Пуск" / "Пауза"
  QPushButton* ForwardBtn;  // one frame on
  QSlider* Scrubber;        // the frame; sliderMoved and valueChanged from the user
  QLabel* TimeLabel;        // "1,20 с · кадр 30"
  QDoubleSpinBox* SpeedE;   // the speed factor, 0 to 8
};

// "1,20 с · кадр 30": seconds with two decimals and a decimal comma.
QString TimeText(int64_t Frame, double Time);

}  // namespace kestrel
