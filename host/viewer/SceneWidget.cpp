// SPDX-License-Identifier: Apache-2.0
#include "host/viewer/SceneWidget.h"

#include <GL/gl.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSurfaceFormat>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "Rotation.h"

namespace kestrel {
namespace {

// Paints a scene with its helpers and turns mouse and keyboard input into orbit changes, control
// point drags and picks. paintGL runs the OpenGL parts first (scene, outlines, grid, route,
// spacing) and the QPainter overlay last. Painting and hit testing both start from CurrentView,
// and the overlay, PointAt and PickAt share ToWidget, so a click matches what is on screen. A
// press stores the drag state that later moves, the release and Esc work on. The setters keep the
// route's indices in range, because the drawing code indexes the points without a check of the
// upper bound.
constexpr float kDegreesPerPixel = 0.4f;
constexpr float kZoomPerNotch = 0.9f;  // one notch of the wheel (120 eighths of a degree)
constexpr float kMinZoom = 0.01f, kMaxZoom = 50;
constexpr GLfloat kRouteColour[3] = {1.0f, 0.85f, 0.2f};
constexpr GLfloat kTravelColour[3] = {1.0f, 1.0f, 0.7f};
constexpr GLfloat kSpacingColour[3] = {0.35f, 1.0f, 0.85f};
constexpr GLfloat kGridColour[3] = {0.28f, 0.30f, 0.34f};
constexpr GLfloat kGridAxisColour[3] = {0.42f, 0.44f, 0.50f};
constexpr int kGridReach = 10;  // lines at every whole unit from -10 to 10
const QColor kLabelColour(140, 220, 255);
const QColor kArrowColour(255, 217, 51);
const QColor kHighlightColour(255, 80, 255);
const QColor kLabelBacking(10, 12, 18, 190);
const QColor kAxisColours[3] = {QColor(235, 60, 80), QColor(80, 220, 90), QColor(70, 130, 255)};
constexpr int kTriadRadius = 28;  // pixels from the triad's centre to the tip of an axis

}  // namespace

TSceneWidget::TSceneWidget(QWidget* Parent) : QOpenGLWidget(Parent) {
  QSurfaceFormat Format;
  Format.setRenderableType(QSurfaceFormat::OpenGL);
  Format.setProfile(QSurfaceFormat::CompatibilityProfile);
  Format.setVersion(2, 1);
  Format.setDepthBufferSize(24);
  // The format has to be in place before the widget is first shown, when its context is made.
  setFormat(Format);
  // A click gives the widget the keyboard focus, which it needs to receive Esc during a drag.
  setFocusPolicy(Qt::ClickFocus);
}

void TSceneWidget::SetScene(TContainer* Objects, const TCamera* Camera) {
  Objects_ = Objects;
  Camera_ = Camera ? *Camera : TCamera();
  Orbit_ = TOrbit();
  Spacing_.clear();
  // Also resets the highlight and any point drag, and schedules the repaint for everything changed
  // above.
  SetRoute({});
}

void TSceneWidget::SetSpacing(std::vector<TVector3D> Places) {
  Spacing_ = std::move(Places);
  update();
}

void TSceneWidget::SetRoute(TRouteView Route) {
  Route_ = std::move(Route);
  // DrawOverlay reads a label for each point by index; points without one get an empty label.
  Route_.Labels.resize(Route_.Points.size());
  const int N = static_cast<int>(Route_.Points.size());
  // A segment needs both ends, so they are dropped together: with 3 points, Current 2 and Next 3
  // both become -1.
  if (Route_.Current >= N || Route_.Next >= N) Route_.Current = Route_.Next = -1;
  if (Highlight_ >= N) Highlight_ = -1;
  // The index belonged to the old route and might lie outside the new one.
  DraggedPoint_ = -1;
  update();
}

void TSceneWidget::SetTravel(int Current, int Next) {
  const int N = static_cast<int>(Route_.Points.size());
  const bool In = Current >= 0 && Next >= 0 && Current < N && Next < N;
  // Compares the values as they would be stored, so repeating the same segment, or another one
  // outside the route, causes no repaint.
  if (Route_.Current == (In ? Current : -1) && Route_.Next == (In ? Next : -1)) return;
  Route_.Current = In ? Current : -1;
  Route_.Next = In ? Next : -1;
  update();
}

void TSceneWidget::SetHighlight(int Point) {
  Highlight_ = Point >= 0 && Point < static_cast<int>(Route_.Points.size()) ? Point : -1;
  update();
}

void TSceneWidget::SetGrid(bool On) {
  Grid_ = On;
  update();
}

void TSceneWidget::SetAxes(bool On) {
  Axes_ = On;
  update();
}

void TSceneWidget::SetLabels(bool On) {
  Labels_ = On;
  update();
}

void TSceneWidget::SetOrbit(const TOrbit& Orbit) {
  Orbit_ = Orbit;
  update();
}

void TSceneWidget::Frame(TVector3D Centre, float Radius) {
  TOrbit O = Framing(Camera_, Orbit_, Centre, Radius);
  // The same limits as the wheel's, so the next notch carries on from here without a jump.
  O.Zoom = std::clamp(O.Zoom, kMinZoom, kMaxZoom);
  SetOrbit(O);
}

// Works in logical pixels, as mouse events and QPainter do, while paintGL hands OpenGL device
// pixels. At is left untouched when the result is false.
bool TSceneWidget::ToWidget(TVector3D World, QPointF& At) const {
  float X = 0, Y = 0;
  if (!Project(CurrentView(), std::max(1, width()), std::max(1, height()), World, X, Y))
    return false;
  At = QPointF(X, Y);
  return true;
}

QSize TSceneWidget::sizeHint() const {
  // An image of 32 by 4096, say, fails the test on its width and gives 640 by 480.
  const bool Sensible = Camera_.Width >= 64 && Camera_.Height >= 64 && Camera_.Width <= 4096 &&
                        Camera_.Height <= 4096;
  return Sensible ? QSize(Camera_.Width, Camera_.Height) : QSize(640, 480);
}

void TSceneWidget::paintGL() {
  const qreal Ratio = devicePixelRatioF();
  // OpenGL counts device pixels: a width of 641 at a ratio of 1.5 becomes 962.
  const int W = std::max(1, static_cast<int>(std::lround(width() * Ratio)));
  const int H = std::max(1, static_cast<int>(std::lround(height() * Ratio)));
  static const TContainer Empty;
  // A selected shape's own Draw gives its edges alone; here it is drawn shaded first, as the
  // others, and its edges then go over it as its outline.
  std::vector<TSceneObj*> Selected;
  for (int32_t I = 0; Objects_ && I < Objects_->Count; ++I) {
    auto* Shape = dynamic_cast<TShape*>(Objects_->GetItem(I));
    if (Shape && Shape->TestFlag(FlagSelected)) {
      // Without the flag DrawScene shades the shape like the rest. The list remembers which flags
      // to set back below.
      Shape->SetFlag(FlagSelected, false);
      Selected.push_back(Shape);
    }
  }
  DrawScene(Objects_ ? *Objects_ : Empty, CurrentView(), W, H);
  if (!Selected.empty()) {
    glDisable(GL_LIGHTING);
    // The edges lie at the depth of the faces just drawn, which GL_LESS would reject. The negative
    // offset also pulls them a little toward the eye, so rounding does not break the lines.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_POLYGON_OFFSET_LINE);
    glPolygonOffset(-1, -1);
    glLineWidth(2);
    for (TSceneObj* Shape : Selected) {
      // Set before Draw, since the flag is what makes it give the edges; this also returns the
      // object to its state before the paint.
      Shape->SetFlag(FlagSelected, true);
      Shape->Draw();
    }
    glDisable(GL_POLYGON_OFFSET_LINE);
    glDepthFunc(GL_LESS);
  }

  // What follows is unlit, drawn over the scene's state with the depth test it left on: each
  // part sets its colour and line width, and the width goes back to 1 (a selected shape draws
  // its edges at the width it finds).
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_DEPTH_TEST);
  if (Grid_) DrawGrid();
  if (!Route_.Points.empty()) DrawRouteLines();
  if (!Spacing_.empty()) DrawSpacing();
  glLineWidth(1);
  // A selected shape leaves its polygons drawn as lines; the painter fills its glyphs and
  // arrowheads with polygons.
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  DrawOverlay();
}

void TSceneWidget::DrawGrid() const {
  glLineWidth(1);
  glBegin(GL_LINES);
  for (int I = -kGridReach; I <= kGridReach; ++I) {
    const GLfloat* C = I == 0 ? kGridAxisColour : kGridColour;
    glColor3f(C[0], C[1], C[2]);
    const auto At = static_cast<GLfloat>(I);
    const auto Reach = static_cast<GLfloat>(kGridReach);
    glVertex3f(At, 0, -Reach);
    glVertex3f(At, 0, Reach);
    glVertex3f(-Reach, 0, At);
    glVertex3f(Reach, 0, At);
  }
  glEnd();
}

// Needs at least one point, as it reads R.front(); paintGL checks this before the call.
void TSceneWidget::DrawRouteLines() const {
  const std::vector<TVector3D>& R = Route_.Points;
  glColor3f(kRouteColour[0], kRouteColour[1], kRouteColour[2]);
  glLineWidth(2);
  glBegin(GL_LINE_STRIP);
  for (const TVector3D& P : R) glVertex3f(P.X, P.Y, P.Z);
  glVertex3f(R.front().X, R.front().Y, R.front().Z);  // the loop closes
  glEnd();
  glPointSize(7);
  glBegin(GL_POINTS);
  for (const TVector3D& P : R) glVertex3f(P.X, P.Y, P.Z);
  glEnd();
  // The highlighted segment has the same end points as part of the loop, so it needs GL_LEQUAL to
  // show over it. GL_LESS is put back for whatever is drawn next.
  if (Route_.Current >= 0 && Route_.Next >= 0 && Route_.Current != Route_.Next) {
    // The segment in progress, over the route's own line.
    glDepthFunc(GL_LEQUAL);
    glColor3f(kTravelColour[0], kTravelColour[1], kTravelColour[2]);
    glLineWidth(4);
    glBegin(GL_LINES);
    const TVector3D A = R[static_cast<std::size_t>(Route_.Current)];
    const TVector3D B = R[static_cast<std::size_t>(Route_.Next)];
    glVertex3f(A.X, A.Y, A.Z);
    glVertex3f(B.X, B.Y, B.Z);
    glEnd();
    glDepthFunc(GL_LESS);
  }
}

void TSceneWidget::DrawSpacing() const {
  // Over the route's line, which they lie on.
  glDepthFunc(GL_LEQUAL);
  glColor3f(kSpacingColour[0], kSpacingColour[1], kSpacingColour[2]);
  // Smaller than the 7-pixel dots of the control points, so the two can be told apart.
  glPointSize(3);
  glBegin(GL_POINTS);
  for (const TVector3D& P : Spacing_) glVertex3f(P.X, P.Y, P.Z);
  glEnd();
  glPointSize(1);
  glDepthFunc(GL_LESS);
}

void TSceneWidget::DrawOverlay() {
  const bool HasRoute = !Route_.Points.empty();
  // Without a route or axes there is nothing to paint, and no painter is opened.
  if (!HasRoute && !Axes_) return;
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  if (HasRoute) {
    const std::size_t N = Route_.Points.size();
    std::vector<QPointF> At(N);
    std::vector<bool> Seen(N);
    // Each point is projected once; arrows, ring and labels below share the result. At[I] means
    // something only where Seen[I] is true.
    for (std::size_t I = 0; I < N; ++I) Seen[I] = ToWidget(Route_.Points[I], At[I]);
    // The direction of travel: an arrowhead halfway along each segment, toward the next point.
    P.setPen(Qt::NoPen);
    P.setBrush(kArrowColour);
    for (std::size_t I = 0; I < N && N > 1; ++I) {
      // The last segment runs back to point 0: with 3 points, I = 2 gives J = 0. A lone point has
      // no segment, hence N > 1 in the loop.
      const std::size_t J = (I + 1) % N;
      if (!Seen[I] || !Seen[J]) continue;
      const QPointF D = At[J] - At[I];
      const double L = std::hypot(D.x(), D.y());
      // The arrowhead is 12 pixels long and would hide a shorter segment. This also keeps L away
      // from zero for the division below.
      if (L < 24) continue;
      // U points along the segment and Side across it. For D = (40, 0) they are (1, 0) and (0, 1),
      // which puts the tip 7 pixels ahead of the middle and the base corners 5 behind it, 6 to
      // either side.
      const QPointF U = D / L, Side(-U.y(), U.x());
      const QPointF Mid = (At[I] + At[J]) / 2;
      const QPointF Tip = Mid + U * 7;
      const QPointF Poly[3] = {Tip, Mid - U * 5 + Side * 6, Mid - U * 5 - Side * 6};
      P.drawPolygon(Poly, 3);
    }
    if (Highlight_ >= 0 && Seen[static_cast<std::size_t>(Highlight_)]) {
      P.setBrush(Qt::NoBrush);
      P.setPen(QPen(kHighlightColour, 3));
      P.drawEllipse(At[static_cast<std::size_t>(Highlight_)], 10, 10);
    }
    if (Labels_) {
      const QFontMetrics M = P.fontMetrics();
      for (std::size_t I = 0; I < N; ++I) {
        if (!Seen[I]) continue;
        // Above and to the right of the point, on a backing that keeps it legible over any
        // object, moved in from whichever edge would cut it off.
        QRectF Box(0, 0, M.horizontalAdvance(Route_.Labels[I]) + 8, M.height() + 2);
        // In a view 640 wide, a point at x = 620 with a box 50 wide would span 628 to 678, so the
        // box moves to the left of the point, 562 to 612. The two clamps at the end catch what
        // flipping sides did not solve.
        Box.moveBottomLeft(At[I] + QPointF(8, -6));
        if (Box.top() < 0) Box.moveTop(At[I].y() + 6);
        if (Box.right() > width()) Box.moveRight(At[I].x() - 8);
        Box.moveLeft(std::max(0.0, Box.left()));
        // The inner max keeps the upper bound from falling below the lower one when the view is
        // shorter than a label, as std::clamp requires.
        Box.moveTop(std::clamp(Box.top(), 0.0, std::max(0.0, height() - Box.height())));
        P.setPen(Qt::NoPen);
        P.setBrush(kLabelBacking);
        P.drawRoundedRect(Box, 3, 3);
        P.setPen(kLabelColour);
        P.drawText(Box, Qt::AlignCenter, Route_.Labels[I]);
      }
    }
  }
  if (Axes_) {
    // The world's axes as the view turns them, from the centre of the lower left corner.
    const TView V = CurrentView();
    // Forward cross Up points to the right of the screen.
    const TVector3D S = Cross(V.Forward, V.Up);
    const QPointF Centre(kTriadRadius + 14, height() - kTriadRadius - 14);
    const TVector3D Axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const char* Names[3] = {"X", "Y", "Z"};
    QPointF Placed[3];
    const QFontMetrics M = P.fontMetrics();
    for (int I = 0; I < 3; ++I) {
      const TVector3D A = Axes[I];
      // Parallel projection of the axis onto the screen's right and up. The up part is negated
      // because widget y grows downward: an axis along Up ends 28 pixels above the centre.
      const QPointF Tip = Centre + QPointF(Dot(A, S), -Dot(A, V.Up)) * kTriadRadius;
      P.setPen(QPen(kAxisColours[I], 2));
      P.drawLine(Centre, Tip);
      // The name's centre beyond the tip; an axis seen end on has it beside the centre. Names
      // that would overlap one drawn already move aside.
      const QPointF D = Tip - Centre;
      const double L = std::hypot(D.x(), D.y());
      // The direction D / L is useless when the axis points almost straight at the eye, so a fixed
      // offset is used up to 4 pixels.
      QPointF At = L > 4 ? Tip + D / L * 9 : Centre + QPointF(12, -12);
      for (int J = 0; J < I; ++J) {
        const QPointF Gap = At - Placed[J];
        // With a text height of 16, a gap of (3, 2) to an earlier name overlaps, and this name is
        // placed 16 pixels to the right of that one.
        if (std::abs(Gap.x()) < M.height() && std::abs(Gap.y()) < M.height())
          At = Placed[J] + QPointF(Gap.x() >= 0 ? M.height() : -M.height(), 0);
      }
      Placed[I] = At;
      const QString Name = QString::fromLatin1(Names[I]);
      // drawText takes the left end of the baseline, so the text is shifted by half its size to
      // centre it on At.
      P.drawText(At + QPointF(-M.horizontalAdvance(Name) / 2.0, M.ascent() / 2.0 - 1), Name);
    }
  }
}

// Finds the nearest control point within kGrab pixels, or -1. Points behind the eye cannot be
// grabbed, and of two equally near the later one wins.
int TSceneWidget::PointAt(QPointF At) const {
  int Best = -1;
  double BestDistance = kGrab;
  for (std::size_t I = 0; I < Route_.Points.size(); ++I) {
    QPointF P;
    if (!ToWidget(Route_.Points[I], P)) continue;
    const double D = std::hypot(P.x() - At.x(), P.y() - At.y());
    if (D <= BestDistance) {
      BestDistance = D;
      Best = static_cast<int>(I);
    }
  }
  return Best;
}

namespace {

// Twice the signed area of the triangle O, A, B: (0,0), (1,0), (1,1) gives 1, swapping the last
// two gives -1, and points on one line give 0. InHull relies on this sign.
double Cross(QPointF O, QPointF A, QPointF B) {
  return (A.x() - O.x()) * (B.y() - O.y()) - (A.y() - O.y()) * (B.x() - O.x());
}

// Whether At lies in the convex hull of Points (monotone chain).
bool InHull(std::vector<QPointF> Points, QPointF At) {
  if (Points.size() < 3) return false;
  // The chain needs the points ordered by x, then by y; Points is a copy, so the caller's order is
  // not changed.
  std::sort(Points.begin(), Points.end(), [](QPointF A, QPointF B) {
    return A.x() < B.x() || (A.x() == B.x() && A.y() < B.y());
  });
  // Room for both chains before popping: at most N points in the first pass and N - 1 in the
  // second.
  std::vector<QPointF> Hull(2 * Points.size());
  std::size_t K = 0;
  // First chain, from left to right. A point that makes no positive turn is popped, so points
  // along a straight edge drop out too.
  for (std::size_t I = 0; I < Points.size(); ++I) {
    while (K >= 2 && Cross(Hull[K - 2], Hull[K - 1], Points[I]) <= 0) --K;
    Hull[K++] = Points[I];
  }
  // Second chain, back from the last point but one, as the last is already in. T stops the popping
  // from eating into the first chain.
  for (std::size_t I = Points.size() - 1, T = K + 1; I-- > 0;) {
    while (K >= T && Cross(Hull[K - 2], Hull[K - 1], Points[I]) <= 0) --K;
    Hull[K++] = Points[I];
  }
  // The second chain ends on the starting point again, and that repeat is cut off. The square
  // (0,0), (0,2), (2,0), (2,2) leaves (0,0), (2,0), (2,2), (0,2).
  Hull.resize(K - 1);
  // Points all on one line enclose no area and cannot be hit.
  if (Hull.size() < 3) return false;
  // The hull turns one way throughout, so a point inside has no negative value against any edge.
  // Zero, on an edge, counts as inside.
  for (std::size_t I = 0; I < Hull.size(); ++I)
    if (Cross(Hull[I], Hull[(I + 1) % Hull.size()], At) < 0) return false;
  return true;
}

}  // namespace

// Collects two candidates in one pass: the shape nearest to the eye whose outline holds At, and
// the other object whose place is nearest on screen. A shape wins whenever one is hit, however
// close the other is. The outline is the convex hull of the projected vertices, so a notch in a
// shape counts as part of it.
int32_t TSceneWidget::PickAt(QPointF At) const {
  if (!Objects_) return -1;
  const TView V = CurrentView();
  // Distance along the view direction, not straight to the eye, which ranks shapes the way the
  // depth buffer does.
  auto Depth = [&V](TVector3D P) { return Dot(Difference(P, V.Eye), V.Forward); };
  int32_t Best = -1;
  double BestDepth = 0;
  double BestNear = kGrab * 2;
  int32_t Nearest = -1;
  for (int32_t I = 0; I < Objects_->Count; ++I) {
    const auto* Obj = dynamic_cast<const TSceneObj*>(Objects_->GetItem(I));
    if (!Obj) continue;
    const auto* Shape = dynamic_cast<const TShape*>(Obj);
    if (Shape && Shape->Vertices && Shape->Vertices->Count > 0) {
      std::vector<QPointF> Shown;
      double Nearest3D = 0;
      const TMat3 Turn = MatrixOf(QuatOf({Obj->RotX, Obj->RotY, Obj->RotZ}));
      for (int32_t K = 0; K < Shape->Vertices->Count; ++K) {
        TVector3D L{};
        Shape->Vertices->GetVector(K, L);
        // The shape's turn, place, centre and scale take the vertex into the world before it is
        // projected.
        const TVector3D W = Single(Placed(Turn, Obj->Position, Obj->Center, Shape->Scale, L));
        QPointF P;
        // Vertices behind the eye have no place on screen; the outline is made from the rest.
        if (!ToWidget(W, P)) continue;
        Shown.push_back(P);
        const double D = Depth(W);
        Nearest3D = Shown.size() == 1 ? D : std::min(Nearest3D, D);
      }
      // The strict comparison keeps the earlier slot when two shapes are equally deep.
      if (InHull(Shown, At) && (Best < 0 || Nearest3D < BestDepth)) {
        Best = I;
        BestDepth = Nearest3D;
      }
      // A shape with vertices is judged by its outline alone; a miss does not fall through to the
      // distance test below.
      continue;
    }
    TVector3D Origin = Obj->Position;
    Obj->WorldOrigin(Origin);
    QPointF P;
    if (!ToWidget(Origin, P)) continue;
    const double D = std::hypot(P.x() - At.x(), P.y() - At.y());
    if (D <= BestNear) {
      BestNear = D;
      Nearest = I;
    }
  }
  return Best >= 0 ? Best : Nearest;
}

void TSceneWidget::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return QOpenGLWidget::mousePressEvent(Event);
  Dragging_ = true;
  DragFrom_ = PressedAt_ = Event->position().toPoint();
  // Without a listener no point is grabbed, and the drag turns the view even when it starts on
  // one.
  DraggedPoint_ = OnPointDragged ? PointAt(Event->position()) : -1;
  if (DraggedPoint_ >= 0) DraggedFrom_ = Route_.Points[static_cast<std::size_t>(DraggedPoint_)];
}

void TSceneWidget::keyPressEvent(QKeyEvent* Event) {
  // Esc matters here during a point drag; otherwise the key goes on to the base class.
  if (Event->key() != Qt::Key_Escape || DraggedPoint_ < 0)
    return QOpenGLWidget::keyPressEvent(Event);
  Route_.Points[static_cast<std::size_t>(DraggedPoint_)] = DraggedFrom_;
  DraggedPoint_ = -1;
  // Ends the whole drag, so moving on with the button held does not start turning the view.
  Dragging_ = false;
  update();
}

void TSceneWidget::mouseMoveEvent(QMouseEvent* Event) {
  if (!Dragging_) return QOpenGLWidget::mouseMoveEvent(Event);
  const QPoint At = Event->position().toPoint();
  if (DraggedPoint_ >= 0) {
    // Changes the displayed route in place, so line, arrows and label follow the mouse. The owner
    // hears of it on release.
    TVector3D& Point = Route_.Points[static_cast<std::size_t>(DraggedPoint_)];
    TVector3D To;
    if (OnViewPlane(CurrentView(), std::max(1, width()), std::max(1, height()),
                    static_cast<float>(Event->position().x()),
                    static_cast<float>(Event->position().y()), Point, To)) {
      Point = To;
      update();
    }
    return;
  }
  const QPoint D = At - DragFrom_;
  // Steps are measured from the previous move, not from the press, since each one is added to the
  // current orbit.
  DragFrom_ = At;
  // Dragging right turns the scene to the right (the eye goes round to the left), dragging
  // down looks at it from higher up.
  TOrbit O = Orbit_;
  // 10 pixels to the right take 4 degrees off the yaw; fmod keeps the angle from growing over many
  // turns.
  O.Yaw = std::fmod(O.Yaw - static_cast<float>(D.x()) * kDegreesPerPixel, 360.0f);
  O.Pitch += static_cast<float>(D.y()) * kDegreesPerPixel;
  SetOrbit(Reachable(Camera_, O));
}

void TSceneWidget::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return QOpenGLWidget::mouseReleaseEvent(Event);
  Dragging_ = false;
  const int Point = DraggedPoint_;
  // Cleared before the callback, so Dragging() is already false there and the owner may set a new
  // route.
  DraggedPoint_ = -1;
  if (Point >= 0 && Event->position().toPoint() != PressedAt_ && OnPointDragged)
    OnPointDragged(Point, Route_.Points[static_cast<std::size_t>(Point)]);
  // A click, give or take the tremor of a hand, picks.
  const bool Moved = (Event->position().toPoint() - PressedAt_).manhattanLength() > 2;
  // An offset of (1, 1) adds up to 2 and still picks, (2, 1) adds up to 3 and does not. Empty
  // space is reported as -1.
  if (Point < 0 && !Moved && OnPicked) OnPicked(PickAt(Event->position()));
}

void TSceneWidget::mouseDoubleClickEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return QOpenGLWidget::mouseDoubleClickEvent(Event);
  // Dragging_ is not set here, so moving on with the button held after the double click does not
  // turn the view.
  SetOrbit(TOrbit());
}

void TSceneWidget::wheelEvent(QWheelEvent* Event) {
  const float Notches = static_cast<float>(Event->angleDelta().y()) / 120.0f;
  // A purely horizontal scroll has no vertical part and is left to the base class.
  if (Notches == 0) return QOpenGLWidget::wheelEvent(Event);
  // Notches multiply: two forward give 0.9 * 0.9 = 0.81 and one back gives about 1.11, so equal
  // turns each way cancel out. Fine wheels and touchpads send fractions of a notch, which pow
  // handles as well.
  Orbit_.Zoom = std::clamp(Orbit_.Zoom * std::pow(kZoomPerNotch, Notches), kMinZoom, kMaxZoom);
  Event->accept();
  update();
}

}  // namespace kestrel
