// SPDX-License-Identifier: Apache-2.0
#include "host/formats/assimp/ModelWire.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kestrel {
namespace {

// Turns a model graph, or the text of a refusal, into one block of bytes and back. The two Encode
// functions append through a TWriter, which checks little; DecodeAnswer walks the bytes once with
// a TReader, whose position moves only forward, and throws at the first thing that does not fit.
// Each Get function must read fields in exactly the order its Put counterpart or EncodeModel wrote
// them, since nothing in the bytes names a field. Numbers are copied as they lie in memory, so the
// byte order of the host has to be that of the wire.
static_assert(std::endian::native == std::endian::little, "the wire form is little-endian");

// The wire form, little-endian, no padding. str = u32 length + that many bytes (at most
// kMaxWireName); list<T> = u32 count + count times T.
//
//   magic      8 bytes "KMODEL1\n"
//   kind       u8      1 = a model, 2 = a refusal
//   refusal:   str     why
//   model:     str     format
//              list<node>      node = str name, f64[16] local (row-major),
//                                     list<u32> meshes, list<u32> children (each > own index)
//              list<mesh>      mesh = u32 material, list<f32[3]> vertices,
//                                     u8 has normals, f32[3] per vertex if so,
//                                     list<face>, face = list<u32> corners (< vertex count)
//              list<material>  material = u8 has, f32[4] base colour, diffuse, ambient,
//                                         specular, emission, f32 opacity, roughness, shininess
//              list<light>     light = str name, u8 point, f64[3] position
//              list<camera>    camera = str name, f64[3] position, f64[3] look at,
//                                       f64 horizontal fov, aspect, near, far
//              list<animation> animation = str name, f64 ticks per second, list<channel>,
//                                          channel = str node, list<f64 time, f64[3]> positions,
//                                          list<f64 time, f64[4]> rotations,
//                                          list<f64 time, f64[3]> scales
//   end        4 bytes "END\n", then nothing
constexpr std::string_view kMagic{"KMODEL2\n", 8};
constexpr std::string_view kEnd{"END\n", 4};
constexpr uint8_t kModel = 1, kRefusal = 2;

// The fewest bytes each item of a list takes, against which a count is weighed.
constexpr std::size_t kNodeMin = 4 + 16 * 8 + 4 + 4;
// 13 bytes: material, vertex count, normals flag and face count of a mesh with nothing in it.
// These minimums must follow any change of the layout: one too large refuses good models, one too
// small lets a count reserve more memory than its bytes justify.
constexpr std::size_t kMeshMin = 4 + 4 + 1 + 4;
constexpr std::size_t kFaceMin = 4;
// Also the exact size, 93 bytes, because a material has no text or list.
constexpr std::size_t kMaterialMin = 1 + 5 * 16 + 3 * 4;
constexpr std::size_t kLightMin = 4 + 1 + 3 * 8;
constexpr std::size_t kCameraMin = 4 + 10 * 8;
constexpr std::size_t kAnimationMin = 4 + 8 + 4;
constexpr std::size_t kChannelMin = 4 + 3 * 4;

// Gathers the whole answer in one string. Nothing is padded or aligned, so an item may start at
// any offset.
class TWriter {
 public:
  template <class T>
  void Put(const T& V) {
    // The bytes of V go out as they are, which would send pointers for a string or vector.
    static_assert(std::is_trivially_copyable_v<T>);
    Out_.append(reinterpret_cast<const char*>(&V), sizeof V);
  }
  void Count(std::size_t N) { Put(static_cast<uint32_t>(N)); }
  void Str(std::string_view S) {
    // Cut to the length TReader::Str accepts, so that a long name is shortened here and does not
    // make the host refuse the whole model.
    S = S.substr(0, kMaxWireName);
    Count(S.size());
    Out_.append(S);
  }
  void Raw(std::string_view S) { Out_.append(S); }
  template <class T>
  void List(const std::vector<T>& V) {
    Count(V.size());
    // Copies the items in one piece, so T must be plain data without padding, laid out as on the
    // wire.
    if (!V.empty()) Out_.append(reinterpret_cast<const char*>(V.data()), V.size() * sizeof(T));
  }
  template <class K>
  void Keys(const std::vector<K>& V) {
    Count(V.size());
    for (const auto& [Time, Value] : V) {
      // Time and value go out one by one, so the wire does not depend on how a pair is laid out.
      Put(Time);
      Put(Value);
    }
  }
  // Empties the writer, so it comes last.
  std::string Take() { return std::move(Out_); }

 private:
  std::string Out_;
};

// Reads from a view, so the bytes must outlive the reader; what it returns are copies. At_ never
// passes the end of B_, and the subtractions below rely on that.
class TReader {
 public:
  explicit TReader(std::string_view B) : B_(B) {}

  [[noreturn]] void Fail(const std::string& What) const {
    throw TWireError("at byte " + std::to_string(At_) + ": " + What);
  }
  template <class T>
  T Get() {
    static_assert(std::is_trivially_copyable_v<T>);
    Need(sizeof(T));
    T V;
    // Copied because the bytes at At_ need not be aligned for T. Any bit pattern is accepted, so a
    // float or double may come out as NaN or infinity.
    std::memcpy(&V, B_.data() + At_, sizeof V);
    At_ += sizeof V;
    return V;
  }
  // A count of items of at least MinBytes each, refused when the bytes left cannot hold them.
  std::size_t Count(std::size_t MinBytes, const char* What) {
    const uint64_t N = Get<uint32_t>();
    // The product is taken in 64 bits, where a 32-bit count cannot overflow it. With 1000 bytes
    // left, 7 nodes of at least 140 bytes pass (980) and 8 are refused (1120), before the caller
    // sizes a vector by the count.
    if (N * MinBytes > B_.size() - At_)
      Fail(std::to_string(N) + " " + What + " claimed, more than the bytes left hold");
    return static_cast<std::size_t>(N);
  }
  std::string Str() {
    const std::size_t N = Count(1, "bytes of text");
    if (N > kMaxWireName) Fail("a text of " + std::to_string(N) + " bytes");
    std::string S(B_.substr(At_, N));
    At_ += N;
    return S;
  }
  void Expect(std::string_view Bytes, const char* What) {
    Need(Bytes.size());
    if (B_.substr(At_, Bytes.size()) != Bytes) Fail(std::string("no ") + What);
    At_ += Bytes.size();
  }
  template <class T>
  std::vector<T> List(const char* What) {
    // Count has already shown that all the bytes are there, so the copy needs no further check.
    std::vector<T> V(Count(sizeof(T), What));
    if (!V.empty()) std::memcpy(V.data(), B_.data() + At_, V.size() * sizeof(T));
    At_ += V.size() * sizeof(T);
    return V;
  }
  template <class V>
  std::vector<std::pair<double, V>> Keys() {
    std::vector<std::pair<double, V>> K(Count(8 + sizeof(V), "keys"));
    for (auto& [Time, Value] : K) {
      Time = Get<double>();
      Value = Get<V>();
    }
    return K;
  }
  bool AtEnd() const { return At_ == B_.size(); }

 private:
  void Need(std::size_t N) const {
    // Compares with what is left rather than adding N to At_, a sum that could wrap.
    if (N > B_.size() - At_) Fail("cut short");
  }
  std::string_view B_;
  std::size_t At_ = 0;
};

void PutNode(TWriter& W, const TModelNode& N) {
  W.Str(N.Name);
  W.Put(N.Local);
  W.List(N.Meshes);
  W.List(N.Children);
}

void PutMesh(TWriter& W, const TModelMesh& M) {
  W.Put(M.Material);
  W.List(M.Vertices);
  // Normals that do not match the vertices one to one are dropped: 3 normals for 4 vertices give
  // flag 0. The wire carries no count of normals, so the reader could not tell otherwise.
  const bool Normals = !M.Normals.empty() && M.Normals.size() == M.Vertices.size();
  W.Put(static_cast<uint8_t>(Normals));
  if (Normals)
    for (const auto& N : M.Normals) W.Put(N);
  W.Count(M.Faces.size());
  for (const TModelFace& F : M.Faces) W.List(F.Corners);
}

void PutMaterial(TWriter& W, const TModelMaterial& M) {
  W.Put(M.Has);
  // All five colours are written whatever Has says, which keeps the size fixed. GetMaterial lists
  // them in the same order.
  for (const auto* C : {&M.BaseColor, &M.Diffuse, &M.Ambient, &M.Specular, &M.Emission}) W.Put(*C);
  W.Put(M.Opacity);
  W.Put(M.Roughness);
  W.Put(M.Shininess);
}

TModelNode GetNode(TReader& R, std::size_t Own, std::size_t Nodes) {
  TModelNode N;
  N.Name = R.Str();
  N.Local = R.Get<decltype(N.Local)>();
  N.Meshes = R.List<uint32_t>("meshes of a node");
  N.Children = R.List<uint32_t>("children of a node");
  // In a graph of 5 nodes, node 3 may have only node 4 as a child, and the last node none. This is
  // what rules out cycles for whoever walks the graph later.
  for (const uint32_t C : N.Children)
    if (C <= Own || C >= Nodes)
      R.Fail("node " + std::to_string(Own) + " has child " + std::to_string(C) + " of " +
             std::to_string(Nodes));
  return N;
}

TModelMesh GetMesh(TReader& R) {
  TModelMesh M;
  M.Material = R.Get<uint32_t>();
  M.Vertices = R.List<std::array<float, 3>>("vertices");
  if (R.Get<uint8_t>() != 0) {
    // Takes no more memory than the vertices just read, whose bytes were really there.
    M.Normals.resize(M.Vertices.size());
    for (auto& N : M.Normals) N = R.Get<std::array<float, 3>>();
  }
  M.Faces.resize(R.Count(kFaceMin, "faces"));
  for (TModelFace& F : M.Faces) {
    F.Corners = R.List<uint32_t>("corners of a face");
    // Corners can be checked at once because the vertices come before the faces. Material is not
    // checked, as a value outside the list has a meaning.
    for (const uint32_t C : F.Corners)
      if (C >= M.Vertices.size())
        R.Fail("a corner at vertex " + std::to_string(C) + " of " +
               std::to_string(M.Vertices.size()));
  }
  return M;
}

TModelMaterial GetMaterial(TReader& R) {
  TModelMaterial M;
  M.Has = R.Get<uint8_t>();
  for (auto* C : {&M.BaseColor, &M.Diffuse, &M.Ambient, &M.Specular, &M.Emission})
    *C = R.Get<std::array<float, 4>>();
  M.Opacity = R.Get<float>();
  M.Roughness = R.Get<float>();
  M.Shininess = R.Get<float>();
  return M;
}

TModelGraph GetModel(TReader& R) {
  TModelGraph G;
  G.Format = R.Str();
  // Sized before any node is read, since GetNode needs the total to check children that come
  // later.
  G.Nodes.resize(R.Count(kNodeMin, "nodes"));
  for (std::size_t I = 0; I < G.Nodes.size(); ++I) G.Nodes[I] = GetNode(R, I, G.Nodes.size());
  G.Meshes.resize(R.Count(kMeshMin, "meshes"));
  for (TModelMesh& M : G.Meshes) M = GetMesh(R);
  G.Materials.resize(R.Count(kMaterialMin, "materials"));
  for (TModelMaterial& M : G.Materials) M = GetMaterial(R);
  G.Lights.resize(R.Count(kLightMin, "lights"));
  for (TModelLight& L : G.Lights) {
    L.Name = R.Str();
    L.Point = R.Get<uint8_t>() != 0;
    L.Position = R.Get<std::array<double, 3>>();
  }
  G.Cameras.resize(R.Count(kCameraMin, "cameras"));
  for (TModelCamera& C : G.Cameras) {
    C.Name = R.Str();
    C.Position = R.Get<std::array<double, 3>>();
    C.LookAt = R.Get<std::array<double, 3>>();
    C.HorizontalFov = R.Get<double>();
    C.Aspect = R.Get<double>();
    C.Near = R.Get<double>();
    C.Far = R.Get<double>();
  }
  G.Animations.resize(R.Count(kAnimationMin, "animations"));
  for (TModelAnimation& A : G.Animations) {
    A.Name = R.Str();
    A.TicksPerSecond = R.Get<double>();
    A.Channels.resize(R.Count(kChannelMin, "channels"));
    for (TModelChannel& C : A.Channels) {
      C.Node = R.Str();
      C.Positions = R.Keys<std::array<double, 3>>();
      C.Rotations = R.Keys<std::array<double, 4>>();
      C.Scales = R.Keys<std::array<double, 3>>();
    }
  }
  // Meshes are listed after the nodes that use them.
  for (std::size_t I = 0; I < G.Nodes.size(); ++I)
    for (const uint32_t M : G.Nodes[I].Meshes)
      if (M >= G.Meshes.size())
        R.Fail("node " + std::to_string(I) + " has mesh " + std::to_string(M) + " of " +
               std::to_string(G.Meshes.size()));
  return G;
}

}  // namespace

// The order here is the order GetModel reads. An empty graph with no format takes 41 bytes: mark
// 8, kind 1, format length 4, six counts 24, end 4.
std::string EncodeModel(const TModelGraph& G) {
  TWriter W;
  W.Raw(kMagic);
  W.Put(kModel);
  W.Str(G.Format);
  W.Count(G.Nodes.size());
  for (const TModelNode& N : G.Nodes) PutNode(W, N);
  W.Count(G.Meshes.size());
  for (const TModelMesh& M : G.Meshes) PutMesh(W, M);
  W.Count(G.Materials.size());
  for (const TModelMaterial& M : G.Materials) PutMaterial(W, M);
  W.Count(G.Lights.size());
  for (const TModelLight& L : G.Lights) {
    W.Str(L.Name);
    W.Put(static_cast<uint8_t>(L.Point));
    W.Put(L.Position);
  }
  W.Count(G.Cameras.size());
  for (const TModelCamera& C : G.Cameras) {
    W.Str(C.Name);
    W.Put(C.Position);
    W.Put(C.LookAt);
    for (const double V : {C.HorizontalFov, C.Aspect, C.Near, C.Far}) W.Put(V);
  }
  W.Count(G.Animations.size());
  for (const TModelAnimation& A : G.Animations) {
    W.Str(A.Name);
    W.Put(A.TicksPerSecond);
    W.Count(A.Channels.size());
    for (const TModelChannel& C : A.Channels) {
      W.Str(C.Node);
      W.Keys(C.Positions);
      W.Keys(C.Rotations);
      W.Keys(C.Scales);
    }
  }
  W.Raw(kEnd);
  return W.Take();
}

std::string EncodeRefusal(std::string_view Why) {
  TWriter W;
  W.Raw(kMagic);
  W.Put(kRefusal);
  W.Str(Why);
  W.Raw(kEnd);
  return W.Take();
}

// Fills either Model or Refusal, by the kind byte, and throws TWireError on bytes that break the
// form.
TReaderAnswer DecodeAnswer(std::string_view Bytes) {
  TReader R(Bytes);
  R.Expect(kMagic, "model reader's mark at the start");
  TReaderAnswer A;
  const auto Kind = R.Get<uint8_t>();
  if (Kind == kModel)
    A.Model = GetModel(R);
  else if (Kind == kRefusal)
    A.Refusal = R.Str();
  else
    R.Fail("an answer of kind " + std::to_string(Kind));
  R.Expect(kEnd, "end mark");
  // An answer must fill Bytes exactly, so even one byte after the end mark refuses it.
  if (!R.AtEnd()) R.Fail("bytes after the end mark");
  return A;
}

}  // namespace kestrel
