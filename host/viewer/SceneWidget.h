// SPDX-License-Identifier: Apache-2.0
// The viewer's drawing area: the scene in an OpenGL widget, turned and zoomed with the mouse,
// with a ground grid, an axis triad and the selected object's route over it.
#pragma once

#include <QOpenGLWidget>
#include <QPoint>
#include <QString>
#include <functional>
#include <vector>

#include "host/render/SceneGl.h"

namespace kestrel {

// The route of the selected object as the view shows it.
struct TRouteView {
  std::vector<TVector3D> Points;  // the control points' positions in the world, in loop order
  std::vector<QString> Labels;    // one per point: its name, else its number from 1
  int Current = -1;               // the segment in progress: from point Current...
  int Next = -1;                  // ...to point Next; -1 for none
};

// Draws a scene with DrawScene, the camera's view turned by an orbit, and on top: the ground
// grid (the plane y = 0, a line every unit out to 10), the axis triad in the lower left corner
// (X red, Y green, Z blue), and the route of the selected object as a closed yellow line with a
// dot and a label on each point, an arrow on each segment in the direction of travel, the
// segment in progress in a light line, and one point (the one chosen in the route dialog)
// ringed in magenta. A selected shape is drawn shaded, with its edges over it in white as its
// outline. Labels sit on a dark backing, kept inside the view. Its context is a
// compatibility-profile OpenGL 2.1 one (the scene draws in OpenGL 1.1 immediate mode).
//
// Dragging with the left button turns the view about the point it looks at, the wheel zooms, a
// double click puts the camera's own view back. A left-button drag that starts on a control
// point (within kGrab pixels) moves that point in the plane facing the eye instead; when the
// button is released away from where it was pressed, OnPointDragged gets the point's index and
// its new place, and the route drawn keeps the point there until the next SetRoute. Esc during
// the drag puts the point back and tells nothing.
class TSceneWidget : public QOpenGLWidget {
 public:
  static constexpr float kGrab = 8;

  explicit TSceneWidget(QWidget* Parent = nullptr);

  // What to draw from now on: Objects is borrowed until the next SetScene and must stay valid
  // while the widget may paint (null draws the background alone); Camera is copied (null: a new
  // camera's view). Puts the orbit back and drops the route. While it paints, the widget clears
  // and sets back the FlagSelected of selected shapes (see paintGL); nothing else is changed.
  void SetScene(TContainer* Objects, const TCamera* Camera);
  // The route of the selected object; no points for none. Drops a drag in progress.
  void SetRoute(TRouteView Route);
  const std::vector<TVector3D>& Route() const { return Route_.Points; }
  const TRouteView& RouteShown() const { return Route_; }
  // The segment in progress alone, the points as they are (a drag goes on).
  void SetTravel(int Current, int Next);
  // Marks along the route: where the object stands frame by frame (none for no marks). Kept
  // until the next SetSpacing or SetScene.
  void SetSpacing(std::vector<TVector3D> Places);
  const std::vector<TVector3D>& Spacing() const { return Spacing_; }
  // The point ringed, or -1 (also for an index outside the route).
  void SetHighlight(int Point);
  int Highlight() const { return Highlight_; }
  // Whether a control point is being dragged.
  bool Dragging() const { return DraggedPoint_ >= 0; }

  void SetGrid(bool On);
  bool Grid() const { return Grid_; }
  void SetAxes(bool On);
  bool Axes() const { return Axes_; }
  void SetLabels(bool On);
  bool Labels() const { return Labels_; }

  const TOrbit& Orbit() const { return Orbit_; }
  void SetOrbit(const TOrbit& Orbit);
  // The view turned as it is, moved and zoomed to show a ball of Radius about Centre.
  void Frame(TVector3D Centre, float Radius);
  // The view the next frame is drawn with.
  TView CurrentView() const { return OrbitView(Camera_, Orbit_); }
  // Where World lands in the widget, in its own (logical) pixels; false behind the eye.
  bool ToWidget(TVector3D World, QPointF& At) const;

  std::function<void(int Point, TVector3D To)> OnPointDragged;
  // A click (press and release in one place, on no control point): the slot of the object
  // under it, or -1 for none (PickAt).
  std::function<void(int32_t Slot)> OnPicked;
  // The slot of the object drawn at At (widget pixels): a shape whose outline, as the view
  // shows it, holds At, the nearest to the eye of those; else a light or other object whose
  // place is within kGrab * 2 pixels. -1 for none.
  int32_t PickAt(QPointF At) const;

  // The camera's image size, when it gives a sensible one.
  QSize sizeHint() const override;

 protected:
  void paintGL() override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void wheelEvent(QWheelEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  void DrawGrid() const;
  void DrawRouteLines() const;
  void DrawSpacing() const;
  void DrawAxes(int W, int H) const;
  void DrawOverlay();
  int PointAt(QPointF At) const;

  TContainer* Objects_ = nullptr;
  TCamera Camera_;
  TOrbit Orbit_;
  TRouteView Route_;
  std::vector<TVector3D> Spacing_;
  int Highlight_ = -1;
  bool Grid_ = true;
  bool Axes_ = true;
  bool Labels_ = true;
  bool Dragging_ = false;
  QPoint DragFrom_;
  int DraggedPoint_ = -1;    // the control point being moved, or -1 while the view turns
  TVector3D DraggedFrom_{};  // where that point was
  QPoint PressedAt_;
};

}  // namespace kestrel
