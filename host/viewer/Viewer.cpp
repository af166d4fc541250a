// SPDX-License-Identifier: Apache-2.0
#include "host/viewer/Viewer.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QTimer>

#include "host/files/SceneView.h"
#include "host/play/Document.h"
#include "host/viewer/Gui.h"
#include "host/viewer/ViewerWindow.h"

namespace kestrel {

int RunViewer(const TPlugin& Plugin, const std::string& Path) {
  TDocument Doc;
  bool Damaged = false;
  if (Path.empty()) {
    Doc = DemoDocument();
  } else {
    // A file that cannot be read at all, or holds no scene, is told before any window; a
    // damaged one is told in the window, as "Открыть" tells it, over no scene.
    TSceneFile File = LoadScene(Path, DamageRule::ReadAsFarAsItGoes);
    Damaged = File.Damaged();
    if (!Damaged) {
      Doc.View = SceneOf(File);
      Doc.Root = std::move(File.Root);  // the objects stay where they are: View still holds
      Doc.Path = Path;
    }
  }
  TGuiApp Gui;
  TViewerWindow Window(Plugin, std::move(Doc));
  Window.show();
  if (Damaged) {
    QTimer::singleShot(0, &Window, [&Window, &Path] {
      Window.OpenFile(QFile::decodeName(QByteArray::fromStdString(Path)));
    });
  }
  return QApplication::exec();
}

}  // namespace kestrel
