// SPDX-License-Identifier: Apache-2.0
#include "host/viewer/ViewerWindow.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QDynamicPropertyChangeEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QUndoStack>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "KestrelVersion.h"
#include "MemoryStream.h"
#include "host/base/Plural.h"
#include "host/files/Inspect.h"
#include "host/play/Play.h"
#include "host/play/PlayRange.h"
#include "host/viewer/Edit.h"
#include "host/viewer/Ruler.h"
#include "host/viewer/SceneWidget.h"
#include "host/viewer/UndoCommands.h"
#include "sdk/Path.h"

namespace kestrel {
namespace {

constexpr int kTickMs = 16;
// While idle, the timeline is stepped ahead a checkpoint's frames at a time, one every so many
// milliseconds, so that a first jump far on shows at once (TTimeline::PrepareAhead).
constexpr int kPrepareMs = 15;
// A tick that comes late (the window was moved, a box was up) plays at most this much real
// time, so objects go on from where they were instead of leaping.
constexpr double kMaxTickSeconds = 0.25;
// How far about an object or a control point the view shows when it frames them.
constexpr float kMargin = 1.5f;
const QSize kMinViewSize(320, 200);
// Problems of a damaged file listed in its box; the rest are behind its details button.
constexpr std::size_t kProblemsShown = 6;
// Frames of a loop marked along the selected route, at most: a mark a frame.
constexpr int64_t kMostSpacingTicks = 25 * 600;

QString FromCp1251(const std::string& Text) { return QString::fromStdString(Cp1251ToUtf8(Text)); }

// File names go to and from the system in its own encoding, whatever Qt shows of them.
std::string FileName(const QString& Path) { return QFile::encodeName(Path).toStdString(); }
QString ShownName(const std::string& Path) {
  return QFile::decodeName(QByteArray::fromStdString(Path));
}

const QString kSceneFilter = QStringLiteral("Сцены (*.k3d);;Все файлы (*)");

// A control point's label in the view: its name, else its number counted from 1.
QString PointLabel(const TMarker& M, std::size_t I) {
  const std::size_t Length = std::min<std::size_t>(M.NameLength, TMarker::kMaxNameLength);
  if (Length == 0) return QString::number(I + 1);
  return FromCp1251(std::string(M.Name, Length));
}

// The smallest ball about the middle of Points' bounds that holds them all, with kMargin more.
// Points that are not finite (a damaged file's) are left out; false when none is left.
bool Bounds(std::vector<TVector3D> Points, TVector3D& Centre, float& Radius) {
  std::erase_if(Points, [](TVector3D P) {
    return !std::isfinite(P.X) || !std::isfinite(P.Y) || !std::isfinite(P.Z);
  });
  if (Points.empty()) return false;
  TVector3D Low = Points.front(), High = Points.front();
  for (const TVector3D& P : Points) {
    Low = {std::min(Low.X, P.X), std::min(Low.Y, P.Y), std::min(Low.Z, P.Z)};
    High = {std::max(High.X, P.X), std::max(High.Y, P.Y), std::max(High.Z, P.Z)};
  }
  Centre = {(Low.X + High.X) / 2, (Low.Y + High.Y) / 2, (Low.Z + High.Z) / 2};
  Radius = 0;
  for (const TVector3D& P : Points) {
    const float D = std::hypot(P.X - Centre.X, P.Y - Centre.Y, P.Z - Centre.Z);
    if (std::isfinite(D)) Radius = std::max(Radius, D);
  }
  Radius += kMargin;
  return std::isfinite(Radius);
}

// Where an object is and where its route goes, for framing.
void AddPlaces(const TSceneObj& Obj, std::vector<TVector3D>& Points) {
  TVector3D At = Obj.Position;
  if (dynamic_cast<const TLight*>(&Obj)) Obj.WorldOrigin(At);
  Points.push_back(At);
  for (const TMarker& M : PathPoints(Obj.Mover.get())) Points.push_back(M.Position);
}

// One error box for one problem: What in Russian, naming what failed; List under it (the
// problems of a damaged file, the first few); Detail (all of them, or the host's own words,
// which may be English) behind the box's "details" button. objectName "ErrorBox".
void ShowProblem(QWidget* Parent, const QString& What, const QString& Detail,
                 const QString& List = {}) {
  QMessageBox Box(QMessageBox::Critical,
                  QString::fromStdString(Cp1251ToUtf8(msg::ErrorCaption.View())), What,
                  QMessageBox::Ok, Parent);
  Box.setObjectName(QStringLiteral("ErrorBox"));
  Box.setTextFormat(Qt::PlainText);
  Box.setDetailedText(Detail.trimmed());
  Box.setInformativeText(List);
  Box.exec();
}

// Whether a mover stands where "В начало" would put it: a path at its first point with nothing
// travelled. A mover that is no path, and a path without points (nothing to go back to), count
// as standing there.
bool AtFirstPoint(const TStoredObj* Mover) {
  const std::optional<TPathView> P = ReadPath(Mover);
  return !P || P->Points.empty() || (P->Current == 0 && P->Next == 1 && P->Elapsed == 0);
}

// The route dialog's working list, published on its form (TOpsForm::kWorkMarkersProperty);
// the host reads it by name, as it finds the dialog's controls.
constexpr const char* kWorkMarkersProperty = "WorkMarkers";

const char* const kKeys =
    "Пробел — пуск и пауза, Shift+пробел — пуск назад; «.» и «,» — кадр вперёд и назад;\n"
    "Home и End — к началу и концу диапазона; Ctrl+, и Ctrl+. — к предыдущему и следующему "
    "ключу (точке маршрута выбранного объекта); Ctrl+Home — все пути в начало.\n"
    "Щелчок по линейке — переход к кадру; ручки над ней задают диапазон воспроизведения.\n"
    "Ctrl+Z — отменить, Ctrl+Shift+Z — повторить.\n"
    "A — показать всё, F — показать выбранный объект, C или двойной щелчок — вид камеры.\n"
    "G — сетка, X — оси, L — подписи точек.\n"
    "Перетаскивание — поворот вида, колесо — масштаб; перетаскивание точки маршрута выбранного "
    "объекта передвигает её в плоскости экрана.\n"
    "Enter или двойной щелчок по объекту — параметры маршрута.\n"
    "Ctrl+O — открыть, Ctrl+S — сохранить, Ctrl+Shift+S — сохранить как, Ctrl+Q — выход.";

}  // namespace

TViewerWindow::TViewerWindow(const TPlugin& Plugin, TDocument Doc, QWidget* Parent)
    : QMainWindow(Parent), Plugin_(Plugin) {
  setObjectName(QStringLiteral("ViewerWindow"));
  Undo_ = new QUndoStack(this);

  SceneView = new TSceneWidget;
  SceneView->setObjectName(QStringLiteral("SceneView"));
  SceneView->OnPointDragged = [this](int Point, TVector3D To) { PointDragged(Point, To); };
  SceneView->OnPicked = [this](int32_t Slot) { SelectSlot(Slot); };
  Bar = new TTimelineBar;
  PlayBtn = Bar->PlayBtn;
  SpeedE = Bar->SpeedE;

  auto* ListLabel = new QLabel(QStringLiteral("Объекты"));
  ObjectList = new QListWidget;
  ObjectList->setObjectName(QStringLiteral("ObjectList"));
  ObjectList->setSelectionMode(QAbstractItemView::SingleSelection);
  ListLabel->setBuddy(ObjectList);
  RouteBtn = new QPushButton(QStringLiteral("Маршрут…"));
  RouteBtn->setObjectName(QStringLiteral("RouteBtn"));
  RouteBtn->setAutoDefault(false);

  auto* Side = new QVBoxLayout;
  Side->addWidget(ListLabel);
  Side->addWidget(ObjectList, 1);
  Side->addWidget(RouteBtn);
  auto* Panel = new QWidget;
  Panel->setLayout(Side);
  Panel->setFixedWidth(200);
  // The view and the list side by side, the timeline under both, across the window.
  SceneView->setMinimumSize(kMinViewSize);
  auto* Stage = new QHBoxLayout;
  Stage->addWidget(SceneView, 1);
  Stage->addWidget(Panel);
  auto* Central = new QWidget;
  auto* Column = new QVBoxLayout(Central);
  Column->addLayout(Stage, 1);
  Column->addWidget(Bar);
  setCentralWidget(Central);

  QMenu* File = menuBar()->addMenu(QStringLiteral("&Файл"));
  OpenItem = File->addAction(QStringLiteral("&Открыть…"), this, [this] { OpenItemClick(); });
  OpenItem->setShortcut(QKeySequence::Open);
  SaveItem = File->addAction(QStringLiteral("&Сохранить"), this, [this] { SaveItemClick(); });
  SaveItem->setShortcut(QKeySequence::Save);
  SaveAsItem =
      File->addAction(QStringLiteral("Сохранить &как…"), this, [this] { SaveAsItemClick(); });
  // Spelled out: the platform's own Save As binding is empty outside a desktop session.
  SaveAsItem->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  File->addSeparator();
  QuitItem = File->addAction(QStringLiteral("&Выход"), this, [this] { close(); });
  QuitItem->setShortcut(QKeySequence::Quit);

  QMenu* Edit = menuBar()->addMenu(QStringLiteral("&Правка"));
  UndoItem = Undo_->createUndoAction(this, QStringLiteral("&Отменить"));
  UndoItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  RedoItem = Undo_->createRedoAction(this, QStringLiteral("&Повторить"));
  RedoItem->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
  Edit->addAction(UndoItem);
  Edit->addAction(RedoItem);
  Edit->addSeparator();
  RouteItem = Edit->addAction(QStringLiteral("&Маршрут…"), this, [this] { RouteBtnClick(); });
  RouteItem->setShortcut(QKeySequence(Qt::Key_Return));
  RouteItem->setShortcutContext(Qt::WidgetShortcut);  // Enter on the list does it (eventFilter)
  RewindItem =
      Edit->addAction(QStringLiteral("Все пути в &начало"), this, [this] { RewindBtnClick(); });
  RewindItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Home));

  QMenu* ViewMenu = menuBar()->addMenu(QStringLiteral("&Вид"));
  auto Toggle = [this, ViewMenu](const QString& Text, QKeySequence Key,
                                 void (TSceneWidget::*Set)(bool)) {
    QAction* A = ViewMenu->addAction(Text);
    A->setCheckable(true);
    A->setChecked(true);
    A->setShortcut(Key);
    TSceneWidget* View = SceneView;
    connect(A, &QAction::toggled, View, [View, Set](bool On) { (View->*Set)(On); });
    return A;
  };
  GridItem = Toggle(QStringLiteral("&Сетка"), QKeySequence(Qt::Key_G), &TSceneWidget::SetGrid);
  AxesItem = Toggle(QStringLiteral("&Оси"), QKeySequence(Qt::Key_X), &TSceneWidget::SetAxes);
  LabelsItem =
      Toggle(QStringLiteral("&Подписи точек"), QKeySequence(Qt::Key_L), &TSceneWidget::SetLabels);
  ViewMenu->addSeparator();
  FitAllItem =
      ViewMenu->addAction(QStringLiteral("Показать &всё"), this, [this] { FitAllItemClick(); });
  FitAllItem->setShortcut(QKeySequence(Qt::Key_A));
  FrameSelectedItem = ViewMenu->addAction(QStringLiteral("Показать в&ыбранное"), this,
                                          [this] { FrameSelectedItemClick(); });
  FrameSelectedItem->setShortcut(QKeySequence(Qt::Key_F));
  CameraViewItem = ViewMenu->addAction(QStringLiteral("Вид &камеры"), this,
                                       [this] { SceneView->SetOrbit(TOrbit()); });
  CameraViewItem->setShortcut(QKeySequence(Qt::Key_C));
  ViewMenu->addSeparator();
  PlayItem = ViewMenu->addAction(QStringLiteral("П&уск / пауза"), this, [this] { PlayBtnClick(); });
  PlayItem->setShortcut(QKeySequence(Qt::Key_Space));
  ForwardItem =
      ViewMenu->addAction(QStringLiteral("Кадр в&перёд"), this, [this] { ForwardBtnClick(); });
  ForwardItem->setShortcut(QKeySequence(Qt::Key_Period));
  BackItem = ViewMenu->addAction(QStringLiteral("Кадр &назад"), this, [this] { BackBtnClick(); });
  BackItem->setShortcut(QKeySequence(Qt::Key_Comma));
  ReverseItem =
      ViewMenu->addAction(QStringLiteral("Пуск н&азад"), this, [this] { ReverseBtnClick(); });
  ReverseItem->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Space));
  FirstItem = ViewMenu->addAction(QStringLiteral("К на&чалу диапазона"), this,
                                  [this] { GoTo(Bar->Range().First); });
  FirstItem->setShortcut(QKeySequence(Qt::Key_Home));
  LastItem = ViewMenu->addAction(QStringLiteral("К кон&цу диапазона"), this,
                                 [this] { GoTo(Bar->Range().Last); });
  LastItem->setShortcut(QKeySequence(Qt::Key_End));
  PrevKeyItem = ViewMenu->addAction(QStringLiteral("К предыдущему &ключу"), this, [this] {
    GoTo(KeyBefore(Bar->Ruler->Keys(), Timeline_.Frame()));
  });
  PrevKeyItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  NextKeyItem = ViewMenu->addAction(QStringLiteral("К следующему к&лючу"), this, [this] {
    GoTo(KeyAfter(Bar->Ruler->Keys(), Timeline_.Frame()));
  });
  NextKeyItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
  PlayOnOpenItem = ViewMenu->addAction(QStringLiteral("Пуск при о&ткрытии"));
  PlayOnOpenItem->setObjectName(QStringLiteral("PlayOnOpenItem"));
  PlayOnOpenItem->setCheckable(true);
  PlayOnOpenItem->setChecked(PlayOnOpen());
  connect(PlayOnOpenItem, &QAction::toggled, this, [](bool On) { SetPlayOnOpen(On); });

  QMenu* Help = menuBar()->addMenu(QStringLiteral("&Справка"));
  AboutItem = Help->addAction(QStringLiteral("&О программе…"), this, [this] { AboutItemClick(); });
  AboutItem->setShortcut(QKeySequence(Qt::Key_F1));

  SaveLabel = new QLabel;
  SaveLabel->setObjectName(QStringLiteral("SaveLabel"));
  statusBar()->addPermanentWidget(SaveLabel);

  PlayTimer_ = new QTimer(this);
  PlayTimer_->setInterval(kTickMs);
  PlayTimer_->setTimerType(Qt::PreciseTimer);
  connect(PlayTimer_, &QTimer::timeout, this, [this] { PlayTimerTimer(); });
  PrepareTimer_ = new QTimer(this);
  PrepareTimer_->setInterval(kPrepareMs);
  connect(PrepareTimer_, &QTimer::timeout, this, [this] { PrepareTimerTimer(); });
  connect(PlayBtn, &QPushButton::clicked, this, [this] { PlayBtnClick(); });
  connect(Bar->RewindBtn, &QPushButton::clicked, this, [this] { RewindBtnClick(); });
  connect(Bar->ForwardBtn, &QPushButton::clicked, this, [this] { ForwardBtnClick(); });
  connect(Bar->BackBtn, &QPushButton::clicked, this, [this] { BackBtnClick(); });
  connect(Bar->ReverseBtn, &QPushButton::clicked, this, [this] { ReverseBtnClick(); });
  connect(Bar->FirstBtn, &QPushButton::clicked, FirstItem, &QAction::trigger);
  connect(Bar->LastBtn, &QPushButton::clicked, LastItem, &QAction::trigger);
  connect(Bar->PrevKeyBtn, &QPushButton::clicked, PrevKeyItem, &QAction::trigger);
  connect(Bar->NextKeyBtn, &QPushButton::clicked, NextKeyItem, &QAction::trigger);
  Bar->Ruler->OnSeek = [this](int64_t F) {
    SetPlaying(false);
    GoTo(F);
  };
  Bar->Ruler->OnRangeChanged = [this](TPlayRange R) { SetRange(R); };
  connect(Bar->FrameE, &QSpinBox::valueChanged, this, [this](int F) { GoTo(F); });
  connect(Bar->FirstE, &QSpinBox::valueChanged, this, [this](int F) {
    SetRange({F, std::max<int64_t>(F, Bar->Range().Last)});
  });
  connect(Bar->LastE, &QSpinBox::valueChanged, this, [this](int F) {
    SetRange({std::min<int64_t>(F, Bar->Range().First), F});
  });
  connect(RouteBtn, &QPushButton::clicked, this, [this] { RouteBtnClick(); });
  connect(ObjectList, &QListWidget::itemSelectionChanged, this, [this] { ObjectListChange(); });
  connect(ObjectList, &QListWidget::itemDoubleClicked, this, [this] { RouteBtnClick(); });
  connect(Undo_, &QUndoStack::cleanChanged, this,
          [this](bool Clean) { setWindowModified(!Clean); });
  ObjectList->installEventFilter(this);
  // Enter in a number field ends typing there: the keys are the window's again.
  for (QAbstractSpinBox* E :
       std::initializer_list<QAbstractSpinBox*>{SpeedE, Bar->FrameE, Bar->FirstE, Bar->LastE}) {
    E->installEventFilter(this);
    connect(E, &QAbstractSpinBox::editingFinished, this, [this, E] {
      if (E->hasFocus()) ObjectList->setFocus();
    });
  }

  // Every control whole: the window does not shrink below what its layout needs.
  setMinimumSize(minimumSizeHint());

  Clock_.start();
  SetDocument(std::move(Doc));
  SetPlaying(PlayOnOpen());
  ObjectList->setFocus();
}

TViewerWindow::~TViewerWindow() {
  // The widget may paint while the window goes; it must not reach the scene after it.
  SceneView->SetScene(nullptr, nullptr);
  // Commands hold copies of movers; they go before the scene's classes might.
  Undo_->clear();
}

void TViewerWindow::SetDocument(TDocument Doc) {
  SceneView->SetScene(nullptr, nullptr);
  Undo_->clear();
  Doc_ = std::move(Doc);
  SceneView->SetScene(Doc_.View.Objects, Doc_.View.Camera);
  Timeline_.Reset(Doc_);
  Pending_ = 0;
  // The ruler spans the longest loop of the scene's paths, and the whole of it plays.
  std::vector<const TStoredObj*> Movers;
  const std::vector<TSlotState> Start = Timeline_.Start();
  for (const TSlotState& S : Start) Movers.push_back(S.Mover.get());
  Bar->Restart(SceneFrames(Movers));
  PrepareTimer_->start();
  FillObjectList();
  setWindowModified(false);
  ShowTitle();
  ShowHint();
  ShowTime();
}

namespace {
const QString kPlayOnOpenKey = QStringLiteral("viewer/playOnOpen");
}  // namespace

bool TViewerWindow::PlayOnOpen() { return QSettings().value(kPlayOnOpenKey, false).toBool(); }

void TViewerWindow::SetPlayOnOpen(bool On) { QSettings().setValue(kPlayOnOpenKey, On); }

void TViewerWindow::ShowHint() {
  statusBar()->showMessage(
      QStringLiteral("Пробел — пуск, «,» «.» — кадр, колесо — масштаб, F1 — клавиши"));
}

bool TViewerWindow::OpenFile(const QString& Path) {
  const std::string Name = FileName(Path);
  // The plug-in's own reports (a path's list cut short) come back among the file's problems,
  // so the one box below tells of the file whole.
  TSceneFile File;
  std::string Unreadable;
  try {
    File = LoadScene(Name, DamageRule::ReadAsFarAsItGoes);
  } catch (const std::exception& E) {
    Unreadable = E.what();
  }
  QString What, Detail, List;
  TDocument Doc;
  if (!Unreadable.empty()) {
    What = QStringLiteral("Файл «%1» не удаётся прочитать.");
    Detail = QString::fromStdString(Unreadable);
  } else if (File.Damaged()) {
    What = QStringLiteral(
        "Файл «%1» повреждён: сцена в нём прочитана не вся. Открыта прежняя "
        "сцена; «kestrel-host dump» покажет, что в файле есть.");
    // Each problem once, by the object and field it was met at.
    std::vector<std::string> Named;
    try {
      Named = NamedProblems(Plugin_, Name);
    } catch (const std::exception& E) {
      Named = {E.what()};
    }
    for (std::size_t I = 0; I < Named.size(); ++I) {
      const QString Line = QString::fromStdString(Named[I]);
      Detail += Line + QLatin1Char('\n');
      if (I < kProblemsShown) List += QStringLiteral("• ") + Line + QLatin1Char('\n');
    }
    if (Named.size() > kProblemsShown)
      List += QStringLiteral("… и ещё %1 (подробности ниже)")
                  .arg(QString::fromStdString(
                      CountedRu(static_cast<int64_t>(Named.size() - kProblemsShown), "ошибка",
                                "ошибки", "ошибок")));
  } else {
    try {
      Doc.View = SceneOf(File);
      Doc.Root = std::move(File.Root);  // the objects stay where they are: View still holds
      Doc.Path = Name;
    } catch (const std::exception& E) {
      What = QStringLiteral("В файле «%1» нет сцены.");
      Detail = QString::fromStdString(E.what());
    }
  }
  if (!What.isEmpty()) {
    ShowProblem(this, What.arg(Path), Detail, List.trimmed());
    return false;
  }
  SetDocument(std::move(Doc));
  return true;
}

bool TViewerWindow::SaveFile(const QString& Path) {
  // Selection is the window's, not the scene's: the file gets the objects without it.
  TSceneObj* Selected = ObjectAt(Doc_, SelectedSlot());
  if (Selected) Selected->SetFlag(FlagSelected, false);
  const std::string Name = FileName(Path);
  bool Ok = false;
  try {
    SaveScene(Name, Doc_.Root.get());
    Ok = true;
  } catch (const std::exception& E) {
    ShowProblem(this, QStringLiteral("Не удаётся сохранить сцену в «%1».").arg(Path),
                QString::fromStdString(E.what()));
  }
  if (Selected) Selected->SetFlag(FlagSelected, true);
  if (!Ok) return false;
  Doc_.Path = Name;
  Undo_->setClean();
  setWindowModified(false);
  ShowTitle();
  statusBar()->showMessage(QStringLiteral("Сохранено: %1").arg(Path));
  return true;
}

bool TViewerWindow::MayDiscard() {
  if (!isWindowModified()) return true;
  QMessageBox Question(QMessageBox::Question, QStringLiteral("Kestrel"),
                       QStringLiteral("Сцена «%1» изменена. Сохранить изменения?")
                           .arg(Doc_.Path.empty() ? QStringLiteral("Демо-сцена")
                                                  : QFileInfo(ShownName(Doc_.Path)).fileName()),
                       QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  Question.setObjectName(QStringLiteral("SaveQuestion"));
  Question.setTextFormat(Qt::PlainText);
  Question.button(QMessageBox::Save)->setText(QStringLiteral("Сохранить"));
  Question.button(QMessageBox::Discard)->setText(QStringLiteral("Не сохранять"));
  Question.button(QMessageBox::Cancel)->setText(QStringLiteral("Отмена"));
  Question.setDefaultButton(QMessageBox::Save);
  Question.setEscapeButton(QMessageBox::Cancel);
  switch (Question.exec()) {
    case QMessageBox::Save:
      return SaveItemClick();
    case QMessageBox::Discard:
      return true;
    default:
      return false;
  }
}

bool TViewerWindow::Playing() const { return PlayTimer_->isActive(); }

void TViewerWindow::SetPlaying(bool On, int Direction) {
  Direction_ = Direction < 0 ? -1 : 1;
  if (On && !PlayTimer_->isActive()) {
    LastTick_ = Clock_.nsecsElapsed();  // paused time does not count
    Pending_ = 0;
    PlayTimer_->start();
  } else if (!On) {
    PlayTimer_->stop();
  }
  PlayBtn->setText(On && Direction_ > 0 ? QStringLiteral("Пауза") : QStringLiteral("Пуск"));
  Bar->ReverseBtn->setText(On && Direction_ < 0 ? QStringLiteral("❚❚") : QStringLiteral("◀"));
}

void TViewerWindow::SelectSlot(int32_t Slot) {
  for (int I = 0; I < ObjectList->count(); ++I) {
    if (ObjectList->item(I)->data(Qt::UserRole).toInt() == Slot) {
      ObjectList->setCurrentRow(I);
      return;
    }
  }
  ObjectList->clearSelection();
}

int32_t TViewerWindow::SelectedSlot() const {
  const QList<QListWidgetItem*> Items = ObjectList->selectedItems();
  return Items.isEmpty() ? -1 : Items.front()->data(Qt::UserRole).toInt();
}

bool TViewerWindow::AtStart() const {
  const int32_t Count = Doc_.View.Objects ? Doc_.View.Objects->Count : 0;
  for (int32_t I = 0; I < Count; ++I)
    if (const TSceneObj* Obj = ObjectAt(Doc_, I); Obj && !AtFirstPoint(Obj->Mover.get()))
      return false;
  return true;
}

void TViewerWindow::PlayBtnClick() { SetPlaying(!(Playing() && Direction_ > 0), 1); }

void TViewerWindow::ReverseBtnClick() { SetPlaying(!(Playing() && Direction_ < 0), -1); }

void TViewerWindow::RouteBtnClick() {
  const int32_t Slot = SelectedSlot();
  TSceneObj* Obj = ObjectAt(Doc_, Slot);
  if (!Obj) return;
  // The scene holds still while its path is edited; playback goes on with the new path.
  const bool WasPlaying = Playing();
  const int WasGoing = Direction_;
  SetPlaying(false);
  bool Changed = false;
  // The dialog's list is watched while it is open, for the point to ring in the view. The
  // scene is not stepped ahead meanwhile: the dialog holds the object's mover slot.
  PrepareTimer_->stop();
  qApp->installEventFilter(this);
  try {
    Changed = EditRoute(Plugin_, *Obj);
  } catch (const std::exception& E) {
    ShowProblem(this,
                QStringLiteral("Диалог маршрута не принимает движение объекта «%1»: оно задано "
                               "не путём этого модуля.")
                    .arg(FromCp1251(Obj->Name)),
                QString::fromStdString(E.what()));
  }
  qApp->removeEventFilter(this);
  RouteForm_.clear();
  SceneView->SetHighlight(-1);
  PrepareTimer_->start();
  ShowKeys();
  if (Changed) {
    CommitPath(Slot, std::move(Obj->Mover),
               QStringLiteral("маршрут «%1»").arg(FromCp1251(Obj->Name)));
  }
  ShowRoute();
  SetPlaying(WasPlaying, WasGoing);
}

void TViewerWindow::RewindBtnClick() {
  SetPlaying(false);
  // Every path that is not at its first point at the start gets a new one there, as the route
  // dialog's "Ввод" makes it; when all are, this is only a way back to frame 0.
  std::vector<TSlotState> Before = Timeline_.Start(), After;
  try {
    for (const TSlotState& S : Before) {
      if (AtFirstPoint(S.Mover.get())) continue;
      TSceneObj* Obj = ObjectAt(Doc_, S.Slot);
      if (!Obj) continue;
      Restore(S, *Obj);
      Obj->Mover = MakePath({PathPoints(S.Mover.get())});
      if (auto* Mover = dynamic_cast<TMover*>(Obj->Mover.get()))
        StepRound({{S.Slot, Obj, Mover}}, 0);
      After.push_back(Capture(*Obj, S.Slot));
    }
  } catch (const std::exception& E) {
    ShowProblem(this, QStringLiteral("Не удаётся вернуть пути в начало."),
                QString::fromStdString(E.what()));
    After.clear();
  }
  if (After.empty()) {
    ApplyStart({}, 0);
    return;
  }
  const int64_t Frame = Timeline_.Frame();
  Undo_->push(new TStartCommand(QStringLiteral("все пути в начало"), std::move(Before), Frame,
                                std::move(After), 0,
                                [this](const auto& States, int64_t F) { ApplyStart(States, F); }));
}

void TViewerWindow::ForwardBtnClick() {
  SetPlaying(false);
  Timeline_.Forward();
  ShowTime();
}

void TViewerWindow::BackBtnClick() {
  SetPlaying(false);
  Timeline_.Seek(Timeline_.Frame() - 1);
  ShowTime();
}

void TViewerWindow::GoTo(int64_t Frame) {
  Timeline_.Seek(Frame);
  Pending_ = 0;
  ShowTime();
}

void TViewerWindow::SetRange(TPlayRange Range) {
  Range.First = std::clamp<int64_t>(Range.First, 0, kMostFrames);
  Range.Last = std::clamp<int64_t>(Range.Last, Range.First, kMostFrames);
  Bar->ShowRange(Range);
  PrepareTimer_->start();  // the ruler may reach further now
  ShowKeys();
}

void TViewerWindow::ShowKeys() {
  const std::vector<TSlotState> Start = Timeline_.StartOf({SelectedSlot()});
  if (Start.empty() || RouteForm_) {
    Bar->ShowKeys({});
    SceneView->SetSpacing({});
    return;
  }
  const TSlotState& S = Start.front();
  TPathFrames Frames = PathFrames(S.Mover.get(), S.Pose.Position, Bar->Ruler->Length(),
                                  std::min<int64_t>(LoopFrames(S.Mover.get()), kMostSpacingTicks));
  Bar->ShowKeys(std::move(Frames.Keys));
  SceneView->SetSpacing(std::move(Frames.Places));
}

void TViewerWindow::ObjectListChange() {
  const int32_t Selected = SelectedSlot();
  const int32_t Count = Doc_.View.Objects ? Doc_.View.Objects->Count : 0;
  for (int32_t I = 0; I < Count; ++I)
    if (TSceneObj* Obj = ObjectAt(Doc_, I)) Obj->SetFlag(FlagSelected, I == Selected);
  RouteBtn->setEnabled(Selected >= 0);
  RouteItem->setEnabled(Selected >= 0);
  FrameSelectedItem->setEnabled(Selected >= 0);
  ShowRoute();
  ShowKeys();
}

void TViewerWindow::OpenItemClick() {
  if (!MayDiscard()) return;
  const QString Start =
      Doc_.Path.empty() ? QString() : QFileInfo(ShownName(Doc_.Path)).absolutePath();
  const QString Path =
      QFileDialog::getOpenFileName(this, QStringLiteral("Открыть сцену"), Start, kSceneFilter);
  if (!Path.isEmpty()) OpenFile(Path);
}

std::optional<TViewerWindow::TSaveWhat> TViewerWindow::AskWhatToSave() {
  const bool AtZero = Timeline_.Frame() == 0;
  if (AtZero && AtStart()) return TSaveWhat::Shown;
  const QString Shown = TimeText(Timeline_.Frame(), Timeline_.Time());
  QMessageBox Question(
      QMessageBox::Question, QStringLiteral("Kestrel"),
      AtZero ? QStringLiteral("Сцена показана на %1, её начале, но пути в ней не у первых точек. "
                              "«Как есть» сохранит её такой; «В начало» вернёт все пути к первой "
                              "точке и сохранит сцену с начала.")
                   .arg(Shown)
             : QStringLiteral("Сцена показана на %1. «Начало» сохранит её такой, какой она была "
                              "на кадре 0; «Как есть» сохранит каждый объект и путь там, где он "
                              "сейчас, и файл будет начинаться с этого места.")
                   .arg(Shown),
      QMessageBox::NoButton, this);
  Question.setObjectName(QStringLiteral("StartQuestion"));
  Question.setTextFormat(Qt::PlainText);
  // The default (Enter) is always what frame 0 holds, so Enter never moves the file's start.
  QPushButton* FrameZero = nullptr;
  if (!AtZero) {
    FrameZero = Question.addButton(QStringLiteral("Начало"), QMessageBox::AcceptRole);
    FrameZero->setObjectName(QStringLiteral("FrameZeroBtn"));
  }
  QPushButton* Start = Question.addButton(QStringLiteral("В начало"), QMessageBox::AcceptRole);
  Start->setObjectName(QStringLiteral("StartBtn"));
  QPushButton* AsIs = Question.addButton(QStringLiteral("Как есть"), QMessageBox::AcceptRole);
  AsIs->setObjectName(QStringLiteral("AsIsBtn"));
  QPushButton* Cancel = Question.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
  Question.setDefaultButton(AtZero ? AsIs : FrameZero);
  Question.setEscapeButton(Cancel);
  Question.exec();
  if (Question.clickedButton() == Start) {
    RewindBtnClick();
    return TSaveWhat::Shown;
  }
  if (FrameZero && Question.clickedButton() == FrameZero) return TSaveWhat::FrameZero;
  if (Question.clickedButton() == AsIs) return TSaveWhat::Shown;
  return std::nullopt;
}

bool TViewerWindow::Save(const QString& Path, TSaveWhat What) {
  if (What == TSaveWhat::Shown) return SaveFile(Path);
  const int64_t Shown = Timeline_.Frame();
  Timeline_.Seek(0);
  const bool Ok = SaveFile(Path);
  Timeline_.Seek(Shown);
  ShowTime();
  return Ok;
}

bool TViewerWindow::SaveItemClick() {
  if (Doc_.Path.empty()) return SaveAsItemClick();
  const std::optional<TSaveWhat> What = AskWhatToSave();
  if (!What) return false;
  return Save(ShownName(Doc_.Path), *What);
}

bool TViewerWindow::SaveAsItemClick() {
  const std::optional<TSaveWhat> What = AskWhatToSave();
  if (!What) return false;
  const QString Start = Doc_.Path.empty() ? QStringLiteral("scene.k3d") : ShownName(Doc_.Path);
  // The dialog checks the name typed; the name written may have ".k3d" added, so that is the
  // one asked about.
  QString Path =
      QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить сцену как"), Start, kSceneFilter,
                                   nullptr, QFileDialog::DontConfirmOverwrite);
  if (Path.isEmpty()) return false;
  if (QFileInfo(Path).suffix().isEmpty()) Path += QStringLiteral(".k3d");
  if (QFileInfo::exists(Path)) {
    QMessageBox Question(QMessageBox::Warning, QStringLiteral("Kestrel"),
                         QStringLiteral("Файл «%1» уже есть. Заменить его?").arg(Path),
                         QMessageBox::Yes | QMessageBox::Cancel, this);
    Question.setObjectName(QStringLiteral("ReplaceQuestion"));
    Question.setTextFormat(Qt::PlainText);
    Question.button(QMessageBox::Yes)->setText(QStringLiteral("Заменить"));
    Question.button(QMessageBox::Cancel)->setText(QStringLiteral("Отмена"));
    Question.setDefaultButton(QMessageBox::Cancel);
    Question.setEscapeButton(QMessageBox::Cancel);
    if (Question.exec() != QMessageBox::Yes) return false;
  }
  return Save(Path, *What);
}

void TViewerWindow::FitAllItemClick() {
  std::vector<TVector3D> Points;
  const int32_t Count = Doc_.View.Objects ? Doc_.View.Objects->Count : 0;
  for (int32_t I = 0; I < Count; ++I)
    if (const TSceneObj* Obj = ObjectAt(Doc_, I)) AddPlaces(*Obj, Points);
  TVector3D Centre;
  float Radius = 0;
  if (Bounds(Points, Centre, Radius)) SceneView->Frame(Centre, Radius);
}

void TViewerWindow::FrameSelectedItemClick() {
  const TSceneObj* Obj = ObjectAt(Doc_, SelectedSlot());
  if (!Obj) return;
  std::vector<TVector3D> Points;
  AddPlaces(*Obj, Points);
  TVector3D Centre;
  float Radius = 0;
  if (Bounds(Points, Centre, Radius)) SceneView->Frame(Centre, Radius);
}

void TViewerWindow::AboutItemClick() {
  QMessageBox Box(
      QMessageBox::Information, QStringLiteral("О программе"),
      QStringLiteral("Kestrel %1 — просмотр и правка сцен (kestrel-host view).\n"
                     "Модуль путей: %2 (%3).\n\nКлавиши\n%4")
          .arg(QStringLiteral(KESTREL_VERSION_STRING), QString::fromStdString(Plugin_.DisplayName),
               QString::fromStdString(Plugin_.Path), QString::fromUtf8(kKeys)),
      QMessageBox::Ok, this);
  Box.setObjectName(QStringLiteral("AboutBox"));
  Box.setTextFormat(Qt::PlainText);
  Box.exec();
}

void TViewerWindow::PrepareTimerTimer() {
  // Playing takes its own checkpoints; a drag or the route dialog is not to be slowed.
  if (Playing() || SceneView->Dragging() || RouteForm_) return;
  if (!Timeline_.PrepareAhead(Bar->Ruler->Length(), TTimeline::kCheckpointEvery))
    PrepareTimer_->stop();
}

void TViewerWindow::PlayTimerTimer() {
  const int64_t Now = Clock_.nsecsElapsed();
  const double Real = std::min(static_cast<double>(Now - LastTick_) / 1e9, kMaxTickSeconds);
  LastTick_ = Now;
  // Whole frames only, so that playing reaches the frames that stepping and scrubbing do.
  Pending_ += Real * SpeedE->value();
  const auto Frames = static_cast<int64_t>(std::floor(Pending_ / TTimeline::kFrameStep));
  if (Frames <= 0) return;
  Pending_ -= static_cast<double>(Frames) * TTimeline::kFrameStep;
  for (int64_t I = 0; I < Frames; ++I) {
    const int64_t From = Timeline_.Frame();
    const int64_t To = PlayedFrame(From, Direction_, Bar->Range(), Bar->Looping());
    if (To == From) {  // the end of the range, not looping
      SetPlaying(false);
      break;
    }
    if (To == From + 1)
      Timeline_.Forward();
    else
      Timeline_.Seek(To);
  }
  ShowTime();
}

void TViewerWindow::PointDragged(int Point, TVector3D To) {
  const int32_t Slot = SelectedSlot();
  TSceneObj* Obj = ObjectAt(Doc_, Slot);
  if (!Obj) return;
  std::vector<TMarker> Points = PathPoints(Obj->Mover.get());
  if (Point < 0 || Point >= static_cast<int>(Points.size())) return;
  Points[static_cast<std::size_t>(Point)].Position = To;
  try {
    const TMarker& M = Points[static_cast<std::size_t>(Point)];
    const QString Label = PointLabel(M, static_cast<std::size_t>(Point));
    CommitPath(
        Slot, MakePath({Points}),
        QStringLiteral("перемещение точки %1 объекта «%2»")
            .arg(M.NameLength ? QStringLiteral("«%1»").arg(Label) : Label, FromCp1251(Obj->Name)));
  } catch (const std::exception& E) {
    ShowProblem(this,
                QStringLiteral("Не удаётся передвинуть точку маршрута объекта «%1».")
                    .arg(FromCp1251(Obj->Name)),
                QString::fromStdString(E.what()));
  }
  ShowRoute();
}

void TViewerWindow::CommitPath(int32_t Slot, std::unique_ptr<TStoredObj> Mover,
                               const QString& Text) {
  TSceneObj* Obj = ObjectAt(Doc_, Slot);
  if (!Obj) return;
  std::vector<TSlotState> Before = Timeline_.StartOf({Slot});
  if (Before.empty()) {
    // No mover at the start: the object stood as it stands now, and undoing takes the path off.
    Before.push_back(Capture(*Obj, Slot));
    Before.back().Mover.reset();
  }
  // The object at the start of the new path: where the start had it, then placed by a step of
  // nothing, as the dialog's new path is shown at once.
  Restore(Before.front(), *Obj);
  Obj->Mover = std::move(Mover);
  if (auto* M = dynamic_cast<TMover*>(Obj->Mover.get())) StepRound({{Slot, Obj, M}}, 0);
  std::vector<TSlotState> After;
  After.push_back(Capture(*Obj, Slot));
  if (SavedBytes(Before.front().Mover.get()) == SavedBytes(After.front().Mover.get())) {
    // The same path: the object goes back to where it was.
    ApplyStart({}, TStartCommand::kKeepFrame);
    return;
  }
  // Undone or redone, the path changes at the frame shown then: the timeline stays put.
  Undo_->push(new TStartCommand(Text, std::move(Before), TStartCommand::kKeepFrame,
                                std::move(After), TStartCommand::kKeepFrame,
                                [this](const auto& States, int64_t F) { ApplyStart(States, F); }));
}

void TViewerWindow::ApplyStart(const std::vector<TSlotState>& States, int64_t Frame) {
  Timeline_.SetStart(States, Frame == TStartCommand::kKeepFrame ? Timeline_.Frame() : Frame);
  Pending_ = 0;
  PrepareTimer_->start();  // a new start dropped the checkpoints
  ShowRoute();
  ShowKeys();
  ShowTime();
}

void TViewerWindow::closeEvent(QCloseEvent* Event) {
  if (MayDiscard()) {
    SetPlaying(false);
    Event->accept();
  } else {
    Event->ignore();
  }
}

bool TViewerWindow::eventFilter(QObject* Watched, QEvent* Event) {
  // A number field takes digits, signs, the point and editing keys; Space types nothing in it,
  // so it stays the window's play key there.
  if (Event->type() == QEvent::ShortcutOverride && qobject_cast<QAbstractSpinBox*>(Watched) &&
      static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Space) {
    Event->ignore();
    return true;
  }
  if (Watched == ObjectList && Event->type() == QEvent::KeyPress) {
    const int Key = static_cast<QKeyEvent*>(Event)->key();
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
      RouteBtnClick();
      return true;
    }
  }
  // The route dialog coming up: the point chosen in its list is the one ringed in the view.
  if (Event->type() == QEvent::Show && !RouteForm_ && Watched->isWidgetType() &&
      Watched->objectName() == QLatin1String("OpsForm")) {
    RouteForm_ = static_cast<QWidget*>(Watched);
    if (auto* List = RouteForm_->findChild<QListWidget*>(QStringLiteral("MarkerList"))) {
      connect(List, &QListWidget::currentRowChanged, this, [this, List](int) {
        SceneView->SetHighlight(List->selectedItems().isEmpty() ? -1 : List->currentRow());
      });
      connect(List, &QListWidget::itemSelectionChanged, this, [this, List] {
        SceneView->SetHighlight(List->selectedItems().isEmpty() ? -1 : List->currentRow());
      });
      SceneView->SetHighlight(List->selectedItems().isEmpty() ? -1 : List->currentRow());
    }
    ShowDialogRoute();
  }
  // The dialog's working list changed: the view shows the route as it would be confirmed.
  if (Event->type() == QEvent::DynamicPropertyChange && Watched == RouteForm_.data() &&
      static_cast<QDynamicPropertyChangeEvent*>(Event)->propertyName() == kWorkMarkersProperty)
    ShowDialogRoute();
  return QMainWindow::eventFilter(Watched, Event);
}

void TViewerWindow::FillObjectList() {
  {
    const QSignalBlocker Quiet(ObjectList);
    ObjectList->clear();
    const int32_t Count = Doc_.View.Objects ? Doc_.View.Objects->Count : 0;
    for (int32_t I = 0; I < Count; ++I) {
      const TSceneObj* Obj = ObjectAt(Doc_, I);
      if (!Obj) continue;
      const QString Name =
          Obj->Name.empty() ? QStringLiteral("(без имени, слот %1)").arg(I) : FromCp1251(Obj->Name);
      auto* Item = new QListWidgetItem(Name, ObjectList);
      Item->setData(Qt::UserRole, I);
      Item->setToolTip(QString::fromLatin1(Obj->ClassName()));
    }
  }
  ObjectListChange();
}

void TViewerWindow::ShowRoute() {
  const TSceneObj* Obj = ObjectAt(Doc_, SelectedSlot());
  if (!Obj) {
    ShowRouteOf({}, std::nullopt);
    return;
  }
  const std::optional<TPathView> Path = ReadPath(Obj->Mover.get());
  const std::size_t Points = Path ? Path->Points.size() : 0;
  ShowRouteOf(Path ? Path->Points : std::vector<TMarker>(), Path);
  statusBar()->showMessage(
      QStringLiteral("«%1»: контрольных точек — %2").arg(FromCp1251(Obj->Name)).arg(Points));
}

void TViewerWindow::ShowRouteOf(const std::vector<TMarker>& Points,
                                const std::optional<TPathView>& State) {
  TRouteView Route;
  for (std::size_t I = 0; I < Points.size(); ++I) {
    Route.Points.push_back(Points[I].Position);
    Route.Labels.push_back(PointLabel(Points[I], I));
  }
  if (State) {
    Route.Current = State->Current;
    Route.Next = State->Next;
  }
  const int Highlight = SceneView->Highlight();
  SceneView->SetRoute(std::move(Route));
  SceneView->SetHighlight(Highlight);
}

void TViewerWindow::ShowDialogRoute() {
  if (!RouteForm_) return;
  const QByteArray Items = RouteForm_->property(kWorkMarkersProperty).toByteArray();
  std::vector<TMarker> Points(static_cast<std::size_t>(Items.size()) / sizeof(TMarker));
  if (!Points.empty()) std::memcpy(Points.data(), Items.data(), Points.size() * sizeof(TMarker));
  ShowRouteOf(Points, std::nullopt);
  SceneView->SetSpacing({});
}

void TViewerWindow::ShowTitle() {
  QString Name = QFileInfo(ShownName(Doc_.Path)).fileName();
  if (Doc_.Path.empty())
    Name = Doc_.View.Objects ? QStringLiteral("Демо-сцена") : QStringLiteral("Без сцены");
  setWindowTitle(Name + QStringLiteral("[*] — Kestrel"));
}

void TViewerWindow::ShowTime() {
  Bar->ShowFrame(Timeline_.Frame(), Timeline_.Time());
  // The segment in progress moves on as the scene plays; the points stay (a drag goes on).
  if (const TSceneObj* Obj = ObjectAt(Doc_, SelectedSlot())) {
    if (const std::optional<TPathView> S = ReadPath(Obj->Mover.get()))
      SceneView->SetTravel(S->Current, S->Next);
  }
  if (Timeline_.Frame() != 0) {
    SaveLabel->setText(QStringLiteral("Сохранится: кадр 0 (или %1)")
                           .arg(TimeText(Timeline_.Frame(), Timeline_.Time())));
  } else {
    SaveLabel->setText(AtStart() ? QStringLiteral("Сохранится: начало путей")
                                 : QStringLiteral("Сохранится: кадр 0"));
  }
  SceneView->update();
}

}  // namespace kestrel
