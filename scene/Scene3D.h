// SPDX-License-Identifier: Apache-2.0
// The scene classes shared with the host: scene objects (lights, shapes), movers, facets,
// cameras and the scene root, their stored forms, their registry records, and the two numeric
// text conversions of the control point dialog.
//
// Stored forms (payloads behind the object frame; little-endian, singles IEEE binary32):
//   TSceneObj : 37-byte placement block, Name as a stream string, Mover as an object frame.
//       placement: 0 Position(12) 12 Center(12) 24 RotX 28 RotY 32 RotZ 36 Flags(1)
//   TLight    : TSceneObj payload, then LightParams (72 bytes).
//   TShape    : TSceneObj payload, Vertices, Normals, Facets as object frames, then the 84-byte
//               material block: 0 Ambient(16) 16 Diffuse(16) 32 Specular(16) 48 Emission(16)
//               64 Shininess 68 Opacity 72 Scale(12)
//   TFacet    : Indices as an object frame, then 13 bytes: Normal(12) Flat(1).
//   TCamera   : 81 bytes: 0 Near 4 Far 8 FieldOfView 12 Position(12) 24 Reserved(36)
//               60 Aux(12) 72 Width(int32) 76 Height(int32) 80 Flag(1)
//   TScene    : First, Second as object frames.
//   TMover    : empty.
//   TIntArray, TVectorArray : the TArray form.
//
// Damaged input: a read that fails is reported by the stream primitives and Load goes on with
// the next item, so the object holds what the stream delivered. A typed field (Vertices,
// Normals, Facets, Indices) that a stream fills with an object of another class reports
// "Объект неверного класса " + its class name, destroys the object and stays null.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Core.h"
#include "Cxx20.h"
#include "Stored.h"
#include "Vector3D.h"

// A vector is stored as its three singles X, Y, Z.
template <>
struct kestrel::FieldLayout<TVector3D> {
  static constexpr kestrel::FieldType Type = kestrel::FieldType::Float;
  static constexpr uint32_t Count = 3;
};

// Bit of TSceneObj::Flags: the object is selected. Selection is not persistent.
inline constexpr uint8_t FlagSelected = 1;

// An element array of 32-bit signed integers (ItemSize 4).
class TIntArray : public TArray {
 public:
  TIntArray();
  // Item Index; 0 when Index is outside 0 .. Count - 1. Copies at most 4 bytes whatever
  // ItemSize a stream gave the array: a shorter item fills the low bytes, the rest are 0.
  int32_t GetInt(int32_t Index) const;
  const char* ClassName() const override;
};

// An element array of TVector3D (ItemSize 12).
class TVectorArray : public TArray {
 public:
  TVectorArray();
  // Copies item Index into V; outside 0 .. Count - 1, V is left unchanged. Copies at most
  // 12 bytes whatever ItemSize a stream gave the array: a shorter item overwrites only the
  // first bytes of V.
  void GetVector(int32_t Index, TVector3D& V) const;
  const char* ClassName() const override;
};

// Base of the objects of a scene. Not registered: only its kinds are created by name.
class TSceneObj : public TStoredObj {
 public:
  static constexpr std::size_t kMaxNameLength = 255;

  TSceneObj() = default;
  ~TSceneObj() override;
  TSceneObj(const TSceneObj&) = delete;
  TSceneObj& operator=(const TSceneObj&) = delete;

  // Flags |= Mask when On, else Flags &= ~Mask.
  void SetFlag(uint8_t Mask, bool On);
  bool TestFlag(uint8_t Mask) const;

  // Where the object's own origin lands in the world: Position + Rz Ry Rx (0 - Center), with
  // the rotations by the right-hand rule; Scale plays no part. (Center itself lands at
  // Position.) V may be one of the object's own fields.
  void WorldOrigin(TVector3D& V) const;
  // Draws the object with OpenGL 1.1 immediate mode into the host's current context; the base
  // draws nothing. What each kind sets, and what it draws of a damaged shape, is told in
  // Scene3DDraw.cpp.
  virtual void Draw();

  // Load clears FlagSelected after reading (a loaded object is never selected) and keeps the
  // first 255 bytes of a longer name. Save writes Flags as they are and at most 255 bytes of
  // Name. Assign copies Flags with the selection, Name and a deep copy of Mover.
  void Load(TStoreFile& F) override;
  void Save(TStoreFile& F) const override;
  void Assign(const TStoredObj& Source) override;
  const char* ClassName() const override;

  TVector3D Position{};  // where the pivot lies in the world
  TVector3D Center{};    // the pivot in the object's own, already scaled, coordinates
  float RotX = 0;        // degrees
  float RotY = 0;
  float RotZ = 0;
  uint8_t Flags = 0;                  // FlagSelected; the other bits are kept as stored
  std::string Name;                   // Windows-1251, at most kMaxNameLength bytes
  std::unique_ptr<TStoredObj> Mover;  // owned, normally a TMover; may be null
};

// A light. LightParams belong to the host: the library stores, loads and copies them only.
class TLight : public TSceneObj {
 public:
  void Draw() override;
  void Load(TStoreFile& F) override;
  void Save(TStoreFile& F) const override;
  void Assign(const TStoredObj& Source) override;
  const char* ClassName() const override;

  std::array<uint8_t, 72> LightParams{};
};

// A polygonal shape. A new shape has no arrays, a zero material and Scale (0, 0, 0).
class TShape : public TSceneObj {
 public:
  TShape() = default;
  // Releases Vertices, Normals and Facets in that order, then the scene object's Mover.
  ~TShape() override;

  void Draw() override;
  void Load(TStoreFile& F) override;
  void Save(TStoreFile& F) const override;
  void Assign(const TStoredObj& Source) override;
  const char* ClassName() const override;

  std::unique_ptr<TVectorArray> Vertices;  // owned, may be null; the shape's own coordinates
  std::unique_ptr<TVectorArray> Normals;   // owned, may be null; one per vertex, same index
  std::unique_ptr<TContainer> Facets;      // owned, may be null; holds TFacet objects
  // The material block, stored as one.
  std::array<float, 4> Ambient{};  // R, G, B, A
  std::array<float, 4> Diffuse{};
  std::array<float, 4> Specular{};
  std::array<float, 4> Emission{};
  float Shininess = 0;
  float Opacity = 0;  // alpha of all four colours when drawn
  TVector3D Scale{};
};

// Base of the movers that animate a scene object. Stores no payload; not registered.
class TMover : public TStoredObj {
 public:
  // Advances the mover by Dt seconds; the base does nothing.
  virtual void Step(float Dt);
  const char* ClassName() const override;

  // The object Step moves, borrowed; set by the host before each Step, neither stored nor
  // copied (a copy starts with null).
  TSceneObj* Target = nullptr;
};

// A polygon of a shape.
class TFacet : public TStoredObj {
 public:
  TFacet() = default;
  TFacet(const TFacet&) = delete;
  TFacet& operator=(const TFacet&) = delete;

  void Load(TStoreFile& F) override;
  void Save(TStoreFile& F) const override;
  void Assign(const TStoredObj& Source) override;
  const char* ClassName() const override;

  std::unique_ptr<TIntArray> Indices;  // owned, may be null; into the shape's Vertices
  TVector3D Normal{};
  uint8_t Flat = 0;  // nonzero: Normal serves every vertex; zero: per-vertex Normals
};

// Camera settings. Apart from SetDefaults and MoveBy the library only keeps them.
class TCamera : public TStoredObj {
 public:
  TCamera();  // calls SetDefaults

  // Near 0.1, Far 1000, FieldOfView 90, Position and Aux (0, 0, 0), Width 640, Height 480,
  // Flag 0. Reserved is left as it is.
  void SetDefaults();
  // Position += (DX, DY, DZ); nothing else changes.
  void MoveBy(float DX, float DY, float DZ);

  void Load(TStoreFile& F) override;
  void Save(TStoreFile& F) const override;
  void Assign(const TStoredObj& Source) override;
  const char* ClassName() const override;

  float Near = 0;
  float Far = 0;
  float FieldOfView = 0;
  TVector3D Position{};
  std::array<uint8_t, 36> Reserved{};
  TVector3D Aux{};
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t Flag = 0;
};

// The scene root: two owned objects of any class, either may be null.
class TScene : public TStoredObj {
 public:
  TScene() = default;
  // Releases First, then Second.
  ~TScene() override;
  TScene(const TScene&) = delete;
  TScene& operator=(const TScene&) = delete;

  void Load(TStoreFile& F) override;
  void Save(TStoreFile& F) const override;
  void Assign(const TStoredObj& Source) override;
  const char* ClassName() const override;

  std::unique_ptr<TStoredObj> First;
  std::unique_ptr<TStoredObj> Second;
};

// The stored forms of the scene classes (see Stored.h); each class's Load, Save and Assign
// interpret its form, and a walk of a stream reads by them. TLight and TShape extend
// TSceneObj's form. RegisterSceneClasses makes them known by class name.
namespace kestrel {
const StoredForm& SceneObjForm();
const StoredForm& LightForm();
const StoredForm& ShapeForm();
const StoredForm& FacetForm();
const StoredForm& CameraForm();
const StoredForm& SceneForm();
const StoredForm& IntArrayForm();
const StoredForm& VectorArrayForm();
const StoredForm& MoverForm();
}  // namespace kestrel

namespace kestrel {
// Whether Class is one the library's own start registers (the core's two and the scene's
// seven): what a plug-in's registry can make, for a host that walks what the plug-in reads.
bool IsLibraryClass(std::string_view Class);
}  // namespace kestrel

// Registers TCamera, TLight, TIntArray, TVectorArray, TFacet, TShape, TScene in that order,
// so that the registry then reads from its head TScene, TShape, TFacet, TVectorArray,
// TIntArray, TLight, TCamera, then the core's records. Call once, after RegisterCoreClasses.
void RegisterSceneClasses();
namespace kestrel {
// The unit stop step: releases the names of the seven records, TScene back to TCamera.
void ReleaseSceneNames();
}  // namespace kestrel

// Value in fixed point with two decimals and "." whatever the locale: an optional "-", the
// integer digits (0 below 1), ".", two digits. Rounded from the exact value of the single to
// the nearest 0.01, halves away from zero (0.125 -> "0.13", 2.675f -> "2.67"); every negative
// value, negative zero included, gets a "-" ("-0.00"). Infinities give "inf" / "-inf" and NaN
// gives "nan".
std::string NumToText(float Value);
// Text read as a number and clamped: Min for text that is not a number and for values below
// Min or NaN, Max above Max, else the number rounded to single. Accepted, locale-independent:
// leading spaces (code 32 only), an optional "+" or "-", digits with an optional "." and more
// digits (either part may be empty; "." reads as 0), an optional exponent ("E" or "e", an
// optional sign, at least one digit), and nothing after. Out of the single range a number
// becomes infinite (clamped) or zero.
float TextToNum(std::string_view Text, float Min, float Max);
namespace kestrel {
// Whether TextToNum reads Text as a number (rather than taking it as its Min).
bool IsNumberText(std::string_view Text);
}  // namespace kestrel
