#include "Route.h"

#include <cstring>
#include <string_view>

#include "Stored.h"

namespace kestrel {
namespace {

// Takes the items of the path's list as the walk reads them: the frame "TArray" in the part
// "Markers" of the root "TPath" frame, when its items are control points.
class TPointsOf : public WalkHandler {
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

  std::vector<TMarker> Points;

 private:
  int Depth_ = 0;
  bool InList_ = false;
};

}  // namespace

std::vector<TMarker> RoutePoints(const TStoredObj* Mover) {
  if (!Mover || std::string_view(Mover->ClassName()) != "TPath") return {};
  const std::vector<uint8_t> Bytes = SavedBytes(Mover);
  MemoryReader In(Bytes);
  if (!In.File()) return {};
  TStoreFile F{In.File()};
  TPointsOf Points;
  WalkObject(F, Points);
  return std::move(Points.Points);
}

}  // namespace kestrel
