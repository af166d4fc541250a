#include "Timeline.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <algorithm>

namespace kestrel {

TSlotState Capture(const TSceneObj& Obj, int32_t Slot) {
  TSlotState S;
  S.Slot = Slot;
  S.Mover = Obj.Mover ? CloneObject(Obj.Mover.get()) : nullptr;
  S.Pose = {Obj.Position, Obj.Center, Obj.RotX, Obj.RotY, Obj.RotZ, std::nullopt};
  if (const auto* Shape = dynamic_cast<const TShape*>(&Obj)) S.Pose.Scale = Shape->Scale;
  return S;
}

TSlotState Copy(const TSlotState& State) {
  TSlotState S;
  S.Slot = State.Slot;
  S.Mover = State.Mover ? CloneObject(State.Mover.get()) : nullptr;
  S.Pose = State.Pose;
  return S;
}

void Restore(const TSlotState& State, TSceneObj& Obj) {
  const TSlotState::TPose& P = State.Pose;
  Obj.Mover = State.Mover ? CloneObject(State.Mover.get()) : nullptr;
  Obj.Position = P.Position;
  Obj.Center = P.Center;
  Obj.RotX = P.RotX;
  Obj.RotY = P.RotY;
  Obj.RotZ = P.RotZ;
  if (auto* Shape = dynamic_cast<TShape*>(&Obj); Shape && P.Scale) Shape->Scale = *P.Scale;
}

void TTimeline::Reset(TDocument& Doc) {
  Doc_ = &Doc;
  Start_.clear();
  Checkpoints_.clear();
  Frame_ = 0;
  const int32_t Count = Doc.View.Objects ? Doc.View.Objects->Count : 0;
  for (int32_t I = 0; I < Count; ++I) {
    const TSceneObj* Obj = ObjectAt(Doc, I);
    if (Obj && Obj->Mover) Start_.emplace(I, Capture(*Obj, I));
  }
}

std::vector<TSlotState> TTimeline::Now() const {
  std::vector<TSlotState> States;
  for (const auto& [Slot, State] : Start_)
    if (const TSceneObj* Obj = ObjectAt(*Doc_, Slot)) States.push_back(Capture(*Obj, Slot));
  return States;
}

void TTimeline::Step(const std::vector<TMoved>& Moved) {
  StepRound(Moved, kFrameStep);
  ++Frame_;
  if (Frame_ % kCheckpointEvery == 0 && Checkpoints_.size() < kMaxCheckpoints &&
      !Checkpoints_.contains(Frame_))
    Checkpoints_.emplace(Frame_, Now());
}

void TTimeline::Forward() {
  if (!Doc_ || !Doc_->View.Objects) {
    ++Frame_;
    return;
  }
  Step(MovedObjects(*Doc_->View.Objects));
}

void TTimeline::Seek(int64_t Frame) {
  Frame = std::max<int64_t>(Frame, 0);
  if (!Doc_) return;
  // Onward from where the scene stands is the same as from the start; back needs the latest
  // record at or before the frame.
  if (Frame < Frame_) {
    const auto After = Checkpoints_.upper_bound(Frame);
    if (After != Checkpoints_.begin()) {
      const auto& [At, States] = *std::prev(After);
      for (const TSlotState& State : States)
        if (TSceneObj* Obj = ObjectAt(*Doc_, State.Slot)) Restore(State, *Obj);
      Frame_ = At;
    } else {
      for (const auto& [Slot, State] : Start_)
        if (TSceneObj* Obj = ObjectAt(*Doc_, Slot)) Restore(State, *Obj);
      Frame_ = 0;
    }
  }
  if (Frame == Frame_ || !Doc_->View.Objects) {
    Frame_ = Frame;
    return;
  }
  const std::vector<TMoved> Moved = MovedObjects(*Doc_->View.Objects);
  while (Frame_ < Frame) Step(Moved);
}

std::vector<TSlotState> TTimeline::StartOf(const std::vector<int32_t>& Slots) const {
  std::vector<TSlotState> States;
  for (const int32_t Slot : Slots)
    if (const auto It = Start_.find(Slot); It != Start_.end()) States.push_back(Copy(It->second));
  return States;
}

std::vector<TSlotState> TTimeline::Start() const {
  std::vector<TSlotState> States;
  for (const auto& [Slot, State] : Start_) States.push_back(Copy(State));
  return States;
}

void TTimeline::SetStart(const std::vector<TSlotState>& States, int64_t Frame) {
  for (const TSlotState& S : States) Start_.insert_or_assign(S.Slot, Copy(S));
  Checkpoints_.clear();
  Frame_ = Frame + 1;  // from the start, whatever the frame was
  Seek(Frame);
}

QString TimeText(int64_t Frame, double Time) {
  return QStringLiteral("%1 с · кадр %2")
      .arg(QString::number(Time, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(',')))
      .arg(Frame);
}

namespace {

QPushButton* Button(QStyle::StandardPixmap Icon, const QString& Name, const QString& Tip,
                    QWidget* Parent) {
  auto* B = new QPushButton(Parent);
  B->setObjectName(Name);
  B->setIcon(Parent->style()->standardIcon(Icon));
  B->setToolTip(Tip);
  B->setAccessibleName(Tip);
  B->setAutoDefault(false);
  B->setFocusPolicy(Qt::NoFocus);
  return B;
}

constexpr double kMaxSpeed = 8;
constexpr int64_t kFirstCover = 250;  // ten seconds of frames

}  // namespace

TTimelineBar::TTimelineBar(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("TimelineBar"));
  RewindBtn = Button(QStyle::SP_MediaSkipBackward, QStringLiteral("RewindBtn"),
                     QStringLiteral("В начало (Home): все пути с первой точки"), this);
  RewindBtn->setText(QStringLiteral("В начало"));
  BackBtn = Button(QStyle::SP_MediaSeekBackward, QStringLiteral("BackBtn"),
                   QStringLiteral("Кадр назад (,)"), this);
  PlayBtn = new QPushButton(QStringLiteral("Пуск"), this);
  PlayBtn->setObjectName(QStringLiteral("PlayBtn"));
  PlayBtn->setAutoDefault(false);
  PlayBtn->setFocusPolicy(Qt::NoFocus);
  PlayBtn->setToolTip(QStringLiteral("Пуск и пауза (пробел)"));
  ForwardBtn = Button(QStyle::SP_MediaSeekForward, QStringLiteral("ForwardBtn"),
                      QStringLiteral("Кадр вперёд (.)"), this);
  Scrubber = new QSlider(Qt::Horizontal, this);
  Scrubber->setObjectName(QStringLiteral("Scrubber"));
  Scrubber->setRange(0, static_cast<int>(kFirstCover));
  Scrubber->setFocusPolicy(Qt::NoFocus);
  Scrubber->setToolTip(QStringLiteral("Время сцены"));
  TimeLabel = new QLabel(TimeText(0, 0), this);
  TimeLabel->setObjectName(QStringLiteral("TimeLabel"));
  TimeLabel->setMinimumWidth(
      TimeLabel->fontMetrics().horizontalAdvance(QStringLiteral("0000,00 с · кадр 000000")));
  auto* SpeedLabel = new QLabel(QStringLiteral("Скорость"), this);
  SpeedE = new QDoubleSpinBox(this);
  SpeedE->setObjectName(QStringLiteral("SpeedE"));
  SpeedE->setLocale(QLocale::c());  // "." as the decimal separator, as in the dialogs
  SpeedE->setRange(0, kMaxSpeed);
  SpeedE->setDecimals(2);
  SpeedE->setSingleStep(0.25);
  SpeedE->setValue(1);
  SpeedE->setSuffix(QStringLiteral(" ×"));
  SpeedLabel->setBuddy(SpeedE);

  auto* Row = new QHBoxLayout(this);
  Row->setContentsMargins(0, 0, 0, 0);
  Row->addWidget(RewindBtn);
  Row->addWidget(BackBtn);
  Row->addWidget(PlayBtn);
  Row->addWidget(ForwardBtn);
  Row->addWidget(Scrubber, 1);
  Row->addWidget(TimeLabel);
  Row->addWidget(SpeedLabel);
  Row->addWidget(SpeedE);
}

void TTimelineBar::ShowFrame(int64_t Frame, double Time) {
  Cover(Frame);
  {
    const QSignalBlocker Quiet(Scrubber);
    Scrubber->setValue(static_cast<int>(std::min<int64_t>(Frame, Scrubber->maximum())));
  }
  TimeLabel->setText(TimeText(Frame, Time));
}

void TTimelineBar::Restart(int64_t Frames) {
  {
    const QSignalBlocker Quiet(Scrubber);
    Scrubber->setRange(0, static_cast<int>(kFirstCover));
  }
  Cover(Frames);
}

void TTimelineBar::Cover(int64_t Frames) {
  constexpr int64_t kMost = 1 << 30;
  if (Frames <= Scrubber->maximum()) return;
  int64_t Max = Scrubber->maximum();
  while (Max < Frames && Max < kMost) Max *= 2;
  const QSignalBlocker Quiet(Scrubber);
  Scrubber->setMaximum(static_cast<int>(std::min(Max, kMost)));
}

}  // namespace kestrel
