/*
 * Runs the viewer's main window: it shows a document, plays its movers and lets the user edit
 * paths and save. SetDocument is the one way a scene comes in; it hands the objects to the drawing
 * widget and refills the list, whose selection then sets the selected flags and the drawn route. A
 * timer steps the movers by measured time, and RouteBtnClick pauses it around the route dialog.
 * Doc_ owns what the widget draws, so the widget has to let go of a scene before Doc_ is replaced
 * or destroyed. Qt's modified mark records unsaved edits, and MayDiscard asks about them before
 * opening or closing.
 */
#include "ViewerWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <vector>

#include "Edit.h"
#include "Gui.h"
#include "Play.h"
#include "Route.h"
#include "SceneWidget.h"

namespace kestrel {
namespace {

// About 62 ticks a second. The interval sets only how often a step is made; its length is measured
// in PlayTimerTimer.
constexpr int kTickMs = 16;
// A tick that comes late (the window was moved, a box was up) steps at most this much real
// time, so objects go on from where they were instead of leaping.
constexpr double kMaxTickSeconds = 0.25;
// Together with the cap above, one tick advances the scene by at most 0.25 × 8 = 2 seconds.
constexpr double kMaxSpeed = 8;

QString FromCp1251(const std::string& Text) { return QString::fromStdString(Cp1251ToUtf8(Text)); }

// File names go to and from the system in its own encoding, whatever Qt shows of them.
std::string FileName(const QString& Path) { return QFile::encodeName(Path).toStdString(); }
// The reverse of FileName, for showing a path or handing it back to Qt; Doc_.Path itself stays in
// the system's encoding.
QString ShownName(const std::string& Path) {
  return QFile::decodeName(QByteArray::fromStdString(Path));
}

const QString kSceneFilter = QStringLiteral("Сцены (*.k3d);;Все файлы (*)");

}  // namespace

// The order matters: widgets first, then the timer and the connections, then the clock, and only
// then the document and playback, which use all of them.
TViewerWindow::TViewerWindow(const TPlugin& Plugin, TDocument Doc, QWidget* Parent)
    : QMainWindow(Parent), Plugin_(Plugin) {
  setObjectName(QStringLiteral("ViewerWindow"));

  SceneView = new TSceneWidget;
  SceneView->setObjectName(QStringLiteral("SceneView"));

  auto* ListLabel = new QLabel(QStringLiteral("Объекты"));
  ObjectList = new QListWidget;
  ObjectList->setObjectName(QStringLiteral("ObjectList"));
  ObjectList->setSelectionMode(QAbstractItemView::SingleSelection);
  ListLabel->setBuddy(ObjectList);
  RouteBtn = new QPushButton(QStringLiteral("Маршрут…"));
  RouteBtn->setObjectName(QStringLiteral("RouteBtn"));
  RouteBtn->setAutoDefault(false);
  auto* Rule = new QFrame;
  Rule->setFrameShape(QFrame::HLine);
  Rule->setFrameShadow(QFrame::Sunken);
  PlayBtn = new QPushButton;
  PlayBtn->setObjectName(QStringLiteral("PlayBtn"));
  PlayBtn->setAutoDefault(false);
  auto* SpeedLabel = new QLabel(QStringLiteral("Скорость"));
  SpeedE = new QDoubleSpinBox;
  SpeedE->setObjectName(QStringLiteral("SpeedE"));
  SpeedE->setLocale(QLocale::c());  // "." as the decimal separator, as in the dialogs
  // A speed of 0 is allowed: the timer keeps running, but each step is 0 seconds long.
  SpeedE->setRange(0, kMaxSpeed);
  SpeedE->setDecimals(2);
  SpeedE->setSingleStep(0.25);
  SpeedE->setValue(1);
  SpeedE->setSuffix(QStringLiteral(" ×"));
  SpeedLabel->setBuddy(SpeedE);

  auto* Speed = new QHBoxLayout;
  Speed->addWidget(SpeedLabel);
  Speed->addWidget(SpeedE, 1);
  auto* Side = new QVBoxLayout;
  Side->addWidget(ListLabel);
  Side->addWidget(ObjectList, 1);
  Side->addWidget(RouteBtn);
  Side->addWidget(Rule);
  Side->addWidget(PlayBtn);
  Side->addLayout(Speed);
  // The widgets above were made without a parent. Setting the layout gives them to Panel, and
  // Panel goes to Central, so the window deletes them all with its children.
  auto* Panel = new QWidget;
  Panel->setLayout(Side);
  Panel->setFixedWidth(200);
  auto* Central = new QWidget;
  auto* Row = new QHBoxLayout(Central);
  Row->addWidget(SceneView, 1);
  Row->addWidget(Panel);
  setCentralWidget(Central);

  QMenu* File = menuBar()->addMenu(QStringLiteral("&Файл"));
  OpenItem = File->addAction(QStringLiteral("&Открыть…"), this, [this] { OpenItemClick(); });
  OpenItem->setShortcut(QKeySequence::Open);
  SaveItem = File->addAction(QStringLiteral("&Сохранить"), this, [this] { SaveItemClick(); });
  SaveItem->setShortcut(QKeySequence::Save);
  SaveAsItem =
      File->addAction(QStringLiteral("Сохранить &как…"), this, [this] { SaveAsItemClick(); });
  SaveAsItem->setShortcut(QKeySequence::SaveAs);
  File->addSeparator();
  QuitItem = File->addAction(QStringLiteral("&Выход"), this, [this] { close(); });
  QuitItem->setShortcut(QKeySequence::Quit);
  statusBar()->showMessage(QStringLiteral(
      "Перетаскивание — поворот, колесо — масштаб, двойной щелчок — вид камеры; пробел — пуск и "
      "пауза"));

  PlayTimer_ = new QTimer(this);
  PlayTimer_->setInterval(kTickMs);
  PlayTimer_->setTimerType(Qt::PreciseTimer);
  connect(PlayTimer_, &QTimer::timeout, this, [this] { PlayTimerTimer(); });
  connect(PlayBtn, &QPushButton::clicked, this, [this] { PlayBtnClick(); });
  connect(RouteBtn, &QPushButton::clicked, this, [this] { RouteBtnClick(); });
  connect(ObjectList, &QListWidget::itemSelectionChanged, this, [this] { ObjectListChange(); });
  connect(ObjectList, &QListWidget::itemDoubleClicked, this, [this] { RouteBtnClick(); });
  // The list has the focus at the start and would get Enter itself; eventFilter takes the key
  // first and opens the route dialog.
  ObjectList->installEventFilter(this);
  new QShortcut(QKeySequence(Qt::Key_Space), this, [this] { PlayBtnClick(); });

  // SetPlaying reads the clock for its first time stamp, so the clock must be running before it.
  Clock_.start();
  SetDocument(std::move(Doc));
  SetPlaying(true);
  ObjectList->setFocus();
}

TViewerWindow::~TViewerWindow() {
  // The widget may paint while the window goes; it must not reach the scene after it.
  SceneView->SetScene(nullptr, nullptr);
}

void TViewerWindow::SetDocument(TDocument Doc) {
  // Drops the widget's borrowed pointer before the assignment below destroys the old objects; a
  // repaint in between draws only the background.
  SceneView->SetScene(nullptr, nullptr);
  Doc_ = std::move(Doc);
  // SetScene also clears the route and the orbit, so it has to come before FillObjectList, which
  // ends by setting the route.
  SceneView->SetScene(Doc_.View.Objects, Doc_.View.Camera);
  FillObjectList();
  // The modified mark is cleared last, as a newly set document has no edits yet.
  setWindowModified(false);
  ShowTitle();
}

bool TViewerWindow::OpenFile(const QString& Path) {
  try {
    // LoadDocument finishes before SetDocument starts, so a file that cannot be loaded leaves the
    // present scene, its path and its modified mark as they were.
    SetDocument(LoadDocument(FileName(Path)));
    return true;
  } catch (const std::exception& E) {
    ShowError(this, QString::fromStdString(E.what()));
    return false;
  }
}

bool TViewerWindow::SaveFile(const QString& Path) {
  // Selection is the window's, not the scene's: the file gets the objects without it.
  TSceneObj* Selected = ObjectAt(Doc_, SelectedSlot());
  // ObjectListChange keeps the flag on the selected object alone, so clearing this one is enough.
  if (Selected) Selected->SetFlag(FlagSelected, false);
  const std::string Name = FileName(Path);
  bool Ok = false;
  try {
    WriteSceneFile(Name, Doc_.Root.get());
    Ok = true;
  } catch (const std::exception& E) {
    ShowError(this, QString::fromStdString(E.what()));
  }
  // Reached after a failed write too, because the exception is caught above; the selection on
  // screen survives either way.
  if (Selected) Selected->SetFlag(FlagSelected, true);
  if (!Ok) return false;
  // The new name is taken over only after a successful write. A failed "save as" keeps the old
  // path and leaves the changes marked as unsaved.
  Doc_.Path = Name;
  setWindowModified(false);
  ShowTitle();
  return true;
}

// Returns true when the caller may drop the present scene: nothing has changed, the changes were
// just saved, or the user gave them up.
bool TViewerWindow::MayDiscard() {
  if (!isWindowModified()) return true;
  QMessageBox Question(QMessageBox::Question, QStringLiteral("Kestrel"),
                       QStringLiteral("Сцена «%1» изменена. Сохранить изменения?")
                           .arg(Doc_.Path.empty() ? QStringLiteral("Демо-сцена")
                                                  : QFileInfo(ShownName(Doc_.Path)).fileName()),
                       QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  Question.setObjectName(QStringLiteral("SaveQuestion"));
  // Keeps a file name that contains markup characters from being shown as rich text.
  Question.setTextFormat(Qt::PlainText);
  Question.button(QMessageBox::Save)->setText(QStringLiteral("Сохранить"));
  Question.button(QMessageBox::Discard)->setText(QStringLiteral("Не сохранять"));
  Question.button(QMessageBox::Cancel)->setText(QStringLiteral("Отмена"));
  Question.setDefaultButton(QMessageBox::Save);
  Question.setEscapeButton(QMessageBox::Cancel);
  switch (Question.exec()) {
    case QMessageBox::Save:
      // The answer is the result of the save: cancelling the file dialog or failing to write gives
      // false, so the scene is not lost.
      return SaveItemClick();
    case QMessageBox::Discard:
      return true;
    default:
      return false;
  }
}

bool TViewerWindow::Playing() const { return PlayTimer_->isActive(); }

void TViewerWindow::SetPlaying(bool On) {
  // Starting while already running must not touch LastTick_, or the time since the last tick would
  // be lost.
  if (On && !PlayTimer_->isActive()) {
    LastTick_ = Clock_.nsecsElapsed();  // paused time does not count
    PlayTimer_->start();
  } else if (!On) {
    PlayTimer_->stop();
  }
  PlayBtn->setText(On ? QStringLiteral("Пауза") : QStringLiteral("Пуск"));
}

// Gives the object's slot in the container, not the row in the list, or -1 when nothing is
// selected. The two differ once a slot is empty, as FillObjectList makes no row for it.
int32_t TViewerWindow::SelectedSlot() const {
  const QList<QListWidgetItem*> Items = ObjectList->selectedItems();
  return Items.isEmpty() ? -1 : Items.front()->data(Qt::UserRole).toInt();
}

void TViewerWindow::PlayBtnClick() { SetPlaying(!Playing()); }

// Reached from the button, a double click and Enter in the list. The last can come with nothing
// selected, which the null check covers.
void TViewerWindow::RouteBtnClick() {
  const int32_t Slot = SelectedSlot();
  TSceneObj* Obj = ObjectAt(Doc_, Slot);
  if (!Obj) return;
  // The scene holds still while its path is edited; playback goes on with the new path.
  const bool WasPlaying = Playing();
  SetPlaying(false);
  bool Changed = false;
  try {
    // If this throws, Changed stays false, but the route is still redrawn and playback still goes
    // back to its earlier state.
    Changed = EditRoute(Plugin_, *Obj);
  } catch (const std::exception& E) {
    ShowError(this, QString::fromStdString(E.what()));
  }
  if (Changed) {
    setWindowModified(true);
    // The object is shown where its new path starts, playing or not.
    if (auto* Mover = dynamic_cast<TMover*>(Obj->Mover.get())) StepRound({{Slot, Obj, Mover}}, 0);
  }
  ShowRoute();
  // Restarting takes a new time stamp, so the time spent in the dialog does not move the scene.
  SetPlaying(WasPlaying);
}

void TViewerWindow::ObjectListChange() {
  const int32_t Selected = SelectedSlot();
  const int32_t Count = Doc_.View.Objects ? Doc_.View.Objects->Count : 0;
  // Goes over every slot, so the flag of the previous selection is cleared without remembering
  // which it was. With Selected at -1 no index matches, and all flags are cleared.
  for (int32_t I = 0; I < Count; ++I)
    if (TSceneObj* Obj = ObjectAt(Doc_, I)) Obj->SetFlag(FlagSelected, I == Selected);
  RouteBtn->setEnabled(Selected >= 0);
  ShowRoute();
}

void TViewerWindow::OpenItemClick() {
  // Asked before the file dialog, so that unsaved changes are settled before another scene is
  // picked.
  if (!MayDiscard()) return;
  const QString Start =
      Doc_.Path.empty() ? QString() : QFileInfo(ShownName(Doc_.Path)).absolutePath();
  const QString Path =
      QFileDialog::getOpenFileName(this, QStringLiteral("Открыть сцену"), Start, kSceneFilter);
  if (!Path.isEmpty()) OpenFile(Path);
}

bool TViewerWindow::SaveItemClick() {
  // A scene without a path, such as the demo scene, has nowhere to be written yet, so the user is
  // asked for a name. The result is passed on because MayDiscard depends on it.
  if (Doc_.Path.empty()) return SaveAsItemClick();
  return SaveFile(ShownName(Doc_.Path));
}

bool TViewerWindow::SaveAsItemClick() {
  const QString Start = Doc_.Path.empty() ? QStringLiteral("scene.k3d") : ShownName(Doc_.Path);
  QString Path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить сцену как"), Start,
                                              kSceneFilter);
  if (Path.isEmpty()) return false;
  if (QFileInfo(Path).suffix().isEmpty()) Path += QStringLiteral(".k3d");
  return SaveFile(Path);
}

void TViewerWindow::PlayTimerTimer() {
  const int64_t Now = Clock_.nsecsElapsed();
  // The cap applies to real time, before the speed. At speed 2 a tick of 16 ms steps 0.032 s,
  // while one that comes 3 s late steps 0.25 × 2 = 0.5 s.
  const double Real = std::min(static_cast<double>(Now - LastTick_) / 1e9, kMaxTickSeconds);
  // Set to the true time even when the step was capped, so the time cut off is dropped and not
  // made up on later ticks.
  LastTick_ = Now;
  if (Doc_.View.Objects)
    StepRound(MovedObjects(*Doc_.View.Objects), static_cast<float>(Real * SpeedE->value()));
  SceneView->update();
}

// The menu's quit item goes through close() and so gets here as well. Ignoring the event keeps the
// window open, with playback as it was.
void TViewerWindow::closeEvent(QCloseEvent* Event) {
  if (MayDiscard()) {
    SetPlaying(false);
    Event->accept();
  } else {
    Event->ignore();
  }
}

bool TViewerWindow::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == ObjectList && Event->type() == QEvent::KeyPress) {
    const int Key = static_cast<QKeyEvent*>(Event)->key();
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
      RouteBtnClick();
      // True ends the handling of the key here; the list does not see it.
      return true;
    }
  }
  return QMainWindow::eventFilter(Watched, Event);
}

void TViewerWindow::FillObjectList() {
  {
    // Clearing and filling could send selection changes while the list is half built. They are
    // held back, and ObjectListChange is called once at the end, after the blocker is gone.
    const QSignalBlocker Quiet(ObjectList);
    ObjectList->clear();
    const int32_t Count = Doc_.View.Objects ? Doc_.View.Objects->Count : 0;
    for (int32_t I = 0; I < Count; ++I) {
      const TSceneObj* Obj = ObjectAt(Doc_, I);
      if (!Obj) continue;
      const QString Name =
          Obj->Name.empty() ? QStringLiteral("(без имени, слот %1)").arg(I) : FromCp1251(Obj->Name);
      auto* Item = new QListWidgetItem(Name, ObjectList);
      // The slot travels with the row: with slots 0 and 2 filled and 1 empty, row 1 carries slot
      // 2. SelectedSlot reads it back.
      Item->setData(Qt::UserRole, I);
      Item->setToolTip(QString::fromLatin1(Obj->ClassName()));
    }
  }
  ObjectListChange();
}

// Reads the points from the mover's stored form each time, so it must be called after every change
// of the selection or the path. A selected object without a path gives 0 points, which removes the
// line.
void TViewerWindow::ShowRoute() {
  const TSceneObj* Obj = ObjectAt(Doc_, SelectedSlot());
  std::vector<TVector3D> Points;
  if (Obj) {
    for (const TMarker& M : RoutePoints(Obj->Mover.get())) Points.push_back(M.Position);
    statusBar()->showMessage(QStringLiteral("«%1»: контрольных точек — %2")
                                 .arg(FromCp1251(Obj->Name))
                                 .arg(Points.size()));
  }
  SceneView->SetRoute(std::move(Points));
}

void TViewerWindow::ShowTitle() {
  const QString Name =
      Doc_.Path.empty() ? QStringLiteral("Демо-сцена") : QFileInfo(ShownName(Doc_.Path)).fileName();
  // Qt replaces "[*]" with an asterisk while the window is marked as modified and with nothing
  // otherwise, so the title need not be set again when the mark changes.
  setWindowTitle(Name + QStringLiteral("[*] — Kestrel"));
}

}  // namespace kestrel
