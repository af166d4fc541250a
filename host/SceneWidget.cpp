#include "SceneWidget.h"

#include <GL/gl.h>

#include <QMouseEvent>
#include <QSurfaceFormat>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace kestrel {
namespace {

constexpr float kDegreesPerPixel = 0.4f;
constexpr float kZoomPerNotch = 0.9f;  // one notch of the wheel (120 eighths of a degree)
constexpr float kMinZoom = 0.05f, kMaxZoom = 20;
constexpr GLfloat kRouteColour[3] = {1.0f, 0.85f, 0.2f};

}  // namespace

TSceneWidget::TSceneWidget(QWidget* Parent) : QOpenGLWidget(Parent) {
  QSurfaceFormat Format;
  Format.setRenderableType(QSurfaceFormat::OpenGL);
  Format.setProfile(QSurfaceFormat::CompatibilityProfile);
  Format.setVersion(2, 1);
  Format.setDepthBufferSize(24);
  setFormat(Format);
  setFocusPolicy(Qt::ClickFocus);
}

void TSceneWidget::SetScene(const TContainer* Objects, const TCamera* Camera) {
  Objects_ = Objects;
  Camera_ = Camera ? *Camera : TCamera();
  Orbit_ = TOrbit();
  Route_.clear();
  update();
}

void TSceneWidget::SetRoute(std::vector<TVector3D> Points) {
  Route_ = std::move(Points);
  update();
}

void TSceneWidget::SetOrbit(const TOrbit& Orbit) {
  Orbit_ = Orbit;
  update();
}

QSize TSceneWidget::sizeHint() const {
  const bool Sensible = Camera_.Width >= 64 && Camera_.Height >= 64 && Camera_.Width <= 4096 &&
                        Camera_.Height <= 4096;
  return Sensible ? QSize(Camera_.Width, Camera_.Height) : QSize(640, 480);
}

void TSceneWidget::paintGL() {
  const qreal Ratio = devicePixelRatioF();
  const int W = std::max(1, static_cast<int>(std::lround(width() * Ratio)));
  const int H = std::max(1, static_cast<int>(std::lround(height() * Ratio)));
  static const TContainer Empty;
  DrawScene(Objects_ ? *Objects_ : Empty, CurrentView(), W, H);
  if (Route_.empty()) return;

  // The route, unlit, over the scene's state: sets the colour, the line width and the point
  // size, and puts the width back to 1 (a selected shape draws its edges at the width it
  // finds).
  glDisable(GL_LIGHTING);
  glColor3f(kRouteColour[0], kRouteColour[1], kRouteColour[2]);
  glLineWidth(2);
  glBegin(GL_LINE_STRIP);
  for (const TVector3D& P : Route_) glVertex3f(P.X, P.Y, P.Z);
  glVertex3f(Route_.front().X, Route_.front().Y, Route_.front().Z);  // the loop closes
  glEnd();
  glPointSize(7);
  glBegin(GL_POINTS);
  for (const TVector3D& P : Route_) glVertex3f(P.X, P.Y, P.Z);
  glEnd();
  glLineWidth(1);
}

void TSceneWidget::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return QOpenGLWidget::mousePressEvent(Event);
  Dragging_ = true;
  DragFrom_ = Event->position().toPoint();
}

void TSceneWidget::mouseMoveEvent(QMouseEvent* Event) {
  if (!Dragging_) return QOpenGLWidget::mouseMoveEvent(Event);
  const QPoint At = Event->position().toPoint();
  const QPoint D = At - DragFrom_;
  DragFrom_ = At;
  // Dragging right turns the scene to the right (the eye goes round to the left), dragging
  // down looks at it from higher up.
  TOrbit O = Orbit_;
  O.Yaw = std::fmod(O.Yaw - static_cast<float>(D.x()) * kDegreesPerPixel, 360.0f);
  O.Pitch += static_cast<float>(D.y()) * kDegreesPerPixel;
  SetOrbit(Reachable(Camera_, O));
}

void TSceneWidget::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return QOpenGLWidget::mouseReleaseEvent(Event);
  Dragging_ = false;
}

void TSceneWidget::mouseDoubleClickEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return QOpenGLWidget::mouseDoubleClickEvent(Event);
  SetOrbit(TOrbit());
}

void TSceneWidget::wheelEvent(QWheelEvent* Event) {
  const float Notches = static_cast<float>(Event->angleDelta().y()) / 120.0f;
  if (Notches == 0) return QOpenGLWidget::wheelEvent(Event);
  Orbit_.Zoom = std::clamp(Orbit_.Zoom * std::pow(kZoomPerNotch, Notches), kMinZoom, kMaxZoom);
  Event->accept();
  update();
}

}  // namespace kestrel
