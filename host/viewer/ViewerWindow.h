// SPDX-License-Identifier: Apache-2.0
// The viewer window: a scene drawn and played on a timeline, its objects listed, their paths
// edited in the plug-in's route dialog or by dragging their points in the view, every change
// undoable, and the scene opened from and saved to .k3d files.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/play/Document.h"
#include "host/play/Timeline.h"
#include "host/viewer/TimelineBar.h"
#include "sdk/Path.h"
#include "sdk/Plugin.h"

class QAction;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
class QUndoStack;

namespace kestrel {

class TSceneWidget;

// The main window of `kestrel-host view`. It owns the scene it shows; the plug-in is borrowed
// and must outlive the window.
//
// Time: the scene stands at a frame of its timeline (TTimeline, 25 frames a second of scene
// time). The ruler spans the scene's longest loop (or the range played, when that ends later);
// the range is all of it at first. Playing steps whole frames, on or backward, as real time
// times the speed factor goes by, and goes round the range (or stops at its end when looping is
// off). The bar (TTimelineBar) jumps to a frame clicked on the ruler or typed, scrubs, steps a
// frame, goes to the range's ends and to the selected object's keys (the frames at which its
// path reaches a control point), and sends every path back to its first point ("В начало").
// A frame reached in any way shows the same scene. The selected path's frames are marked along
// its route, one mark a frame, so a short segment shows as marks far apart.
//
// Which object is selected is the list's current entry: its FlagSelected is set, every other
// object's is cleared, and its route is drawn, labelled, with the segment in progress and the
// direction of travel; while the route dialog is open, the point chosen in its list is ringed.
// The route dialog ("Маршрут…", Enter on the list, a double click on an entry) and a drag of a
// control point in the view both end in a new path for the object, as the dialog's "Ввод" makes
// one, put in by one undoable command that changes the object at the timeline's start; the
// frame shown stays. "В начало" is undoable too. The window holds no pointer into a mover.
//
// The title's modified mark is the undo stack's: unsaved changes are asked about before another
// scene is opened and before the window closes. Playing is no change. A save off frame 0 asks
// whether to write frame 0 (the default) or the scene as it stands, each object where playback
// has put it and each path at its point of travel (AskWhatToSave); the status bar says which.
// Errors show in message boxes, one per problem. A new window stands still unless the user
// asked for play on opening ("Пуск при открытии", remembered).
//
// Keys are the window's wherever the focus is, but for what a number field takes while typing
// in it; Space plays from there too.
//
// Text in the window is UTF-8; object names are decoded from Windows-1251 for it.
class TViewerWindow : public QMainWindow {
 public:
  TViewerWindow(const TPlugin& Plugin, TDocument Doc, QWidget* Parent = nullptr);
  ~TViewerWindow() override;
  TViewerWindow(const TViewerWindow&) = delete;
  TViewerWindow& operator=(const TViewerWindow&) = delete;

  // Shows Doc in place of the scene shown, asking nothing: no object selected, the camera's
  // own view, frame 0, an empty undo stack, no unsaved changes.
  void SetDocument(TDocument Doc);
  // Reads the scene file at Path and shows it, asking nothing. A file that cannot be read, is
  // damaged or holds no scene is told in one error box naming the file, and the scene shown
  // stays. Gives whether the file was opened.
  bool OpenFile(const QString& Path);
  // Writes the scene as it stands to Path (SaveScene) without the selection in it;
  // afterwards the window names Path and the undo stack is clean. A failure is told in an error
  // box and changes nothing. Gives whether the file was written. Asks nothing.
  bool SaveFile(const QString& Path);
  // Whether the scene shown may be dropped: true when it has no unsaved changes, else after
  // asking (objectName "SaveQuestion"): "Сохранить" saves first (and gives false when that
  // fails or is cancelled), "Не сохранять" drops them, "Отмена" gives false.
  bool MayDiscard();

  const TDocument& Document() const { return Doc_; }
  const TTimeline& Timeline() const { return Timeline_; }
  QUndoStack* UndoStack() const { return Undo_; }
  bool Playing() const;
  // Plays on (Direction 1) or backward (-1) within the bar's range, or pauses.
  void SetPlaying(bool On, int Direction = 1);
  int PlayDirection() const { return Direction_; }
  // The slot of the selected object in the scene's container, or -1.
  int32_t SelectedSlot() const;
  // Selects the object in Slot (the list follows), or none for a slot not listed (-1).
  void SelectSlot(int32_t Slot);
  // Whether every path of the scene stands at its first point with nothing travelled, as
  // "В начало" leaves it (a path without points has nowhere else to stand).
  bool AtStart() const;

  // The controls; children of the window.
  TSceneWidget* SceneView;
  TTimelineBar* Bar;
  QListWidget* ObjectList;  // one entry per scene object, its slot in Qt::UserRole
  QPushButton* PlayBtn;     // the bar's "Пуск" / "Пауза"; Space anywhere does the same
  QDoubleSpinBox* SpeedE;   // the bar's speed factor, 0 to 8
  QPushButton* RouteBtn;    // "Маршрут…", enabled while an object is selected
  QLabel* SaveLabel;        // in the status bar: what a save writes
  QAction* OpenItem;
  QAction* SaveItem;
  QAction* SaveAsItem;
  QAction* QuitItem;
  QAction* UndoItem;
  QAction* RedoItem;
  QAction* RouteItem;
  QAction* RewindItem;
  QAction* GridItem;
  QAction* AxesItem;
  QAction* LabelsItem;
  QAction* FitAllItem;
  QAction* FrameSelectedItem;
  QAction* CameraViewItem;
  QAction* PlayItem;
  QAction* ForwardItem;
  QAction* BackItem;
  QAction* ReverseItem;
  QAction* FirstItem;  // to the range's start
  QAction* LastItem;   // to its end
  QAction* PrevKeyItem;
  QAction* NextKeyItem;
  QAction* PlayOnOpenItem;  // whether a window starts playing (remembered, off at first)
  QAction* AboutItem;

  void PlayBtnClick();
  void RouteBtnClick();
  void RewindBtnClick();
  void ForwardBtnClick();
  void BackBtnClick();
  void ReverseBtnClick();
  // Shows Frame (the ruler, the frame field).
  void GoTo(int64_t Frame);
  // The range played (the ruler's handles, the range fields), kept in order and within the
  // frames a timeline can reach.
  void SetRange(TPlayRange Range);
  void ObjectListChange();
  void OpenItemClick();
  bool SaveItemClick();
  bool SaveAsItemClick();
  void FitAllItemClick();
  void FrameSelectedItemClick();
  void AboutItemClick();
  void PlayTimerTimer();
  // While idle: checkpoints taken ahead, up to the ruler's end, then it stops.
  void PrepareTimerTimer();
  // Whether a new window plays at once: the user's choice, kept in QSettings; false until set.
  static bool PlayOnOpen();
  static void SetPlayOnOpen(bool On);
  // A control point of the selected object's route dragged to To (the view's OnPointDragged).
  void PointDragged(int Point, TVector3D To);

 protected:
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void FillObjectList();
  // The selected object's route, or none.
  void ShowRoute();
  // Points as the route drawn, at State's segment (none: no segment in progress).
  void ShowRouteOf(const std::vector<TMarker>& Points, const std::optional<TPathView>& State);
  // The route dialog's working list as the route drawn, while the dialog is up.
  void ShowDialogRoute();
  void ShowHint();
  // The selected object's keys on the ruler and its spacing along its route.
  void ShowKeys();
  void ShowTitle();
  void ShowTime();
  // Makes Mover the path of the object in Slot at the timeline's start, through an undoable
  // command named Text; the object is placed at the path's first point there, and the frame
  // shown stays. Nothing is pushed when the start's record of the object does not change.
  void CommitPath(int32_t Slot, std::unique_ptr<TStoredObj> Mover, const QString& Text);
  void ApplyStart(const std::vector<TSlotState>& States, int64_t Frame);
  enum class TSaveWhat { Shown, FrameZero };
  // Before a save of a scene shown off its start (not at frame 0, or its paths not at their
  // first points): asks (objectName "StartQuestion") whether to save frame 0 ("Начало", the
  // default when off frame 0), the scene as shown ("Как есть", the default at frame 0), or
  // every path at its first point ("В начало", which rewinds first). Enter thus always saves
  // what frame 0 holds. Nothing when cancelled.
  std::optional<TSaveWhat> AskWhatToSave();
  // Writes What to Path (SaveFile); for frame 0 the timeline goes there and comes back.
  bool Save(const QString& Path, TSaveWhat What);

  const TPlugin& Plugin_;
  TDocument Doc_;
  TTimeline Timeline_;
  QUndoStack* Undo_;
  QTimer* PlayTimer_;
  QTimer* PrepareTimer_;
  QElapsedTimer Clock_;
  int64_t LastTick_ = 0;  // Clock_'s nanoseconds at the last tick
  double Pending_ = 0;
  int Direction_ = 1;            // scene time played and not yet stepped, below one frame
  QPointer<QWidget> RouteForm_;  // the route dialog while it is open
};

}  // namespace kestrel
