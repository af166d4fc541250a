// The viewer's drawing area: the scene in an OpenGL widget, turned and zoomed with the mouse.
#pragma once

#include <QOpenGLWidget>
#include <QPoint>
#include <vector>

#include "SceneGl.h"

namespace kestrel {

// Draws a scene with DrawScene, the camera's view turned by an orbit, and the route of the
// selected object on top. Its context is a compatibility-profile OpenGL 2.1 one (the scene draws
// in OpenGL 1.1 immediate mode). Dragging with the left button turns the view about the point
// the camera looks at, the wheel zooms, a double click puts the camera's own view back.
class TSceneWidget : public QOpenGLWidget {
 public:
  explicit TSceneWidget(QWidget* Parent = nullptr);

  // What to draw from now on: Objects is borrowed until the next SetScene and must stay valid
  // while the widget may paint (null draws the background alone); Camera is copied (null: a new
  // camera's view). Puts the orbit back and drops the route.
  void SetScene(const TContainer* Objects, const TCamera* Camera);
  // The route of the selected object: its control points' positions in the world, drawn as a
  // closed line with a dot on each point. Empty for none.
  void SetRoute(std::vector<TVector3D> Points);
  const std::vector<TVector3D>& Route() const { return Route_; }

  const TOrbit& Orbit() const { return Orbit_; }
  void SetOrbit(const TOrbit& Orbit);
  // The view the next frame is drawn with.
  TView CurrentView() const { return OrbitView(Camera_, Orbit_); }

  // The camera's image size, when it gives a sensible one.
  QSize sizeHint() const override;

 protected:
  void paintGL() override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void wheelEvent(QWheelEvent* Event) override;

 private:
  const TContainer* Objects_ = nullptr;
  TCamera Camera_;
  TOrbit Orbit_;
  std::vector<TVector3D> Route_;
  bool Dragging_ = false;
  QPoint DragFrom_;
};

}  // namespace kestrel
