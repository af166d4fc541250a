// SPDX-License-Identifier: Apache-2.0
#include "host/formats/assimp/ReadModel.h"

#include <assimp/BaseImporter.h>
#include <assimp/importerdesc.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/formats/assimp/ImportCaps.h"
#include "host/formats/assimp/SupportedFormats.h"

namespace kestrel {
namespace {

// --- files: only regular ones inside the model's directory ------------------------------------

class TFileStream : public Assimp::IOStream {
 public:
  TFileStream(int Fd, std::size_t Size) : Fd_(Fd), Size_(Size) {}
  ~TFileStream() override { ::close(Fd_); }
  size_t Read(void* Buffer, size_t Size, size_t Count) override {
    if (Size == 0 || Count == 0) return 0;
    const std::size_t Want = Size * Count;
    if (Want / Size != Count) return 0;
    std::size_t Got = 0;
    auto* Out = static_cast<char*>(Buffer);
    while (Got < Want) {
      const ssize_t N = ::pread(Fd_, Out + Got, Want - Got, static_cast<off_t>(At_ + Got));
      if (N <= 0) break;
      Got += static_cast<std::size_t>(N);
    }
    At_ += Got;
    return Got / Size;
  }
  size_t Write(const void*, size_t, size_t) override { return 0; }
  aiReturn Seek(size_t Offset, aiOrigin Origin) override {
    const std::size_t Base = Origin == aiOrigin_SET ? 0 : Origin == aiOrigin_CUR ? At_ : Size_;
    if (Offset > Size_ || Base + Offset > Size_) return aiReturn_FAILURE;
    At_ = Base + Offset;
    return aiReturn_SUCCESS;
  }
  size_t Tell() const override { return At_; }
  size_t FileSize() const override { return Size_; }
  void Flush() override {}

 private:
  int Fd_;
  std::size_t Size_;
  std::size_t At_ = 0;
};

// Whether Rel, a name relative to the model's directory, stays inside it: not absolute, no
// ".." step, nothing empty.
bool StaysInside(std::string_view Rel) {
  if (Rel.empty() || Rel.front() == '/') return false;
  std::size_t From = 0;
  while (From <= Rel.size()) {
    const std::size_t To = std::min(Rel.find('/', From), Rel.size());
    if (Rel.substr(From, To - From) == "..") return false;
    From = To + 1;
  }
  return true;
}

class TModelFolderIO : public Assimp::IOSystem {
 public:
  explicit TModelFolderIO(std::string Dir) : Prefix_(Dir.empty() ? "" : Dir + "/") {}

  bool Exists(const char* File) const override {
    const std::string Rel = Inside(File);
    if (Rel.empty()) return false;
    struct stat St {};
    return ::stat((Prefix_ + Rel).c_str(), &St) == 0 && S_ISREG(St.st_mode);
  }
  char getOsSeparator() const override { return '/'; }

  // Opens for reading only, without following a last symbolic link and without blocking (a
  // FIFO would block an open for ever), and takes the file only when it is a regular one.
  Assimp::IOStream* Open(const char* File, const char* Mode) override {
    if (std::string_view(Mode).find_first_of("wa+") != std::string_view::npos) return nullptr;
    const std::string Rel = Inside(File);
    if (Rel.empty()) return nullptr;
    const int Fd =
        ::open((Prefix_ + Rel).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) return nullptr;
    struct stat St {};
    if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
      ::close(Fd);
      return nullptr;
    }
    return std::make_unique<TFileStream>(Fd, static_cast<std::size_t>(St.st_size)).release();
  }
  void Close(Assimp::IOStream* File) override { std::unique_ptr<Assimp::IOStream> Closing(File); }

 private:
  // File relative to the directory, or "" when it is not inside it.
  std::string Inside(const char* File) const {
    std::string_view F(File ? File : "");
    if (!Prefix_.empty()) {
      if (F.substr(0, Prefix_.size()) != Prefix_) return {};
      F.remove_prefix(Prefix_.size());
    }
    while (F.substr(0, 2) == "./") F.remove_prefix(2);
    return StaysInside(F) ? std::string(F) : std::string();
  }

  std::string Prefix_;
};

// --- the readers that may run -----------------------------------------------------------------

bool Supported(std::string_view Reader) {
  return std::any_of(std::begin(kSupportedFormats), std::end(kSupportedFormats),
                     [&](const TSupportedFormat& F) { return F.Reader == Reader; });
}

bool HasEnding(const char* Endings, const std::string& Ending) {
  std::istringstream In(Endings ? Endings : "");
  std::string E;
  while (In >> E)
    if (E == Ending) return true;
  return false;
}

std::string LowerEnding(const std::string& Name) {
  const std::size_t Dot = Name.rfind('.');
  std::string E = Dot == std::string::npos ? "" : Name.substr(Dot + 1);
  for (char& C : E) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return E;
}

// Drops every reader but the supported ones from Reader. Gives the refusal when the name's
// ending belongs to a dropped reader only.
std::string KeepSupportedReaders(Assimp::Importer& Reader, const std::string& Name) {
  const std::string Ending = LowerEnding(Name);
  std::vector<Assimp::BaseImporter*> Drop;
  std::string Other;
  bool SupportedEnding = false;
  for (std::size_t I = 0; I < Reader.GetImporterCount(); ++I) {
    const aiImporterDesc* D = Reader.GetImporterInfo(I);
    const bool Keep = D && Supported(D->mName);
    if (!Keep) Drop.push_back(Reader.GetImporter(I));
    if (D && !Ending.empty() && HasEnding(D->mFileExtensions, Ending)) {
      if (Keep) SupportedEnding = true;
      if (!Keep && Other.empty()) Other = D->mName;
    }
  }
  for (Assimp::BaseImporter* Imp : Drop) {
    Reader.UnregisterLoader(Imp);
    std::unique_ptr<Assimp::BaseImporter> Dropped(Imp);
  }
  if (SupportedEnding || Other.empty()) return {};
  for (const char* Tail : {" Importer", " Reader"})
    if (Other.size() > std::strlen(Tail) && Other.ends_with(Tail))
      Other.resize(Other.size() - std::strlen(Tail));
  return "." + Ending + " models (" + Other + ") are not among the formats import supports (" +
         SupportedFormatList() + "); --any-format reads them all the same";
}

// --- Assimp's scene as plain data ---------------------------------------------------------------

std::string NameOf(const aiString& S) { return std::string(S.C_Str(), S.length); }

std::array<float, 3> Floats(const aiVector3D& V) { return {V.x, V.y, V.z}; }
std::array<double, 3> Doubles(const aiVector3D& V) { return {V.x, V.y, V.z}; }

// The nodes in depth-first order, so each child comes after its parent; without recursion, as
// a model may nest nodes thousands deep.
void PutNodes(const aiNode* Root, TModelGraph& G) {
  std::vector<std::pair<const aiNode*, std::size_t>> Todo{{Root, SIZE_MAX}};
  while (!Todo.empty()) {
    const auto [N, Parent] = Todo.back();
    Todo.pop_back();
    const std::size_t Own = G.Nodes.size();
    if (Parent != SIZE_MAX) G.Nodes[Parent].Children.push_back(static_cast<uint32_t>(Own));
    TModelNode& Out = G.Nodes.emplace_back();
    Out.Name = NameOf(N->mName);
    const aiMatrix4x4& M = N->mTransformation;
    Out.Local = {{{M.a1, M.a2, M.a3, M.a4},
                  {M.b1, M.b2, M.b3, M.b4},
                  {M.c1, M.c2, M.c3, M.c4},
                  {M.d1, M.d2, M.d3, M.d4}}};
    Out.Meshes.assign(N->mMeshes, N->mMeshes + N->mNumMeshes);
    // Pushed last first, so the first child is taken next and the order stays the model's.
    for (unsigned I = N->mNumChildren; I-- > 0;) Todo.push_back({N->mChildren[I], Own});
  }
}

TModelMesh MeshOf(const aiMesh& M) {
  TModelMesh Out;
  Out.Material = M.mMaterialIndex;
  Out.Vertices.reserve(M.mNumVertices);
  for (unsigned V = 0; V < M.mNumVertices; ++V) Out.Vertices.push_back(Floats(M.mVertices[V]));
  if (M.HasNormals()) {
    Out.Normals.reserve(M.mNumVertices);
    for (unsigned V = 0; V < M.mNumVertices; ++V) Out.Normals.push_back(Floats(M.mNormals[V]));
  }
  Out.Faces.resize(M.mNumFaces);
  for (unsigned F = 0; F < M.mNumFaces; ++F)
    Out.Faces[F].Corners.assign(M.mFaces[F].mIndices,
                                M.mFaces[F].mIndices + M.mFaces[F].mNumIndices);
  return Out;
}

TModelMaterial MaterialOf(const aiMaterial& M) {
  TModelMaterial Out;
  const auto Colour = [&](const char* Key, unsigned Type, unsigned Index, uint8_t Bit,
                          std::array<float, 4>& To) {
    aiColor4D C;
    if (M.Get(Key, Type, Index, C) != AI_SUCCESS) return;
    Out.Has |= Bit;
    To = {C.r, C.g, C.b, C.a};
  };
  const auto Number = [&](const char* Key, unsigned Type, unsigned Index, uint8_t Bit, float& To) {
    if (M.Get(Key, Type, Index, To) == AI_SUCCESS) Out.Has |= Bit;
  };
  Colour(AI_MATKEY_BASE_COLOR, TModelMaterial::kBaseColor, Out.BaseColor);
  Colour(AI_MATKEY_COLOR_DIFFUSE, TModelMaterial::kDiffuse, Out.Diffuse);
  Colour(AI_MATKEY_COLOR_AMBIENT, TModelMaterial::kAmbient, Out.Ambient);
  Colour(AI_MATKEY_COLOR_SPECULAR, TModelMaterial::kSpecular, Out.Specular);
  Colour(AI_MATKEY_COLOR_EMISSIVE, TModelMaterial::kEmission, Out.Emission);
  Number(AI_MATKEY_OPACITY, TModelMaterial::kOpacity, Out.Opacity);
  Number(AI_MATKEY_ROUGHNESS_FACTOR, TModelMaterial::kRoughness, Out.Roughness);
  Number(AI_MATKEY_SHININESS, TModelMaterial::kShininess, Out.Shininess);
  return Out;
}

TModelAnimation AnimationOf(const aiAnimation& A) {
  TModelAnimation Out;
  Out.Name = NameOf(A.mName);
  Out.TicksPerSecond = A.mTicksPerSecond;
  Out.Channels.resize(A.mNumChannels);
  for (unsigned C = 0; C < A.mNumChannels; ++C) {
    const aiNodeAnim& N = *A.mChannels[C];
    TModelChannel& Ch = Out.Channels[C];
    Ch.Node = NameOf(N.mNodeName);
    for (unsigned K = 0; K < N.mNumPositionKeys; ++K)
      Ch.Positions.push_back({N.mPositionKeys[K].mTime, Doubles(N.mPositionKeys[K].mValue)});
    for (unsigned K = 0; K < N.mNumScalingKeys; ++K)
      Ch.Scales.push_back({N.mScalingKeys[K].mTime, Doubles(N.mScalingKeys[K].mValue)});
    for (unsigned K = 0; K < N.mNumRotationKeys; ++K) {
      const aiQuaternion& Q = N.mRotationKeys[K].mValue;
      Ch.Rotations.push_back({N.mRotationKeys[K].mTime, {Q.x, Q.y, Q.z, Q.w}});
    }
  }
  return Out;
}

TModelGraph GraphOf(const aiScene& S, const std::string& Name) {
  TModelGraph G;
  const std::string Ending = LowerEnding(Name);
  G.Format = Ending == "gltf" || Ending == "glb" ? "gltf" : Ending;
  PutNodes(S.mRootNode, G);
  // An FBX file states its unit in centimetres, which Assimp leaves to its reader to apply:
  // the scene is in metres, as glTF's.
  float Centimetres = 1;
  if (G.Format == "fbx" && S.mMetaData && S.mMetaData->Get("UnitScaleFactor", Centimetres) &&
      std::isfinite(Centimetres) && Centimetres > 0)
    for (std::size_t Row = 0; Row < 3; ++Row)
      for (double& X : G.Nodes[0].Local[Row]) X *= double(Centimetres) / 100;
  for (unsigned I = 0; I < S.mNumMeshes; ++I) G.Meshes.push_back(MeshOf(*S.mMeshes[I]));
  for (unsigned I = 0; I < S.mNumMaterials; ++I)
    G.Materials.push_back(MaterialOf(*S.mMaterials[I]));
  for (unsigned I = 0; I < S.mNumLights; ++I) {
    const aiLight& L = *S.mLights[I];
    G.Lights.push_back({NameOf(L.mName), L.mType == aiLightSource_POINT, Doubles(L.mPosition)});
  }
  for (unsigned I = 0; I < S.mNumCameras; ++I) {
    const aiCamera& C = *S.mCameras[I];
    G.Cameras.push_back({NameOf(C.mName), Doubles(C.mPosition), Doubles(C.mLookAt),
                         C.mHorizontalFOV, C.mAspect, C.mClipPlaneNear, C.mClipPlaneFar});
  }
  for (unsigned I = 0; I < S.mNumAnimations; ++I)
    G.Animations.push_back(AnimationOf(*S.mAnimations[I]));
  return G;
}

// --- glTF: nodes counted before Assimp repeats the shared ones --------------------------------

// The JSON of a .gltf, or of a .glb's first chunk; empty when the file is neither.
std::string GltfJson(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(In)), {});
  if (Bytes.size() >= 20 && Bytes.compare(0, 4, "glTF") == 0) {
    uint32_t Length = 0;
    std::memcpy(&Length, Bytes.data() + 12, 4);
    if (Bytes.compare(16, 4, "JSON") != 0 || Length > Bytes.size() - 20) return {};
    return Bytes.substr(20, Length);
  }
  return Bytes;
}

// How many nodes the glTF at Path stands for once every node is repeated for each way down to
// it, counted up to Cap + 1; 0 when it cannot be told (Assimp will say why). A node that is
// its own ancestor counts as past the cap.
std::size_t GltfInstances(const std::string& Path, std::size_t Cap) {
  const nlohmann::json J = nlohmann::json::parse(GltfJson(Path), nullptr, false);
  if (!J.is_object() || !J.contains("nodes") || !J["nodes"].is_array()) return 0;
  const nlohmann::json& Nodes = J["nodes"];
  const std::size_t N = Nodes.size();
  const auto ChildrenOf = [&](std::size_t I) {
    std::vector<std::size_t> C;
    const nlohmann::json& Node = Nodes[I];
    if (Node.is_object() && Node.contains("children") && Node["children"].is_array())
      for (const auto& X : Node["children"])
        if (X.is_number_unsigned() && X.get<std::size_t>() < N) C.push_back(X.get<std::size_t>());
    return C;
  };
  // Each node's count once all its children's are known, without recursion.
  std::vector<std::size_t> Count(N, 0);
  std::vector<uint8_t> State(N, 0);  // 0 new, 1 on the way down, 2 counted
  for (std::size_t Root = 0; Root < N; ++Root) {
    if (State[Root]) continue;
    std::vector<std::size_t> Todo{Root};
    while (!Todo.empty()) {
      const std::size_t I = Todo.back();
      if (State[I] == 0) {
        State[I] = 1;
        for (const std::size_t C : ChildrenOf(I)) {
          if (State[C] == 1) return Cap + 1;
          if (State[C] == 0) Todo.push_back(C);
        }
        continue;
      }
      Todo.pop_back();
      if (State[I] == 2) continue;
      std::size_t Sum = 1;
      for (const std::size_t C : ChildrenOf(I)) Sum = std::min(Sum + Count[C], Cap + 1);
      Count[I] = Sum;
      State[I] = 2;
    }
  }
  std::size_t Total = 0;
  const std::size_t Scene =
      J.contains("scene") && J["scene"].is_number_unsigned() ? J["scene"].get<std::size_t>() : 0;
  if (J.contains("scenes") && J["scenes"].is_array() && Scene < J["scenes"].size() &&
      J["scenes"][Scene].is_object() && J["scenes"][Scene].contains("nodes") &&
      J["scenes"][Scene]["nodes"].is_array())
    for (const auto& X : J["scenes"][Scene]["nodes"])
      if (X.is_number_unsigned() && X.get<std::size_t>() < N)
        Total = std::min(Total + Count[X.get<std::size_t>()], Cap + 1);
  return Total;
}

// The refusal of a glTF at Path that requires a compression Assimp cannot undo (it would
// fail on the buffers the compression leaves empty); empty otherwise.
std::string UnreadableGltfExtension(const std::string& Path) {
  const nlohmann::json J = nlohmann::json::parse(GltfJson(Path), nullptr, false);
  if (!J.is_object() || !J.contains("extensionsRequired") || !J["extensionsRequired"].is_array())
    return {};
  for (const auto& E : J["extensionsRequired"])
    if (E == "EXT_meshopt_compression")
      return "the model is compressed with EXT_meshopt_compression, which import cannot read "
             "(gltf-transform optimize --compress false writes the model without it)";
  return {};
}

}  // namespace

TReaderAnswer ReadModel(const std::string& Dir, const std::string& Name, bool AnyFormat,
                        std::size_t MaxNodes) {
  TReaderAnswer A;
  Assimp::Importer Reader;
  if (!AnyFormat) {
    A.Refusal = KeepSupportedReaders(Reader, Name);
    if (!A.Refusal.empty()) return A;
  }
  Reader.SetIOHandler(std::make_unique<TModelFolderIO>(Dir).release());
  // FBX pivots go into the node transformations instead of nodes of their own.
  Reader.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
  const std::string Path = Dir.empty() ? Name : Dir + "/" + Name;
  // Assimp's glTF reader repeats a shared node once for each way down to it before anything
  // can be counted: a few kilobytes of nodes listing a child twice would stand for 2^40.
  const std::string Ending = LowerEnding(Name);
  if ((Ending == "gltf" || Ending == "glb") && GltfInstances(Path, MaxNodes) > MaxNodes) {
    A.Refusal = NodeCapMessage(MaxNodes);
    return A;
  }
  if (Ending == "gltf" || Ending == "glb") {
    A.Refusal = UnreadableGltfExtension(Path);
    if (!A.Refusal.empty()) return A;
  }
  const aiScene* S = Reader.ReadFile(Path, aiProcess_ValidateDataStructure);
  // Assimp takes a failed allocation for a damaged file: it is the memory limit.
  if (!S && std::string_view(Reader.GetErrorString()) == std::bad_alloc().what())
    throw std::bad_alloc();
  if (!S || (S->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || !S->mRootNode) {
    const std::string Why = Reader.GetErrorString();
    A.Refusal = "cannot read the model: " + (Why.empty() ? std::string("incomplete scene") : Why);
    return A;
  }
  if (S->mNumMeshes == 0) {
    A.Refusal = "the model holds no mesh";
    return A;
  }
  A.Model = GraphOf(*S, Name);
  return A;
}

}  // namespace kestrel
