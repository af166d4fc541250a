// SPDX-License-Identifier: Apache-2.0
// The 16 OpenGL entry points of the scene library replaced, in the benchmark executable, by
// trivial out-of-line functions, so that a benchmark times the drawing code and not a renderer.
// Defined in a translation unit of their own and kept out of line, so neither the library nor
// the baseline loop can inline them; each leaves a trace in a global so none can be dropped.
#include <GL/gl.h>

#include <cstdint>
#include <cstring>

namespace kestrel::bench {
// What the replaced functions last saw; read by the benchmarks after each run.
float TrivialVector[3];
uint64_t TrivialCalls;
}  // namespace kestrel::bench

using kestrel::bench::TrivialCalls;
using kestrel::bench::TrivialVector;

extern "C" {

// The two calls made for every vertex: copy the vector they are given.
[[gnu::noinline]] void glVertex3fv(const GLfloat* V) {
  std::memcpy(TrivialVector, V, sizeof TrivialVector);
}
[[gnu::noinline]] void glNormal3fv(const GLfloat* V) {
  std::memcpy(TrivialVector, V, sizeof TrivialVector);
}

// The rest are made once per facet or once per draw: count them.
[[gnu::noinline]] void glBegin(GLenum) { ++TrivialCalls; }
[[gnu::noinline]] void glEnd() { ++TrivialCalls; }
[[gnu::noinline]] void glColor3f(GLfloat, GLfloat, GLfloat) { ++TrivialCalls; }
[[gnu::noinline]] void glLineWidth(GLfloat) { ++TrivialCalls; }
[[gnu::noinline]] void glPointSize(GLfloat) { ++TrivialCalls; }
[[gnu::noinline]] void glMaterialfv(GLenum, GLenum, const GLfloat*) { ++TrivialCalls; }
[[gnu::noinline]] void glMaterialf(GLenum, GLenum, GLfloat) { ++TrivialCalls; }
[[gnu::noinline]] void glPolygonMode(GLenum, GLenum) { ++TrivialCalls; }
[[gnu::noinline]] void glCullFace(GLenum) { ++TrivialCalls; }
[[gnu::noinline]] void glPushMatrix() { ++TrivialCalls; }
[[gnu::noinline]] void glPopMatrix() { ++TrivialCalls; }
[[gnu::noinline]] void glTranslatef(GLfloat, GLfloat, GLfloat) { ++TrivialCalls; }
[[gnu::noinline]] void glRotatef(GLfloat, GLfloat, GLfloat, GLfloat) { ++TrivialCalls; }
[[gnu::noinline]] void glScalef(GLfloat, GLfloat, GLfloat) { ++TrivialCalls; }

}  // extern "C"
