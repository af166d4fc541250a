// The viewer's clock: the scene at a frame of its timeline, computed by stepping the movers from
// the timeline's start, and the bar under the view that shows and moves it.
#pragma once

#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Document.h"
#include "Play.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;

namespace kestrel {

// What a mover writes into its object, with the mover itself: one object of the scene at one
// moment. The mover is a copy (CloneObject), owned; null when the object has none.
struct TSlotState {
  int32_t Slot = -1;
  std::unique_ptr<TStoredObj> Mover;
  // The fields a mover writes, copied as one.
  struct TPose {
    TVector3D Position{};
    TVector3D Center{};
    float RotX = 0, RotY = 0, RotZ = 0;
    std::optional<TVector3D> Scale;  // shapes only
  } Pose;
};
TSlotState Capture(const TSceneObj& Obj, int32_t Slot);
TSlotState Copy(const TSlotState& State);
// Puts Obj as State has it, its mover a new copy of State's.
void Restore(const TSlotState& State, TSceneObj& Obj);

// The timeline of a scene. Its start is a record of every object that has a mover, as the
// objects and their movers stood then; frame N is the start stepped N times by kFrameStep, one
// round of StepRound each, exactly as `kestrel-host play --dt 0.04` steps a file. Every way of
// reaching a frame (playing, stepping, scrubbing back or forth) gives the same scene, bit for
// bit, since a step depends on nothing but the state before it.
//
// Going back restores the latest record at or before the frame sought and steps on from there:
// the start, or one of the checkpoints taken every kCheckpointEvery frames on the way (the
// scene as it stood at those frames, identical to the start stepped that far). A change of the
// start drops the checkpoints.
//
// The timeline borrows the document; the window keeps the two together.
class TTimeline {
 public:
  static constexpr float kFrameStep = 0.04f;  // seconds of scene time in a frame (25 a second)
  static constexpr int64_t kCheckpointEvery = 250;  // ten seconds
  static constexpr std::size_t kMaxCheckpoints = 4096;

  // The scene as it stands becomes the start, at frame 0.
  void Reset(TDocument& Doc);
  int64_t Frame() const { return Frame_; }
  double Time() const { return static_cast<double>(Frame_) * kFrameStep; }

  // One frame on: one round of steps from where the scene stands.
  void Forward();
  // The scene at Frame (0 or more), the start stepped Frame rounds: on from where it stands, or
  // for an earlier frame on from the latest record at or before it.
  void Seek(int64_t Frame);

  // The start's record of the objects in Slots (those without one are left out), copied.
  std::vector<TSlotState> StartOf(const std::vector<int32_t>& Slots) const;
  std::vector<TSlotState> Start() const;
  // Replaces the start's record of each slot in States, then shows Frame.
  void SetStart(const std::vector<TSlotState>& States, int64_t Frame);

 private:
  void Step(const std::vector<TMoved>& Moved);
  // The objects with a record in the start, as they stand now.
  std::vector<TSlotState> Now() const;

  TDocument* Doc_ = nullptr;
  std::map<int32_t, TSlotState> Start_;
  std::map<int64_t, std::vector<TSlotState>> Checkpoints_;  // by frame, above 0
  int64_t Frame_ = 0;
};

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
