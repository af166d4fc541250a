#include "host/play/Route.h"

#include <cstring>
#include <string_view>

#include "FrmPath.h"
#include "Stored.h"
#include "host/files/HostPlugin.h"

namespace kestrel {
namespace {

// Reads a mover's stored form by the walk: the items of the path's list (the frame "TArray"
// in the part "Markers" of the root "TPath" frame, when its items are control points) and the
// fields of its playback state.
class TPathOf : public WalkHandler {
 public:
  void BeginFrame(const FrameEvent& E) override {
    ++Depth_;
    InList_ =
        Depth_ == 2 && E.Field == "Markers" && E.Class == "TArray" && E.Fate == FrameFate::Read;
  }
  void EndFrame(const FrameEvent&, int64_t) override {
    --Depth_;
    InList_ = false;
  }
  void Items(const ArrayEvent& E, int64_t, std::span<const std::byte> B) override {
    if (!InList_ || !E.ItemFields || E.ItemSize != static_cast<int32_t>(sizeof(TMarker))) return;
    for (std::size_t At = 0; At + sizeof(TMarker) <= B.size(); At += sizeof(TMarker)) {
      TMarker M;
      std::memcpy(&M, B.data() + At, sizeof M);
      Points.push_back(M);
    }
  }
  void Field(const FieldEvent& E) override {
    if (Depth_ != 1 || E.Missing || E.Count != 1 || E.Bytes.size() < 4) return;
    if (E.Name == "Current") std::memcpy(&State.Current, E.Bytes.data(), 4), ++Got;
    if (E.Name == "Next") std::memcpy(&State.Next, E.Bytes.data(), 4), ++Got;
    if (E.Name == "Elapsed") std::memcpy(&State.Elapsed, E.Bytes.data(), 4), ++Got;
  }

  std::vector<TMarker> Points;
  TPathState State;
  int Got = 0;

 private:
  int Depth_ = 0;
  bool InList_ = false;
};

// The walk of a path mover's stored form, or nothing for a mover of another class.
std::optional<TPathOf> Walked(const TStoredObj* Mover) {
  if (!Mover || std::string_view(Mover->ClassName()) != "TPath") return std::nullopt;
  const std::vector<uint8_t> Bytes = SavedBytes(Mover);
  MemoryReader In(Bytes);
  if (!In.File()) return std::nullopt;
  TStoreFile F{In.File()};
  TPathOf Path;
  WalkObject(F, Path);
  return Path;
}

}  // namespace

std::vector<TMarker> RoutePoints(const TStoredObj* Mover) {
  std::optional<TPathOf> Path = Walked(Mover);
  return Path ? std::move(Path->Points) : std::vector<TMarker>();
}

std::optional<TPathState> PathState(const TStoredObj* Mover) {
  const std::optional<TPathOf> Path = Walked(Mover);
  if (!Path || Path->Got != 3) return std::nullopt;
  return Path->State;
}

std::unique_ptr<TStoredObj> MakePath(const std::vector<TMarker>& Points) {
  auto List = std::make_unique<TArray>(static_cast<int32_t>(sizeof(TMarker)));
  for (const TMarker& M : Points) List->Add(&M);
  const TPath Composed(std::move(List));  // the host's copy of the class, for the stored form
  const std::vector<uint8_t> Bytes = SavedBytes(&Composed);
  MemoryReader In(Bytes);
  if (!In.File()) throw HostError("cannot make a memory stream for a new path");
  TStoreFile F{In.File()};
  std::unique_ptr<TStoredObj> Path = ReadObject(F);
  if (!Path || std::string_view(Path->ClassName()) != "TPath")
    throw HostError("no path mover can be made: the plug-in's path class is not linked in");
  return Path;
}

}  // namespace kestrel
