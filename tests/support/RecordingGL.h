// SPDX-License-Identifier: Apache-2.0
// Test support: a recording layer over the OpenGL functions the scene library draws with.
//
// RecordingGL.cpp defines glBegin, glEnd, glVertex3fv, glNormal3fv, glColor3f, glLineWidth,
// glPointSize, glMaterialfv, glMaterialf, glPolygonMode, glCullFace, glPushMatrix,
// glPopMatrix, glTranslatef, glRotatef and glScalef in the test executable itself. The scene
// library is static, so its calls bind to these definitions when the executable is linked, ahead
// of libOpenGL. Each call is recorded with its arguments (vectors by value) and, when forwarding
// is on, passed to the next definition in the lookup order, the system's libOpenGL, found with
// dlsym(RTLD_NEXT). Without a context, forwarding stays off and nothing reaches OpenGL.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string_view>
#include <vector>

namespace kestrel::test {

// One OpenGL call: the function's name, its enum arguments, then its float arguments, each in
// the order of the C signature.
struct TGLCall {
  std::string_view Name;
  int EnumCount = 0;
  std::array<GLenum, 2> Enums{};
  int FloatCount = 0;
  std::array<float, 4> Floats{};
  // The address a ...fv function was given; not part of the comparison.
  const void* Pointer = nullptr;
};

// Same function, enums equal, floats within Tolerance; Tolerance 0 asks for the same bits, so
// +0 and -0 differ and NaN matches NaN.
bool SameCall(const TGLCall& A, const TGLCall& B, float Tolerance);
std::ostream& operator<<(std::ostream& Out, const TGLCall& Call);
// Gtest check of a whole sequence; on failure names the first differing call and prints both.
::testing::AssertionResult SameCalls(const std::vector<TGLCall>& Got,
                                     const std::vector<TGLCall>& Want, float Tolerance = 0);

// The calls since the last ClearCalls, in order.
const std::vector<TGLCall>& RecordedCalls();
void ClearCalls();
// Recording is on from the start; a render of many vertices can turn it off.
void SetRecording(bool On);
// Forwards every call to the system's OpenGL. Turning it on without a current context aborts.
void SetForwarding(bool On);
// The next definition of Name after the executable's own, or null: the real libOpenGL entry
// point that forwarding calls.
void* NextDefinition(const char* Name);

// Builders of expected calls, named after the OpenGL functions.
namespace gl {
TGLCall Begin(GLenum Mode);
TGLCall End();
TGLCall Vertex(float X, float Y, float Z);
TGLCall Normal(float X, float Y, float Z);
TGLCall Color(float R, float G, float B);
TGLCall LineWidth(float Width);
TGLCall PointSize(float Size);
TGLCall Materialfv(GLenum Face, GLenum Name, std::array<float, 4> Rgba);
TGLCall Materialf(GLenum Face, GLenum Name, float Value);
TGLCall PolygonMode(GLenum Face, GLenum Mode);
TGLCall CullFace(GLenum Mode);
TGLCall PushMatrix();
TGLCall PopMatrix();
TGLCall Translate(float X, float Y, float Z);
TGLCall Rotate(float Angle, float X, float Y, float Z);
TGLCall Scale(float X, float Y, float Z);
}  // namespace gl

}  // namespace kestrel::test
