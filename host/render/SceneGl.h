// SPDX-License-Identifier: Apache-2.0
// The host's part of drawing a frame: how it reads a camera, the OpenGL state the scene's Draw
// relies on, and the order in which the objects draw. The offscreen renderer and the viewer
// window both draw through it, so a scene looks the same in either.
#pragma once

#include "Scene3D.h"

namespace kestrel {

// How the host reads a camera. FieldOfView is the vertical angle in degrees; the camera sits at
// Position and looks at Aux, with +Y up (-Z up when it looks straight up or down); when Aux is
// Position it looks along -Z. Values that give no view (an angle outside (0, 180), Near not
// above 0 or Far not above Near, non-finite numbers) are replaced by those of a new camera.
// Width and Height are the default image size. Reserved and Flag are kept, not used.
struct TView {
  TVector3D Eye;
  TVector3D Forward;  // unit
  TVector3D Up;       // unit, perpendicular to Forward
  float FieldOfView;
  float Near;
  float Far;
};
TView ViewOf(const TCamera& Camera);

// A turn of the view about the point the camera looks at (its Aux; 10 units ahead of the eye
// when Aux gives no direction) moved by Shift: Yaw degrees about the world's +Y, Pitch degrees
// up or down (the eye stays within 89 degrees of the horizon), and the distance to that point
// times Zoom (Far grows with it, so zooming out loses nothing). Zoom must be above 0.
struct TOrbit {
  float Yaw = 0;
  float Pitch = 0;
  float Zoom = 1;
  TVector3D Shift{};  // the point turned about, moved from where the camera looks
};
// ViewOf(Camera) turned by Orbit; exactly ViewOf(Camera) for the orbit of a new TOrbit.
TView OrbitView(const TCamera& Camera, const TOrbit& Orbit);
// Orbit with its Pitch brought within the range OrbitView follows for Camera, so that a drag
// past the top or the bottom turns back as soon as it reverses.
TOrbit Reachable(const TCamera& Camera, TOrbit Orbit);

// Orbit turned as it is, about Centre, from as far as shows a ball of Radius about it whole in
// the camera's vertical angle of view.
TOrbit Framing(const TCamera& Camera, TOrbit Orbit, TVector3D Centre, float Radius);

// Where World lands in a frame of Width x Height pixels drawn with View: X to the right and Y
// down from the top left corner, in pixels. False for a point not in front of the eye.
bool Project(const TView& View, int Width, int Height, TVector3D World, float& X, float& Y);
// The point of the plane through Through, facing the eye (perpendicular to View.Forward), that
// lands on pixel (X, Y): where a point of that plane dragged to the pixel goes. False when the
// plane is not in front of the eye.
bool OnViewPlane(const TView& View, int Width, int Height, float X, float Y, TVector3D Through,
                 TVector3D& Out);

// The background of every frame.
inline constexpr float kBackground[3] = {0.08f, 0.09f, 0.12f};

// Draws Objects as View sees them into the current context's framebuffer of Width x Height
// pixels (both above 0), in container order. Sets, and leaves set: the viewport, the clear
// colour, the projection and modelview matrices (the modelview holds the view), depth test with
// GL_LESS, no face culling (a shape's facets may wind either way), GL_NORMALIZE (shapes are
// scaled), smooth shading, the light model's ambient, GL_LIGHT0 (white, at the world origin of
// the first TLight in the container, else at the eye) and GL_LIGHTING: enabled before each
// shape draws, except a selected one, and disabled before a selected shape (its edges then
// show in the white that its Draw sets, not in the dark of its unlit sides) and before each
// light; left as the last object had it. Leaves behind
// whatever the objects' own Draw set (Scene3D.h). Slots that are null or hold no scene object
// are passed over.
void DrawScene(const TContainer& Objects, const TView& View, int Width, int Height);

}  // namespace kestrel
