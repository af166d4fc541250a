#include "host/viewer/TimelineBar.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <algorithm>

namespace kestrel {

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
