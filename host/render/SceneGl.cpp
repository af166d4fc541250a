// SPDX-License-Identifier: Apache-2.0
#include "host/render/SceneGl.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrel {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// Up for a unit Forward: +Y made perpendicular to it, or -Z when Forward is (nearly) vertical.
TVector3D UpFor(TVector3D Forward) {
  TVector3D Up{0, 1, 0};
  if (!(Length(Cross(Forward, Up)) > 1e-6f)) Up = {0, 0, -1};
  const TVector3D Side = Unit(Cross(Forward, Up));
  return Cross(Side, Forward);
}

}  // namespace

TView ViewOf(const TCamera& Camera) {
  const TCamera Fresh;
  TView V;
  V.Eye = IsFinite(Camera.Position) ? Camera.Position : Fresh.Position;
  TVector3D Look = IsFinite(Camera.Aux) ? Difference(Camera.Aux, V.Eye) : TVector3D{0, 0, -1};
  if (!(Length(Look) > 1e-6f) || !std::isfinite(Length(Look))) Look = {0, 0, -1};
  V.Forward = Unit(Look);
  V.Up = UpFor(V.Forward);
  const bool Angle = Camera.FieldOfView > 0 && Camera.FieldOfView < 180;
  // An angle so small (a denormal) that the projection's single-precision matrix overflows is
  // drawn at the smallest one it holds.
  constexpr float kNarrowest = 1e-3f;
  V.FieldOfView = Angle ? std::max(Camera.FieldOfView, kNarrowest) : Fresh.FieldOfView;
  const bool Depth = std::isfinite(Camera.Far) && Camera.Near > 0 && Camera.Far > Camera.Near;
  V.Near = Depth ? Camera.Near : Fresh.Near;
  V.Far = Depth ? Camera.Far : Fresh.Far;
  return V;
}

namespace {

// What an orbit turns about: the point the camera looks at, and the eye's place seen from it.
struct TPivot {
  TVector3D Point;
  double Distance;
  double Azimuth;    // radians about +Y, 0 toward +Z
  double Elevation;  // radians above the horizon
};

TPivot PivotOf(const TCamera& Camera, const TView& V) {
  constexpr float kAhead = 10;
  const TVector3D Aim = Difference(Camera.Aux, V.Eye);
  const bool Aimed = IsFinite(Camera.Aux) && Length(Aim) > 1e-6f && std::isfinite(Length(Aim));
  TPivot P;
  P.Point = Aimed ? Camera.Aux : Sum(V.Eye, Scaled(V.Forward, kAhead));
  const TVector3D Offset = Difference(V.Eye, P.Point);
  P.Distance = Length(Offset);
  P.Azimuth = std::atan2(Offset.X, Offset.Z);
  P.Elevation = std::asin(std::clamp(Offset.Y / P.Distance, -1.0, 1.0));
  return P;
}

constexpr double kMaxElevation = 89 * kDegree;

}  // namespace

TView OrbitView(const TCamera& Camera, const TOrbit& Orbit) {
  TView V = ViewOf(Camera);
  const bool Moved = Orbit.Shift.X != 0 || Orbit.Shift.Y != 0 || Orbit.Shift.Z != 0;
  if (Orbit.Yaw == 0 && Orbit.Pitch == 0 && Orbit.Zoom == 1 && !Moved) return V;
  TPivot P = PivotOf(Camera, V);
  P.Point = Sum(P.Point, Orbit.Shift);
  const double Azimuth = P.Azimuth + Orbit.Yaw * kDegree;
  const double Elevation =
      std::clamp(P.Elevation + Orbit.Pitch * kDegree, -kMaxElevation, kMaxElevation);
  const double R = P.Distance * Orbit.Zoom;
  const TVector3D Around{static_cast<float>(R * std::cos(Elevation) * std::sin(Azimuth)),
                         static_cast<float>(R * std::sin(Elevation)),
                         static_cast<float>(R * std::cos(Elevation) * std::cos(Azimuth))};
  V.Eye = Sum(P.Point, Around);
  V.Forward = Unit(Scaled(Around, -1));
  V.Up = UpFor(V.Forward);
  if (Orbit.Zoom > 1) V.Far *= Orbit.Zoom;
  return V;
}

TOrbit Reachable(const TCamera& Camera, TOrbit Orbit) {
  const double Base = PivotOf(Camera, ViewOf(Camera)).Elevation;
  const double Low = (-kMaxElevation - Base) / kDegree, High = (kMaxElevation - Base) / kDegree;
  Orbit.Pitch =
      static_cast<float>(std::clamp<double>(Orbit.Pitch, std::min(Low, 0.0), std::max(High, 0.0)));
  return Orbit;
}

TOrbit Framing(const TCamera& Camera, TOrbit Orbit, TVector3D Centre, float Radius) {
  const TView V = ViewOf(Camera);
  const TPivot P = PivotOf(Camera, V);
  Orbit.Shift = Difference(Centre, P.Point);
  const double Half = V.FieldOfView * kDegree / 2;
  const double Distance = std::max(static_cast<double>(Radius), 1e-3) / std::sin(Half);
  Orbit.Zoom = static_cast<float>(Distance / std::max(P.Distance, 1e-6));
  return Orbit;
}

namespace {

// The view's side, the tangent of half its vertical angle, and its width per height.
struct TLens {
  TVector3D Side;
  double Tan;
  double Aspect;
};
TLens LensOf(const TView& V, int Width, int Height) {
  return {Cross(V.Forward, V.Up), std::tan(V.FieldOfView * kDegree / 2),
          static_cast<double>(Width) / std::max(Height, 1)};
}

}  // namespace

bool Project(const TView& V, int Width, int Height, TVector3D World, float& X, float& Y) {
  const TLens L = LensOf(V, Width, Height);
  const TVector3D Rel = Difference(World, V.Eye);
  const double Depth = Dot(Rel, V.Forward);
  if (!(Depth > V.Near * 0.5)) return false;
  const double Nx = Dot(Rel, L.Side) / (Depth * L.Tan * L.Aspect);
  const double Ny = Dot(Rel, V.Up) / (Depth * L.Tan);
  X = static_cast<float>((Nx + 1) / 2 * Width);
  Y = static_cast<float>((1 - Ny) / 2 * Height);
  return std::isfinite(X) && std::isfinite(Y);
}

bool OnViewPlane(const TView& V, int Width, int Height, float X, float Y, TVector3D Through,
                 TVector3D& Out) {
  const TLens L = LensOf(V, Width, Height);
  const double Depth = Dot(Difference(Through, V.Eye), V.Forward);
  if (!(Depth > 0)) return false;
  const double Nx = 2.0 * X / std::max(Width, 1) - 1, Ny = 1 - 2.0 * Y / std::max(Height, 1);
  // The ray through the pixel, scaled so that it goes one unit along Forward.
  const TVector3D Ray =
      Sum(V.Forward, Sum(Scaled(L.Side, static_cast<float>(Nx * L.Tan * L.Aspect)),
                         Scaled(V.Up, static_cast<float>(Ny * L.Tan))));
  Out = Sum(V.Eye, Scaled(Ray, static_cast<float>(Depth)));
  return IsFinite(Out);
}

void DrawScene(const TContainer& Objects, const TView& V, int Width, int Height) {
  glViewport(0, 0, Width, Height);
  glClearColor(kBackground[0], kBackground[1], kBackground[2], 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  const double Top = V.Near * std::tan(V.FieldOfView * std::numbers::pi / 360.0);
  const double Right = Top * Width / Height;
  glFrustum(-Right, Right, -Top, Top, V.Near, V.Far);

  // The view: rows Side, Up, -Forward, each with its offset from the eye; column-major.
  const TVector3D S = Cross(V.Forward, V.Up);
  const TVector3D U = V.Up;
  const TVector3D F = V.Forward;
  // clang-format off
  const GLfloat View[16] = {S.X, U.X, -F.X, 0,
                            S.Y, U.Y, -F.Y, 0,
                            S.Z, U.Z, -F.Z, 0,
                            -Dot(S, V.Eye), -Dot(U, V.Eye), Dot(F, V.Eye), 1};
  // clang-format on
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(View);

  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDisable(GL_CULL_FACE);
  glEnable(GL_NORMALIZE);
  glShadeModel(GL_SMOOTH);

  // The light: at the first lamp of the scene, else at the eye. Given in world coordinates,
  // so its position is set with the view alone on the matrix.
  TVector3D Lamp = V.Eye;
  for (int32_t I = 0; I < Objects.Count; ++I) {
    if (const auto* L =
            dynamic_cast<const TLight*>(Objects.Items[static_cast<std::size_t>(I)].get())) {
      Lamp = L->Position;
      L->WorldOrigin(Lamp);
      break;
    }
  }
  const GLfloat Position[4] = {Lamp.X, Lamp.Y, Lamp.Z, 1};
  const GLfloat White[4] = {1, 1, 1, 1};
  const GLfloat Black[4] = {0, 0, 0, 1};
  const GLfloat Ambient[4] = {0.2f, 0.2f, 0.2f, 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, Ambient);
  glLightfv(GL_LIGHT0, GL_POSITION, Position);
  glLightfv(GL_LIGHT0, GL_AMBIENT, Black);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, White);
  glLightfv(GL_LIGHT0, GL_SPECULAR, White);
  glEnable(GL_LIGHT0);

  for (int32_t I = 0; I < Objects.Count; ++I) {
    auto* Obj = dynamic_cast<TSceneObj*>(Objects.Items[static_cast<std::size_t>(I)].get());
    if (!Obj) continue;
    if (dynamic_cast<TShape*>(Obj) && !Obj->TestFlag(FlagSelected)) {
      glEnable(GL_LIGHTING);
    } else {
      glDisable(GL_LIGHTING);
    }
    Obj->Draw();
  }
}

}  // namespace kestrel
