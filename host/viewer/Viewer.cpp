#include "host/viewer/Viewer.h"

#include <QApplication>

#include "host/play/Document.h"
#include "host/viewer/Gui.h"
#include "host/viewer/ViewerWindow.h"

namespace kestrel {

int RunViewer(const TPlugin& Plugin, const std::string& Path) {
  TDocument Doc = Path.empty() ? DemoDocument(*Plugin.PathRec) : LoadDocument(Path);
  TGuiApp Gui;
  TViewerWindow Window(Plugin, std::move(Doc));
  Window.show();
  return QApplication::exec();
}

}  // namespace kestrel
