// SPDX-License-Identifier: Apache-2.0
#include "host/viewer/TimelineBar.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "host/viewer/Ruler.h"

namespace kestrel {

// Builds the strip of playback controls and shows the frame, range and keys it is given. The
// constructor makes each control through the helpers and lays them out in two rows; nothing here
// connects signals, so the owner does that on the public widgets. Data then flows inward: Restart
// sets the scene length and passes a full range to ShowRange, which updates the fields and the
// ruler, while ShowFrame updates the frame field, time label and ruler. Values shown this way
// raise no valueChanged from the frame fields.
QString TimeText(int64_t Frame, double Time) {
  // QString::number ignores the locale and writes a point, so the comma is put in by hand: 1.2
  // becomes "1.20", then "1,20".
  return QStringLiteral("%1 с · кадр %2")
      .arg(QString::number(Time, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(',')))
      .arg(Frame);
}

namespace {

// SP_CustomBase serves here as "no icon"; such callers set a text afterwards. Parent must not be
// null, since its style supplies the icons.
QPushButton* Button(QStyle::StandardPixmap Icon, const QString& Name, const QString& Tip,
                    QWidget* Parent) {
  auto* B = new QPushButton(Parent);
  B->setObjectName(Name);
  if (Icon != QStyle::SP_CustomBase) B->setIcon(Parent->style()->standardIcon(Icon));
  B->setToolTip(Tip);
  B->setAccessibleName(Tip);
  B->setAutoDefault(false);
  // A click leaves the keyboard focus where it was, so the list or field in use goes on getting
  // the keys.
  B->setFocusPolicy(Qt::NoFocus);
  return B;
}

// The frame fields' limit: seven digits, over four days of frames, keeps them narrow.
constexpr int kMostTyped = 9999999;

QSpinBox* FrameField(const QString& Name, const QString& Tip, QWidget* Parent) {
  auto* E = new QSpinBox(Parent);
  E->setObjectName(Name);
  E->setToolTip(Tip);
  E->setAccessibleName(Tip);
  // A spin box takes its size hint from its widest value, so this range also decides the width
  // that the fixed policy below holds.
  E->setRange(0, kMostTyped);
  E->setKeyboardTracking(false);  // a number typed counts once it is whole (Enter, or leaving)
  E->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return E;
}

// Without the blocker, setValue would raise valueChanged, and the window would answer by seeking
// or setting the range again. The clamp comes before the cast because an int64_t may not fit an
// int: 10000000 shows as 9999999, and -1 as 0.
void Set(QSpinBox* E, int64_t Value) {
  const QSignalBlocker Quiet(E);
  E->setValue(static_cast<int>(std::clamp<int64_t>(Value, 0, kMostTyped)));
}

// This also bounds one tick's work: the window counts at most 0.25 s of real time a tick, so at
// most 2 s of scene time is added.
constexpr double kMaxSpeed = 8;

}  // namespace

TTimelineBar::TTimelineBar(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("TimelineBar"));
  Ruler = new TRuler(this);
  RewindBtn = Button(QStyle::SP_BrowserReload, QStringLiteral("RewindBtn"),
                     QStringLiteral("В начало (Ctrl+Home): все пути с первой точки"), this);
  RewindBtn->setText(QStringLiteral("В начало"));
  FirstBtn = Button(QStyle::SP_MediaSkipBackward, QStringLiteral("FirstBtn"),
                    QStringLiteral("К началу диапазона (Home)"), this);
  PrevKeyBtn = Button(QStyle::SP_CustomBase, QStringLiteral("PrevKeyBtn"),
                      QStringLiteral("К предыдущему ключу (Ctrl+,)"), this);
  PrevKeyBtn->setText(QStringLiteral("◆◀"));
  BackBtn = Button(QStyle::SP_MediaSeekBackward, QStringLiteral("BackBtn"),
                   QStringLiteral("Кадр назад (,)"), this);
  ReverseBtn = Button(QStyle::SP_CustomBase, QStringLiteral("ReverseBtn"),
                      QStringLiteral("Пуск назад (Shift+пробел)"), this);
  ReverseBtn->setText(QStringLiteral("◀"));
  PlayBtn = Button(QStyle::SP_CustomBase, QStringLiteral("PlayBtn"),
                   QStringLiteral("Пуск и пауза (пробел)"), this);
  PlayBtn->setText(QStringLiteral("Пуск"));
  // The window switches this text between "Пуск" and "Пауза"; room for the latter keeps the
  // buttons after it from shifting.
  PlayBtn->setMinimumWidth(PlayBtn->fontMetrics().horizontalAdvance(QStringLiteral("Пауза")) + 24);
  ForwardBtn = Button(QStyle::SP_MediaSeekForward, QStringLiteral("ForwardBtn"),
                      QStringLiteral("Кадр вперёд (.)"), this);
  NextKeyBtn = Button(QStyle::SP_CustomBase, QStringLiteral("NextKeyBtn"),
                      QStringLiteral("К следующему ключу (Ctrl+.)"), this);
  NextKeyBtn->setText(QStringLiteral("▶◆"));
  LastBtn = Button(QStyle::SP_MediaSkipForward, QStringLiteral("LastBtn"),
                   QStringLiteral("К концу диапазона (End)"), this);
  FrameE = FrameField(QStringLiteral("FrameE"), QStringLiteral("Кадр"), this);
  TimeLabel = new QLabel(TimeText(0, 0), this);
  TimeLabel->setObjectName(QStringLiteral("TimeLabel"));
  // The window takes its minimum size from the layout once, when built, so the label claims room
  // for a long text now, not just for frame 0.
  TimeLabel->setMinimumWidth(
      TimeLabel->fontMetrics().horizontalAdvance(QStringLiteral("0000,00 с · кадр 000000")));
  auto* RangeLabel = new QLabel(QStringLiteral("Диапазон"), this);
  FirstE = FrameField(QStringLiteral("FirstE"), QStringLiteral("Начало диапазона"), this);
  LastE = FrameField(QStringLiteral("LastE"), QStringLiteral("Конец диапазона"), this);
  RangeLabel->setBuddy(FirstE);
  LoopBtn = Button(QStyle::SP_CustomBase, QStringLiteral("LoopBtn"),
                   QStringLiteral("Повторять диапазон"), this);
  LoopBtn->setText(QStringLiteral("Повтор"));
  LoopBtn->setCheckable(true);
  LoopBtn->setChecked(true);
  auto* SpeedLabel = new QLabel(QStringLiteral("Скорость"), this);
  SpeedE = new QDoubleSpinBox(this);
  SpeedE->setObjectName(QStringLiteral("SpeedE"));
  SpeedE->setLocale(QLocale::c());  // "." as the decimal separator, as in the dialogs
  // At 0 the window's play timer still runs but adds no scene time, so the frame stands still.
  SpeedE->setRange(0, kMaxSpeed);
  SpeedE->setDecimals(2);
  SpeedE->setSingleStep(0.25);
  SpeedE->setValue(1);
  SpeedE->setSuffix(QStringLiteral(" ×"));
  SpeedLabel->setBuddy(SpeedE);

  // Buttons that show a sign are as narrow as it.
  for (QPushButton* B :
       {FirstBtn, PrevKeyBtn, BackBtn, ReverseBtn, ForwardBtn, NextKeyBtn, LastBtn})
    B->setFixedWidth(std::max(30, B->fontMetrics().horizontalAdvance(B->text()) + 14));

  // The ruler across, the range at its end; the transport under it, the speed at its end.
  auto* Top = new QHBoxLayout;
  Top->setContentsMargins(0, 0, 0, 0);
  Top->addWidget(Ruler, 1);
  for (QWidget* W : std::initializer_list<QWidget*>{RangeLabel, FirstE, LastE, LoopBtn})
    Top->addWidget(W);
  auto* Transport = new QHBoxLayout;
  Transport->setContentsMargins(0, 0, 0, 0);
  for (QWidget* W :
       std::initializer_list<QWidget*>{RewindBtn, FirstBtn, PrevKeyBtn, BackBtn, ReverseBtn,
                                       PlayBtn, ForwardBtn, NextKeyBtn, LastBtn, FrameE, TimeLabel})
    Transport->addWidget(W);
  Transport->addStretch(1);
  Transport->addWidget(SpeedLabel);
  Transport->addWidget(SpeedE);
  // Giving the layout this widget as parent installs it here; the two rows become its children
  // when added below.
  auto* Column = new QVBoxLayout(this);
  Column->setContentsMargins(0, 0, 0, 0);
  Column->addLayout(Top);
  Column->addLayout(Transport);
}

void TTimelineBar::ShowFrame(int64_t Frame, double Time) {
  Ruler->SetFrame(Frame);
  Set(FrameE, Frame);
  TimeLabel->setText(TimeText(Frame, Time));
}

void TTimelineBar::Restart(int64_t Frames) {
  // At least one frame, so the range is never empty: 0 frames gives the range 0 to 1. The length
  // must be set before ShowRange, which reads it.
  SceneLength_ = std::clamp<int64_t>(Frames, 1, kMostFrames);
  ShowRange({0, SceneLength_});
}

// Keeps Range as given, without checking its order or limits; the window's SetRange clamps it
// first. The ruler's length is worked out anew on each call: with a scene of 100 frames, a range
// of 20 to 150 stretches it to 150, and 20 to 80 brings it back to 100.
void TTimelineBar::ShowRange(TPlayRange Range) {
  Range_ = Range;
  Set(FirstE, Range.First);
  Set(LastE, Range.Last);
  Ruler->SetLength(std::max(SceneLength_, Range.Last));
  Ruler->SetRange(Range);
}

void TTimelineBar::ShowKeys(std::vector<int64_t> Keys) { Ruler->SetKeys(std::move(Keys)); }

// The window asks this for each frame it plays, so switching the button takes effect during
// playback.
bool TTimelineBar::Looping() const { return LoopBtn->isChecked(); }

}  // namespace kestrel
