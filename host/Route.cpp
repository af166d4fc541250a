#include "Route.h"

#include <cstdio>
#include <cstring>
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
  const long End = std::ftell(File.get());
  std::vector<uint8_t> Bytes(End > 0 ? static_cast<std::size_t>(End) : 0);
  std::rewind(File.get());
  if (!Bytes.empty() && std::fread(Bytes.data(), 1, Bytes.size(), File.get()) != Bytes.size())
    throw HostError("cannot read back a mover's stored form");
  return Bytes;
}

std::vector<TMarker> RoutePoints(const TStoredObj* Mover) {
  if (!Mover || std::string_view(Mover->ClassName()) != "TPath") return {};
  UniqueFile File = TempFile();
  TStoreFile F{File.get()};
  Mover->Save(F);
  std::rewind(File.get());
  std::unique_ptr<TStoredObj> List = ReadObject(F);
  const auto* Markers = dynamic_cast<const TArray*>(List.get());
  if (!Markers || std::string_view(Markers->ClassName()) != "TArray" ||
      Markers->ItemSize != static_cast<int32_t>(sizeof(TMarker)))
    return {};
  std::vector<TMarker> Points(static_cast<std::size_t>(Markers->Count));
  for (int32_t I = 0; I < Markers->Count; ++I)
    Markers->GetItem(I, &Points[static_cast<std::size_t>(I)]);
  return Points;
}

}  // namespace kestrel
