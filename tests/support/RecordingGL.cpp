// SPDX-License-Identifier: Apache-2.0
#include "RecordingGL.h"

#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kestrel::test {
namespace {

// Stands in for a set of OpenGL entry points, turning each call into a TGLCall value that tests
// can compare and print. An entry point builds its record with the matching builder in gl, hands
// it to Record, and then, if forwarding is on, calls the next definition of the same symbol. Tests
// use the same builders to spell out expected calls, so names and argument order agree on both
// sides. One TRecorder, shared by the whole process and used without a lock, holds the list and
// two independent switches. Forwarding needs a current context before it is turned on.
struct TRecorder {
  std::vector<TGLCall> Calls;
  bool Recording = true;
  bool Forwarding = false;
};

// Built on first use, so a call made while other globals are still being constructed already finds
// a working recorder.
TRecorder& Recorder() {
  static TRecorder R;
  return R;
}

// Callers may pass at most two enums and four floats, the sizes of the arrays in TGLCall. Name is
// kept as a view, so it has to outlive the record; the builders pass string literals. For
// glMaterialf, {Face, Name} and {Value} give EnumCount 2 and FloatCount 1, and the unused slots
// stay zero.
TGLCall Make(std::string_view Name, std::initializer_list<GLenum> Enums,
             std::initializer_list<float> Floats, const void* Pointer = nullptr) {
  TGLCall C;
  C.Name = Name;
  for (const GLenum E : Enums) C.Enums[static_cast<std::size_t>(C.EnumCount++)] = E;
  for (const float F : Floats) C.Floats[static_cast<std::size_t>(C.FloatCount++)] = F;
  C.Pointer = Pointer;
  return C;
}

void Record(const TGLCall& Call) {
  if (Recorder().Recording) Recorder().Calls.push_back(Call);
}

// The real entry point behind one of ours, looked up once. Forwarding without it means the test
// executable was linked without libOpenGL: nothing sensible can go on.
template <class Fn>
Fn Real(const char* Name) {
  void* P = NextDefinition(Name);
  if (!P) {
    std::fprintf(stderr, "RecordingGL: no definition of %s after the executable's\n", Name);
    std::abort();
  }
  // The cast is unchecked: Fn has to match the C signature of the function called Name exactly.
  return reinterpret_cast<Fn>(P);
}

bool Forwarding() { return Recorder().Forwarding; }

// Null means the value has no name here, and the printer then falls back to hex. The names come
// from different enum groups but share one switch, so a value can stand here only once; GL_POINTS
// is 0, so any zero enum prints under that name.
const char* EnumName(GLenum E) {
  switch (E) {
    case GL_POINTS:
      return "GL_POINTS";
    case GL_LINES:
      return "GL_LINES";
    case GL_POLYGON:
      return "GL_POLYGON";
    case GL_FRONT_AND_BACK:
      return "GL_FRONT_AND_BACK";
    case GL_BACK:
      return "GL_BACK";
    case GL_AMBIENT:
      return "GL_AMBIENT";
    case GL_DIFFUSE:
      return "GL_DIFFUSE";
    case GL_SPECULAR:
      return "GL_SPECULAR";
    case GL_EMISSION:
      return "GL_EMISSION";
    case GL_SHININESS:
      return "GL_SHININESS";
    case GL_LINE:
      return "GL_LINE";
    case GL_FILL:
      return "GL_FILL";
    default:
      return nullptr;
  }
}

}  // namespace

// The counts are compared before the loops, so A's counts can safely bound the reads from both
// records.
bool SameCall(const TGLCall& A, const TGLCall& B, float Tolerance) {
  if (A.Name != B.Name || A.EnumCount != B.EnumCount || A.FloatCount != B.FloatCount) {
    return false;
  }
  for (int I = 0; I < A.EnumCount; ++I) {
    if (A.Enums[static_cast<std::size_t>(I)] != B.Enums[static_cast<std::size_t>(I)]) {
      return false;
    }
  }
  for (int I = 0; I < A.FloatCount; ++I) {
    const float X = A.Floats[static_cast<std::size_t>(I)];
    const float Y = B.Floats[static_cast<std::size_t>(I)];
    // The negated <= makes NaN a mismatch under a nonzero tolerance, as a comparison with NaN is
    // false. With Tolerance 0.01, 1.0 against 1.005 passes, while NaN against NaN fails; so do two
    // equal infinities, whose difference is NaN.
    if (Tolerance == 0 ? std::bit_cast<uint32_t>(X) != std::bit_cast<uint32_t>(Y)
                       : !(std::fabs(X - Y) <= Tolerance)) {
      return false;
    }
  }
  return true;
}

std::ostream& operator<<(std::ostream& Out, const TGLCall& Call) {
  Out << Call.Name << '(';
  const char* Sep = "";
  // Sep becomes a comma only after an argument has been printed and carries over into the float
  // loop, so both groups read as one list: glMaterialf(GL_BACK, GL_SHININESS, 32).
  for (int I = 0; I < Call.EnumCount; ++I, Sep = ", ") {
    const GLenum E = Call.Enums[static_cast<std::size_t>(I)];
    Out << Sep;
    if (const char* Name = EnumName(E)) {
      Out << Name;
    } else {
      // Hex mode sticks to a stream; without the return to dec, the call indices SameCalls prints
      // later would come out in hex.
      Out << "0x" << std::hex << E << std::dec;
    }
  }
  for (int I = 0; I < Call.FloatCount; ++I, Sep = ", ") {
    char Text[32];
    // Nine significant digits tell any two different finite floats apart, so a mismatch in the
    // last bit still shows: 0.1f prints as 0.100000001.
    std::snprintf(Text, sizeof Text, "%.9g", double(Call.Floats[static_cast<std::size_t>(I)]));
    Out << Sep << Text;
  }
  return Out << ')';
}

::testing::AssertionResult SameCalls(const std::vector<TGLCall>& Got,
                                     const std::vector<TGLCall>& Want, float Tolerance) {
  std::size_t First = 0;
  while (First < Got.size() && First < Want.size() &&
         SameCall(Got[First], Want[First], Tolerance)) {
    ++First;
  }
  // Both lists must be used up. If Got has 3 calls and Want has 5 that begin with the same 3,
  // First stops at 3 and the check fails there.
  if (First == Got.size() && First == Want.size()) return ::testing::AssertionSuccess();
  std::ostringstream Text;
  Text << "calls differ from call " << First << " on (tolerance " << Tolerance << ")\n";
  const std::size_t N = std::max(Got.size(), Want.size());
  for (std::size_t I = 0; I < N; ++I) {
    // Only the first difference is marked; later rows may differ too, often just because one
    // missing call shifted them. The shorter list is filled up with dashes.
    Text << (I == First ? "> " : "  ") << I << ": got ";
    if (I < Got.size()) {
      Text << Got[I];
    } else {
      Text << "-";
    }
    Text << "   want ";
    if (I < Want.size()) {
      Text << Want[I];
    } else {
      Text << "-";
    }
    Text << '\n';
  }
  return ::testing::AssertionFailure() << Text.str();
}

// This is the live list, not a snapshot: further recorded calls may move its elements and
// ClearCalls empties it, so copy it to keep a sequence.
const std::vector<TGLCall>& RecordedCalls() { return Recorder().Calls; }
// Leaves the recording and forwarding switches as they are.
void ClearCalls() { Recorder().Calls.clear(); }
void SetRecording(bool On) { Recorder().Recording = On; }
void SetForwarding(bool On) {
  // Forwarding into OpenGL without a current context would draw nothing and hide it: without a
  // context glGetString gives null. This call also keeps libOpenGL among the executable's
  // needed libraries, so that the entry points to forward to are always loaded.
  if (On && !glGetString(GL_VERSION)) {
    std::fprintf(stderr, "RecordingGL: forwarding asked for without a current context\n");
    std::abort();
  }
  Recorder().Forwarding = On;
}
// RTLD_NEXT searches after the object containing this call, so the lookup has to be made from the
// executable that defines the entry points; otherwise it could find one of them again and
// forwarding would recurse.
void* NextDefinition(const char* Name) { return dlsym(RTLD_NEXT, Name); }

namespace gl {
TGLCall Begin(GLenum Mode) { return Make("glBegin", {Mode}, {}); }
TGLCall End() { return Make("glEnd", {}, {}); }
// Named after the vector form but given plain values; Pointer stays null here and is filled in by
// the entry point.
TGLCall Vertex(float X, float Y, float Z) { return Make("glVertex3fv", {}, {X, Y, Z}); }
TGLCall Normal(float X, float Y, float Z) { return Make("glNormal3fv", {}, {X, Y, Z}); }
TGLCall Color(float R, float G, float B) { return Make("glColor3f", {}, {R, G, B}); }
TGLCall LineWidth(float Width) { return Make("glLineWidth", {}, {Width}); }
TGLCall PointSize(float Size) { return Make("glPointSize", {}, {Size}); }
TGLCall Materialfv(GLenum Face, GLenum Name, std::array<float, 4> Rgba) {
  return Make("glMaterialfv", {Face, Name}, {Rgba[0], Rgba[1], Rgba[2], Rgba[3]});
}
TGLCall Materialf(GLenum Face, GLenum Name, float Value) {
  return Make("glMaterialf", {Face, Name}, {Value});
}
TGLCall PolygonMode(GLenum Face, GLenum Mode) { return Make("glPolygonMode", {Face, Mode}, {}); }
TGLCall CullFace(GLenum Mode) { return Make("glCullFace", {Mode}, {}); }
TGLCall PushMatrix() { return Make("glPushMatrix", {}, {}); }
TGLCall PopMatrix() { return Make("glPopMatrix", {}, {}); }
TGLCall Translate(float X, float Y, float Z) { return Make("glTranslatef", {}, {X, Y, Z}); }
TGLCall Rotate(float Angle, float X, float Y, float Z) {
  return Make("glRotatef", {}, {Angle, X, Y, Z});
}
TGLCall Scale(float X, float Y, float Z) { return Make("glScalef", {}, {X, Y, Z}); }
}  // namespace gl

}  // namespace kestrel::test

// The interposed entry points. Their declarations in GL/gl.h carry C linkage and default
// visibility, so these definitions are what the executable exports and binds to.
using namespace kestrel::test;

extern "C" {

void glBegin(GLenum Mode) {
  Record(gl::Begin(Mode));
  if (Forwarding()) {
    // The lookup runs at the first forwarded call and is kept, so a test that never forwards needs
    // no further definition of the symbol.
    static const auto Fn = Real<void (*)(GLenum)>("glBegin");
    Fn(Mode);
  }
}

void glEnd() {
  Record(gl::End());
  if (Forwarding()) {
    static const auto Fn = Real<void (*)()>("glEnd");
    Fn();
  }
}

void glVertex3fv(const GLfloat* V) {
  TGLCall C = gl::Vertex(V[0], V[1], V[2]);
  // The values are already copied, so the caller may reuse its buffer; the address only tells
  // where they came from and may dangle later.
  C.Pointer = V;
  Record(C);
  if (Forwarding()) {
    static const auto Fn = Real<void (*)(const GLfloat*)>("glVertex3fv");
    Fn(V);
  }
}

void glNormal3fv(const GLfloat* V) {
  TGLCall C = gl::Normal(V[0], V[1], V[2]);
  C.Pointer = V;
  Record(C);
  if (Forwarding()) {
    static const auto Fn = Real<void (*)(const GLfloat*)>("glNormal3fv");
    Fn(V);
  }
}

void glColor3f(GLfloat R, GLfloat G, GLfloat B) {
  Record(gl::Color(R, G, B));
  if (Forwarding()) {
    static const auto Fn = Real<void (*)(GLfloat, GLfloat, GLfloat)>("glColor3f");
    Fn(R, G, B);
  }
}

void glLineWidth(GLfloat Width) {
  Record(gl::LineWidth(Width));
  if (Forwarding()) {
    static const auto Fn = Real<void (*)(GLfloat)>("glLineWidth");
    Fn(Width);
  }
}

void glPointSize(GLfloat Size) {
  Record(gl::PointSize(Size));
  if (Forwarding()) {
    static const auto Fn = Real<void (*)(GLfloat)>("glPointSize");
    Fn(Size);
  }
}

void glMaterialfv(GLenum Face, GLenum Name, const GLfloat* Params) {
  // Every material name the library sends with glMaterialfv is a colour of four values.
  TGLCall C = gl::Materialfv(Face, Name, {Params[0], Params[1], Params[2], Params[3]});
  // Four floats have been read from Params by now, even with recording off, so each caller must
  // supply four.
  C.Pointer = Params;
  Record(C);
  if (Forwarding()) {
    static const auto Fn = Real<void (*)(GLenum, GLenum, const GLfloat*)>("glMaterialfv");
    Fn(Face, Name, Params);
  }
}

void glMaterialf(GLenum Face, GLenum Name, GLfloat Param) {
  Record(gl::Materialf(Face, Name, Param));
  if (Forwarding()) {
    static const auto Fn = Real<void (*)(GLenum, GLenum, GLfloat)>("glMaterialf");
    Fn(Face, Name, Param);
  }
}

void glPolygonMode(GLenum Face, GLenum Mode) {
  Record(gl::PolygonMode(Face, Mode));
  if (Forwarding()) {
    static const auto Fn = Real<void (*)(GLenum, GLenum)>("glPolygonMode");
    Fn(Face, Mode);
  }
}

void glCullFace(GLenum Mode) {
  Record(gl::CullFace(Mode));
  if (Forwarding()) {
    static const auto Fn = Real<void (*)(GLenum)>("glCullFace");
    Fn(Mode);
  }
}

// Matrix depth is not tracked: unbalanced pushes and pops are recorded just as they come.
void glPushMatrix() {
  Record(gl::PushMatrix());
  if (Forwarding()) {
    static const auto Fn = Real<void (*)()>("glPushMatrix");
    Fn();
  }
}

void glPopMatrix() {
  Record(gl::PopMatrix());
  if (Forwarding()) {
    static const auto Fn = Real<void (*)()>("glPopMatrix");
    Fn();
  }
}

void glTranslatef(GLfloat X, GLfloat Y, GLfloat Z) {
  Record(gl::Translate(X, Y, Z));
  if (Forwarding()) {
    static const auto Fn = Real<void (*)(GLfloat, GLfloat, GLfloat)>("glTranslatef");
    Fn(X, Y, Z);
  }
}

// The angle comes first in the record too: a quarter turn about Z is stored as {90, 0, 0, 1}.
void glRotatef(GLfloat Angle, GLfloat X, GLfloat Y, GLfloat Z) {
  Record(gl::Rotate(Angle, X, Y, Z));
  if (Forwarding()) {
    static const auto Fn = Real<void (*)(GLfloat, GLfloat, GLfloat, GLfloat)>("glRotatef");
    Fn(Angle, X, Y, Z);
  }
}

void glScalef(GLfloat X, GLfloat Y, GLfloat Z) {
  Record(gl::Scale(X, Y, Z));
  if (Forwarding()) {
    static const auto Fn = Real<void (*)(GLfloat, GLfloat, GLfloat)>("glScalef");
    Fn(X, Y, Z);
  }
}

}  // extern "C"
