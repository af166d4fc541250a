/*
 * Passes movers through temporary files, so that a stored form can be examined or built without
 * the code of the path class. StoredForm turns an object into bytes, and PathState reads the tail
 * of those bytes. RoutePoints instead has the mover save its payload alone and parses the list at
 * its head. MakePath goes the other way: it lays out a frame by hand, with StoredForm supplying
 * the list, and ReadObject builds the mover from it.
 */
#include "Route.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "HostPlugin.h"

namespace kestrel {
namespace {

struct FileCloser {
  void operator()(std::FILE* F) const noexcept { std::fclose(F); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

UniqueFile TempFile() {
  UniqueFile F(std::tmpfile());
  if (!F) throw HostError("cannot make a temporary file to read a mover's stored form");
  return F;
}

}  // namespace

std::vector<uint8_t> StoredForm(const TStoredObj* Obj) {
  UniqueFile File = TempFile();
  TStoreFile F{File.get()};
  WriteObject(F, Obj);
  // A form cut short by a full temporary folder would compare as a change that is none.
  if (std::fflush(File.get()) != 0 || std::ferror(File.get()))
    throw HostError(std::string("cannot write a mover's stored form to a temporary file: ") +
                    std::strerror(errno));
  // The file started empty, so the position after the last write is the length of the form.
  const long End = std::ftell(File.get());
  std::vector<uint8_t> Bytes(End > 0 ? static_cast<std::size_t>(End) : 0);
  // A stream open for both must be repositioned between writing and reading.
  std::rewind(File.get());
  if (!Bytes.empty() && std::fread(Bytes.data(), 1, Bytes.size(), File.get()) != Bytes.size())
    throw HostError("cannot read back a mover's stored form");
  return Bytes;
}

std::vector<TMarker> RoutePoints(const TStoredObj* Mover) {
  if (!Mover || std::string_view(Mover->ClassName()) != "TPath") return {};
  UniqueFile File = TempFile();
  TStoreFile F{File.get()};
  // Save writes the payload without the mover's own class-name frame, so the list's frame lies at
  // offset 0, where ReadObject starts after the rewind.
  Mover->Save(F);
  std::rewind(File.get());
  std::unique_ptr<TStoredObj> List = ReadObject(F);
  const auto* Markers = dynamic_cast<const TArray*>(List.get());
  // The item size is checked before the loop, which hands GetItem the address of one TMarker to
  // fill.
  if (!Markers || std::string_view(Markers->ClassName()) != "TArray" ||
      Markers->ItemSize != static_cast<int32_t>(sizeof(TMarker)))
    return {};
  std::vector<TMarker> Points(static_cast<std::size_t>(Markers->Count));
  for (int32_t I = 0; I < Markers->Count; ++I)
    Markers->GetItem(I, &Points[static_cast<std::size_t>(I)]);
  return Points;
}

std::optional<TPathState> PathState(const TStoredObj* Mover) {
  if (!Mover || std::string_view(Mover->ClassName()) != "TPath") return std::nullopt;
  const std::vector<uint8_t> Form = StoredForm(Mover);
  TPathState S;
  if (Form.size() < sizeof S) return std::nullopt;
  // The three numbers lie as they are in memory: 32-bit little-endian, then a single.
  static_assert(sizeof S == 12);
  // In a form of 150 bytes Current is read at 138, Next at 142 and Elapsed at 146. Counting from
  // the end makes the length of the list in front irrelevant.
  std::memcpy(&S.Current, Form.data() + Form.size() - 12, 4);
  std::memcpy(&S.Next, Form.data() + Form.size() - 8, 4);
  std::memcpy(&S.Elapsed, Form.data() + Form.size() - 4, 4);
  return S;
}

std::unique_ptr<TStoredObj> MakePath(const std::vector<TMarker>& Points) {
  TArray List(static_cast<int32_t>(sizeof(TMarker)));
  for (const TMarker& M : Points) List.Add(&M);
  // The path's frame: its class name counted by a 32-bit length, the list framed, then Current
  // 0, Next 1 and Elapsed 0.
  constexpr std::string_view kClass = "TPath";
  // The length goes low byte first, so 5 for "TPath" becomes 5, 0, 0, 0. One byte is enough only
  // for a name shorter than 256 characters.
  std::vector<uint8_t> Bytes = {static_cast<uint8_t>(kClass.size()), 0, 0, 0};
  Bytes.insert(Bytes.end(), kClass.begin(), kClass.end());
  const std::vector<uint8_t> ListForm = StoredForm(&List);
  Bytes.insert(Bytes.end(), ListForm.begin(), ListForm.end());
  // The same three fields, in the same order, that PathState takes from the end; the 1 is the low
  // byte of Next.
  const uint8_t Start[12] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  Bytes.insert(Bytes.end(), std::begin(Start), std::end(Start));

  UniqueFile File = TempFile();
  if (std::fwrite(Bytes.data(), 1, Bytes.size(), File.get()) != Bytes.size())
    throw HostError("cannot write a new path's stored form");
  std::rewind(File.get());
  TStoreFile F{File.get()};
  std::unique_ptr<TStoredObj> Path = ReadObject(F);
  if (!Path || std::string_view(Path->ClassName()) != "TPath")
    throw HostError("no path mover can be made: the plug-in's path class is not linked in");
  return Path;
}

}  // namespace kestrel
