// SPDX-License-Identifier: Apache-2.0
#include "host/viewer/Ruler.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrel {
namespace {

// Draws a timeline strip and turns left-button mouse input into frame numbers. XOf and FrameAt map
// between frames and pixels over the same span, so painting and hit testing agree. The setters
// store what the owner hands over and schedule a repaint, without calling back. A press decides
// what is being dragged, and DragTo then reports a seek or a new range through the callbacks; the
// stored frame and range stay as they are until the owner sets them.
constexpr int kMargin = 10;  // pixels left and right of frames 0 and Length, for their numbers
const QColor kBack(44, 47, 54);
const QColor kRangeBack(72, 78, 90);
const QColor kTick(170, 176, 186);
const QColor kNumber(215, 220, 228);
const QColor kHandle(120, 180, 255);
const QColor kKey(255, 210, 60);
const QColor kCursor(240, 70, 70);

// The frames between numbered ticks that may be chosen, smallest first; each step after the
// first is a whole multiple of the one before it, so unnumbered ticks can divide it.
constexpr int64_t kSteps[] = {1,     2,      5,      10,     25,      50,      100,
                              250,   500,    1000,   2500,   5000,    10000,   25000,
                              50000, 100000, 250000, 500000, 1000000, 2500000, 5000000};

// The unnumbered ticks between numbered ones Step apart.
int64_t MinorStep(int64_t Step) {
  // The result divides Step exactly, which the F % Step test in paintEvent relies on: 25 gives 5,
  // 10 gives 2, and 1 gives itself.
  if (Step == 1) return 1;
  if (Step == 2) return 1;
  return Step % 5 == 0 ? Step / 5 : Step / 2;
}

}  // namespace

TRuler::TRuler(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("Ruler"));
  setToolTip(QStringLiteral(
      "Щелчок — переход к кадру, перетаскивание — прокрутка; ручки сверху — начало и конец "
      "воспроизведения"));
  setMouseTracking(false);
  setFocusPolicy(Qt::NoFocus);
}

void TRuler::SetLength(int64_t Frames) {
  // Kept at 1 or more because XOf and LabelStep divide by it.
  Length_ = std::clamp<int64_t>(Frames, 1, kMostFrames);
  update();
}

void TRuler::SetFrame(int64_t Frame) {
  if (Frame == Frame_) return;
  Frame_ = Frame;
  update();
}

void TRuler::SetRange(TPlayRange Range) {
  Range_ = Range;
  update();
}

void TRuler::SetKeys(std::vector<int64_t> Keys) {
  Keys_ = std::move(Keys);
  update();
}

// With a width of 420 and a length of 100 the span is 400 pixels, so frame 25 lands at 10 + 25 *
// 400 / 100 = 110. The result is not clamped: a frame outside the ruler gets a place beyond the
// margins.
double TRuler::XOf(int64_t F) const {
  const double Span = std::max(1, width() - 2 * kMargin);
  return kMargin + static_cast<double>(F) * Span / static_cast<double>(Length_);
}

// Rounds to the nearest frame, then clamps, so a drag past either edge stays at frame 0 or
// Length_. In the 420-pixel example x = 112 gives 25.5, hence frame 26.
int64_t TRuler::FrameAt(double X) const {
  const double Span = std::max(1, width() - 2 * kMargin);
  const double F = std::round((X - kMargin) * static_cast<double>(Length_) / Span);
  return std::clamp<int64_t>(static_cast<int64_t>(F), 0, Length_);
}

// At 4 pixels per frame and a widest number of 21 pixels, a step needs 33 pixels: 5 frames give
// 20, 10 give 40, so 10 is chosen.
int64_t TRuler::LabelStep() const {
  const double PerFrame = std::max(1, width() - 2 * kMargin) / static_cast<double>(Length_);
  // The widest number drawn is the last one's.
  const int Widest = fontMetrics().horizontalAdvance(QString::number(Length_));
  for (const int64_t Step : kSteps)
    if (static_cast<double>(Step) * PerFrame >= Widest + kMinLabelGap) return Step;
  // Even the largest step is too tight here; it is used all the same.
  return kSteps[std::size(kSteps) - 1];
}

QSize TRuler::sizeHint() const { return {400, minimumSizeHint().height()}; }

// The 12 pixels below the text leave room for the tallest ticks, which are 10.
QSize TRuler::minimumSizeHint() const { return {160, kStrip + fontMetrics().height() + 12}; }

void TRuler::paintEvent(QPaintEvent*) {
  QPainter P(this);
  const int W = width(), H = height();
  P.fillRect(rect(), kBack);
  // The range played, with its handles in the top strip.
  const double A = XOf(Range_.First), B = XOf(Range_.Last);
  // At least a pixel wide, so a range of one frame still shows.
  P.fillRect(QRectF(A, 0, std::max(1.0, B - A), H), kRangeBack);
  P.setPen(Qt::NoPen);
  P.setBrush(kHandle);
  for (const double X : {A, B}) {
    QPainterPath Tab;
    Tab.moveTo(X, kStrip);
    Tab.lineTo(X - kGrab, 0);
    Tab.lineTo(X + kGrab, 0);
    Tab.closeSubpath();
    P.drawPath(Tab);
  }
  // Ticks from the bottom up, numbered ones the tallest.
  const int64_t Step = LabelStep();
  const int64_t Minor = MinorStep(Step);
  const double PerFrame = std::max(1, W - 2 * kMargin) / static_cast<double>(Length_);
  P.setPen(kTick);
  // Unnumbered ticks closer than 4 pixels would run together, so then the numbered ones are drawn
  // alone.
  if (static_cast<double>(Minor) * PerFrame >= 4) {
    for (int64_t F = 0; F <= Length_; F += Minor) {
      const double X = std::round(XOf(F)) + 0.5;
      P.drawLine(QPointF(X, H - (F % Step == 0 ? 10 : 5)), QPointF(X, H));
    }
  } else {
    for (int64_t F = 0; F <= Length_; F += Step) {
      const double X = std::round(XOf(F)) + 0.5;
      P.drawLine(QPointF(X, H - 10), QPointF(X, H));
    }
  }
  P.setPen(kNumber);
  const int Baseline = kStrip + fontMetrics().ascent() + 1;
  for (int64_t F = 0; F <= Length_; F += Step) {
    const QString Text = QString::number(F);
    const double Half = fontMetrics().horizontalAdvance(Text) / 2.0;
    // Centred on its tick, but pushed inward at the edges so that the first and last numbers are
    // not cut off.
    const double X = std::clamp(XOf(F) - Half, 0.0, W - 2 * Half);
    P.drawText(QPointF(X, Baseline), Text);
  }
  // Keys: a small diamond each on the bottom edge.
  P.setPen(Qt::NoPen);
  P.setBrush(kKey);
  for (const int64_t K : Keys_) {
    if (K < 0 || K > Length_) continue;
    const double X = XOf(K);
    const QPointF Diamond[4] = {{X, H - 9.0}, {X + 4, H - 5.0}, {X, H - 1.0}, {X - 4, H - 5.0}};
    P.drawPolygon(Diamond, 4);
  }
  // The frame shown, over everything.
  if (Frame_ >= 0 && Frame_ <= Length_) {
    P.setPen(QPen(kCursor, 2));
    const double X = XOf(Frame_);
    P.drawLine(QPointF(X, 0), QPointF(X, H));
  }
}

void TRuler::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return QWidget::mousePressEvent(Event);
  const QPointF At = Event->position();
  Drag_ = TDrag::Seek;
  if (At.y() <= kStrip + 2) {
    const double ToFirst = std::abs(At.x() - XOf(Range_.First));
    const double ToLast = std::abs(At.x() - XOf(Range_.Last));
    // On a tie the first handle is taken. With both ends on one frame a drag to the right still
    // works, as DragTo swaps the ends.
    if (std::min(ToFirst, ToLast) <= kGrab) Drag_ = ToLast < ToFirst ? TDrag::Last : TDrag::First;
  }
  // The press itself already acts: a plain click seeks, and a handle jumps to the frame under the
  // mouse.
  DragTo(At.x());
}

void TRuler::mouseMoveEvent(QMouseEvent* Event) {
  if (Drag_ == TDrag::None) return QWidget::mouseMoveEvent(Event);
  DragTo(Event->position().x());
}

void TRuler::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(Event);
  Drag_ = TDrag::None;
}

void TRuler::DragTo(double X) {
  const int64_t F = FrameAt(X);
  switch (Drag_) {
    case TDrag::Seek:
      if (OnSeek) OnSeek(F);
      break;
    case TDrag::First:
    case TDrag::Last: {
      // Starts from the stored range, so the end not being dragged keeps what the owner last set.
      TPlayRange R = Range_;
      (Drag_ == TDrag::First ? R.First : R.Last) = F;
      // Dragged past the other end, the handle takes the other end's part.
      if (R.First > R.Last) {
        // With a range of 10 to 50, dragging the first end to 70 gives 50 to 70, and the drag goes
        // on with the last end.
        std::swap(R.First, R.Last);
        Drag_ = Drag_ == TDrag::First ? TDrag::Last : TDrag::First;
      }
      // Moves within the same frame leave R equal to Range_ and are not reported again.
      if (R != Range_ && OnRangeChanged) OnRangeChanged(R);
      break;
    }
    case TDrag::None:
      break;
  }
}

}  // namespace kestrel
