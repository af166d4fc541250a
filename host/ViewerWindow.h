// The viewer window: a scene drawn and played, its objects listed, their paths edited in the
// plug-in's route dialog, and the scene opened from and saved to .k3d files.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <cstdint>

#include "Document.h"
#include "HostPlugin.h"

class QAction;
class QDoubleSpinBox;
class QListWidget;
class QPushButton;
class QTimer;

namespace kestrel {

class TSceneWidget;

// The main window of `kestrel-host view`. It owns the scene it shows; the plug-in is borrowed
// and must outlive the window. The scene plays from the start: every tick of a timer steps each
// mover by the real time since the last tick times the speed factor.
//
// Which object is selected is the list's current entry: its FlagSelected is set, every other
// object's is cleared, and its route is drawn. The route button ("Маршрут…", or Enter on the
// list, or a double click on an entry) opens the plug-in's route dialog on the selected object's
// mover slot; a path that comes back changed is an unsaved change of the scene. The window holds
// no pointer into a mover: the dialog may replace it. Unsaved changes are asked about before
// another scene is opened and before the window closes; playing is no change (it can be played
// again from anywhere), though a save writes the scene as it stands, each object where playback
// has put it and each path at its point of travel. Errors show in message boxes.
//
// Text in the window is UTF-8; object names are decoded from Windows-1251 for it.
class TViewerWindow : public QMainWindow {
 public:
  TViewerWindow(const TPlugin& Plugin, TDocument Doc, QWidget* Parent = nullptr);
  ~TViewerWindow() override;
  TViewerWindow(const TViewerWindow&) = delete;
  TViewerWindow& operator=(const TViewerWindow&) = delete;

  // Shows Doc in place of the scene shown, asking nothing: no object selected, the camera's
  // own view, no unsaved changes.
  void SetDocument(TDocument Doc);
  // Reads the scene file at Path and shows it, asking nothing. A file that cannot be read, is
  // damaged or holds no scene is told in an error box with the loader's problems, and the scene
  // shown stays. Gives whether the file was opened.
  bool OpenFile(const QString& Path);
  // Writes the scene to Path (the file is replaced whole or not at all) without the selection
  // in it; afterwards the window names Path and has no unsaved changes. A failure is told in an
  // error box and changes nothing. Gives whether the file was written.
  bool SaveFile(const QString& Path);
  // Whether the scene shown may be dropped: true when it has no unsaved changes, else after
  // asking (objectName "SaveQuestion"): "Сохранить" saves first (and gives false when that
  // fails or is cancelled), "Не сохранять" drops them, "Отмена" gives false.
  bool MayDiscard();

  const TDocument& Document() const { return Doc_; }
  bool Playing() const;
  void SetPlaying(bool On);
  // The slot of the selected object in the scene's container, or -1.
  int32_t SelectedSlot() const;

  // The controls; children of the window.
  TSceneWidget* SceneView;
  QListWidget* ObjectList;  // one entry per scene object, its slot in Qt::UserRole
  QPushButton* PlayBtn;     // "Пуск" / "Пауза"; Space anywhere in the window does the same
  QDoubleSpinBox* SpeedE;   // the speed factor, 0 to 8
  QPushButton* RouteBtn;    // "Маршрут…", enabled while an object is selected
  QAction* OpenItem;
  QAction* SaveItem;
  QAction* SaveAsItem;
  QAction* QuitItem;

  void PlayBtnClick();
  void RouteBtnClick();
  void ObjectListChange();
  void OpenItemClick();
  bool SaveItemClick();
  bool SaveAsItemClick();
  void PlayTimerTimer();

 protected:
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void FillObjectList();
  void ShowRoute();
  void ShowTitle();

  const TPlugin& Plugin_;
  TDocument Doc_;
  QTimer* PlayTimer_;
  QElapsedTimer Clock_;
  int64_t LastTick_ = 0;  // Clock_'s nanoseconds at the last step
};

}  // namespace kestrel
