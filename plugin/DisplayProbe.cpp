// SPDX-License-Identifier: Apache-2.0
// Whether Qt could open a display now, asked before an application object is made.
#include "DisplayProbe.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace kestrel {
namespace {

std::string_view Env(const char* Name) {
  const char* V = std::getenv(Name);
  return V ? std::string_view(V) : std::string_view();
}

// The platform plug-ins Qt would try, in order, without their ":options".
QList<QByteArray> Candidates() {
  QList<QByteArray> Names;
  const std::string_view Chosen = Env("QT_QPA_PLATFORM");
  if (!Chosen.empty()) {
    for (const QByteArray& Item : QByteArray(Chosen.data(), qsizetype(Chosen.size())).split(';')) {
      const qsizetype Colon = Item.indexOf(':');
      const QByteArray Name = (Colon < 0 ? Item : Item.left(Colon)).trimmed();
      if (!Name.isEmpty()) Names.push_back(Name);
    }
    return Names;
  }
  // Qt's own choice on Linux: Wayland first in a Wayland session (except under GNOME, where it
  // stays with X11 unless told), then X11.
  const QByteArray Desktop = QByteArray(Env("XDG_CURRENT_DESKTOP").data()).toLower() +
                             QByteArray(Env("XDG_SESSION_DESKTOP").data()).toLower();
  if (Env("XDG_SESSION_TYPE") == "wayland" && !Desktop.contains("gnome"))
    Names.push_back("wayland");
  Names.push_back("xcb");
  return Names;
}

bool PluginInstalled(const QByteArray& Name) {
  // Plug-in files are libq<name>.so; the Wayland ones are libqwayland-<flavour>.so.
  const QString Pattern = Name.startsWith("wayland")
                              ? QStringLiteral("libqwayland*.so")
                              : QStringLiteral("libq") + QString::fromLatin1(Name) + ".so";
  for (const QString& Dir : QCoreApplication::libraryPaths())
    if (!QDir(Dir + "/platforms").entryList({Pattern}, QDir::Files).isEmpty()) return true;
  return false;
}

// Connects to the X server named by DISPLAY the way Qt's X11 plug-in does, through libxcb,
// which that plug-in needs anyway; loaded here so the library does not depend on it.
bool XServerReachable() {
  if (Env("DISPLAY").empty()) return false;
  void* Xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!Xcb) return false;
  using ConnectFn = void* (*)(const char*, int*);
  using HasErrorFn = int (*)(void*);
  using DisconnectFn = void (*)(void*);
  auto Connect = reinterpret_cast<ConnectFn>(dlsym(Xcb, "xcb_connect"));
  auto HasError = reinterpret_cast<HasErrorFn>(dlsym(Xcb, "xcb_connection_has_error"));
  auto Disconnect = reinterpret_cast<DisconnectFn>(dlsym(Xcb, "xcb_disconnect"));
  if (!Connect || !HasError || !Disconnect) {
    dlclose(Xcb);
    return false;
  }
  // A server resets when its last client leaves and refuses connections meanwhile (Xvfb
  // without -noreset, with nothing else on it): had the probe left just before Qt connects,
  // Qt could meet that reset and end the process. So a connection that works stays open, as
  // does libxcb, for the rest of the process; the next probe reuses it.
  static void* Kept = nullptr;
  bool Ok = Kept && HasError(Kept) == 0;
  if (!Ok) {
    // A failed connection is an error object that must still be disconnected.
    void* Connection = Connect(nullptr, nullptr);
    Ok = Connection && HasError(Connection) == 0;
    if (Ok && !Kept) {
      Kept = Connection;
      return true;  // this reference to libxcb stays with the connection
    }
    if (Ok) std::swap(Kept, Connection);
    if (Connection) Disconnect(Connection);
  }
  dlclose(Xcb);
  return Ok;
}

bool WaylandReachable() {
  std::string Path(Env("WAYLAND_DISPLAY"));
  if (Path.empty()) Path = "wayland-0";
  if (Path.front() != '/') {
    const std::string_view Runtime = Env("XDG_RUNTIME_DIR");
    if (Runtime.empty()) return false;
    Path = std::string(Runtime) + "/" + Path;
  }
  sockaddr_un Address{};
  if (Path.size() >= sizeof Address.sun_path) return false;
  Address.sun_family = AF_UNIX;
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  const int S = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (S < 0) return false;
  const bool Ok = connect(S, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0;
  close(S);
  return Ok;
}

bool Opens(const QByteArray& Name) {
  if (!PluginInstalled(Name)) return false;
  if (Name == "xcb") return XServerReachable();
  if (Name.startsWith("wayland")) return WaylandReachable();
  return true;
}

}  // namespace

bool CanOpenDisplay() {
  for (const QByteArray& Name : Candidates())
    if (Opens(Name)) return true;
  return false;
}

}  // namespace kestrel
