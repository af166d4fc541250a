// The commands of kestrel-host, one entry each; Host.cpp parses the command line and calls
// them. Each writes its data to standard output, gives the exit code, and throws HostError
// (exit 1) or UsageError (exit 2) naming what failed; the caller checks standard output once a
// command is done (CheckStandardOutput).
#pragma once

#include <cstdint>
#include <string>

#include "HostPlugin.h"

namespace kestrel {

// A request that cannot be carried out as given: exit 2.
class UsageError : public HostError {
 public:
  using HostError::HostError;
};

// Writes the demo scene into Dir, plays it and renders its frames and a contact sheet.
int DemoCommand(const TPlugin& Plugin, const std::string& Dir);
// Steps the scene in Path ("-": standard input) Frames rounds of Dt and prints the moved objects
// in Format ("text", "csv" or "json").
int PlayCommand(const std::string& Path, int64_t Frames, float Dt, const std::string& Format);
struct TRenderOptions;
// Steps the scene in Path and draws frames Start .. End into Dir/frame-NNNN.png (see
// TRenderOptions).
int RenderCommand(const std::string& Path, const TRenderOptions& Options);
// Shows every frame, field, offset and problem of the stored file in Path ("-": standard input).
int DumpCommand(const TPlugin& Plugin, const std::string& Path, bool AsJson);
// Loads In and saves it to Out (WriteSceneFile); "-" for either is standard input or output.
int ResaveCommand(const std::string& In, const std::string& Out);
// Writes the scene in Path as glTF 2.0 to Out (.gltf with the buffer embedded, or .glb).
int ExportCommand(const std::string& Path, const std::string& Out);
struct TImportOptions;
// Reads the model in Model in the isolated model reader and writes it as a scene file to Out
// ("-": standard output, the summary then going to standard error); paths are made through the
// plug-in's record.
int ImportCommand(const TPlugin& Plugin, const std::string& Model, const std::string& Out,
                  const TImportOptions& Options);

}  // namespace kestrel
