// SPDX-License-Identifier: Apache-2.0
// The route parameters dialog and MoverDialog.
#include "FrmPathForm.h"

#include <QByteArray>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "GuiApp.h"
#include "Kestrel.h"

namespace {
constexpr int32_t kMarkerSize = sizeof(TMarker);
}  // namespace

// ============================================================================================
// The route parameters dialog and MoverDialog
// ============================================================================================

TOpsForm* OpsForm = nullptr;

namespace kestrel {

std::string MarkerLabel(const TMarker& M, int32_t Index) {
  if (M.NameLength > 0)
    return std::string(M.Name, std::min<std::size_t>(M.NameLength, TMarker::kMaxNameLength));
  return msg::UnnamedPoint.Str() + std::to_string(int64_t{Index} + 1);
}

const char* InvalidTypecast::what() const noexcept { return "Invalid class typecast"; }

}  // namespace kestrel

namespace {

// List entries are 13 pixels high, whatever the font asks for.
class FixedRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    return {QStyledItemDelegate::sizeHint(Option, Index).width(), 13};
  }
};

QString ToQt(const std::string& Cp1251) {
  return QString::fromStdString(kestrel::Cp1251ToUtf8(Cp1251));
}

std::unique_ptr<TArray> TwoDefaultPoints() {
  auto List = std::make_unique<TArray>(kMarkerSize);
  List->Add(&DefaultMarker);
  List->Add(&DefaultMarker);
  return List;
}

// A plain TArray holding the items of Markers (100 bytes each), copied one by one.
std::unique_ptr<TArray> CopyItems(const TArray& Markers) {
  auto Copy = std::make_unique<TArray>(kMarkerSize);
  Copy->SetCapacity(Markers.Count);
  TMarker M;
  for (int32_t i = 0; i < Markers.Count; ++i) {
    Markers.GetItem(i, &M);
    Copy->Add(&M);
  }
  return Copy;
}

// The dialog's working copy of a path's list, deep, so nothing done in the dialog reaches the
// path. Null when the copy cannot be made (CloneObject has reported why).
std::unique_ptr<TArray> WorkingCopy(const TArray* Markers) {
  // Every element is read into a 100-byte TMarker, so a list of other items cannot be edited;
  // the path carries no usable points and starts over like an empty slot.
  if (!Markers || Markers->ItemSize != kMarkerSize) return TwoDefaultPoints();
  // A derived class would be stored under its own name, which a path's list must not carry.
  if (std::string_view(Markers->ClassName()) != "TArray") return CopyItems(*Markers);
  std::unique_ptr<TArray> Copy = kestrel::TakeAs<TArray>(CloneObject(Markers));
  if (!Copy) return nullptr;
  // Only a registry whose "TArray" makes other arrays would change the item size.
  if (Copy->ItemSize != kMarkerSize) return CopyItems(*Markers);
  return Copy;
}

// Forms are released the way the toolkit defers destruction: when the event loop next runs.
struct DeleteLater {
  void operator()(QObject* O) const { O->deleteLater(); }
};
template <class Form>
using FormPtr = std::unique_ptr<Form, DeleteLater>;

// Sets the module-level form references for one call and clears them when it ends.
class FormRefs {
 public:
  FormRefs(TOpsForm* Ops, TMarkerForm* Marker) {
    OpsForm = Ops;
    MarkerForm = Marker;
  }
  ~FormRefs() {
    MarkerForm = nullptr;
    OpsForm = nullptr;
  }
  FormRefs(const FormRefs&) = delete;
  FormRefs& operator=(const FormRefs&) = delete;
};

}  // namespace

TOpsForm::TOpsForm(QWidget* Parent) : QDialog(Parent, kestrel::DialogFlags()) {
  setObjectName(QStringLiteral("OpsForm"));
  setWindowTitle(QStringLiteral("Параметры маршрута"));
  setFont(kestrel::DialogFont());
  setFixedSize(280, 161);

  Label1 = kestrel::MakeLabel(this, "Label1", 8, 8, 99, 13, "Контрольные точки");

  MarkerList = new QListWidget(this);
  MarkerList->setObjectName(QStringLiteral("MarkerList"));
  MarkerList->setGeometry(8, 24, 193, 89);
  MarkerList->setSelectionMode(QAbstractItemView::SingleSelection);
  MarkerList->setSortingEnabled(false);
  // Entries are labels, nothing more: no editing in place, no dragging.
  MarkerList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  MarkerList->setDragDropMode(QAbstractItemView::NoDragDrop);
  MarkerList->setUniformItemSizes(true);
  MarkerList->setItemDelegate(new FixedRowDelegate(MarkerList));

  using kestrel::MakeButton;
  OpsBtn = MakeButton(this, "OpsBtn", 208, 24, "Свойства");
  AddBtn = MakeButton(this, "AddBtn", 208, 56, "Добавить");
  DelBtn = MakeButton(this, "DelBtn", 208, 88, "Удалить");

  Bevel1 = kestrel::MakeRule(this, 8, 120, 265);

  OkBtn = MakeButton(this, "OkBtn", 136, 128, "Ввод");
  CancelBtn = MakeButton(this, "CancelBtn", 208, 128, "Отмена");

  QWidget* Order[] = {MarkerList, OpsBtn, AddBtn, DelBtn, OkBtn, CancelBtn};
  for (std::size_t i = 1; i < std::size(Order); ++i) setTabOrder(Order[i - 1], Order[i]);
  MarkerList->setFocus();

  OkBtn->setDefault(true);
  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(OpsBtn, &QPushButton::clicked, this, [this] { OpsBtnClick(OpsBtn); });
  connect(AddBtn, &QPushButton::clicked, this, [this] { AddBtnClick(AddBtn); });
  connect(DelBtn, &QPushButton::clicked, this, [this] { DelBtnClick(DelBtn); });
}

TOpsForm::~TOpsForm() = default;

int32_t TOpsForm::Selected() const {
  // The selection, not the current item: a list that gets the focus makes its first entry
  // current without selecting it.
  const QList<QListWidgetItem*> Items = MarkerList->selectedItems();
  return Items.isEmpty() ? -1 : MarkerList->row(Items.front());
}

void TOpsForm::OpsBtnClick(QObject*) {
  const int32_t S = Selected();
  if (S < 0 || !MarkerForm) return;
  TMarker M;
  WorkMarkers->GetItem(S, &M);
  if (!EditMarker(*MarkerForm, M)) return;
  WorkMarkers->SetItem(S, &M);
  PublishWorkMarkers();
  MarkerList->item(S)->setText(ToQt(kestrel::MarkerLabel(M, S)));
}

namespace {

float Halfway(float A, float B) { return 0.5f * A + 0.5f * B; }
TVector3D Halfway(TVector3D A, TVector3D B) {
  return {Halfway(A.X, B.X), Halfway(A.Y, B.Y), Halfway(A.Z, B.Z)};
}

}  // namespace

void TOpsForm::AddBtnClick(QObject*) {
  const int32_t S = Selected();
  int32_t Added = WorkMarkers->Count;
  if (S < 0) {
    WorkMarkers->Add(&DefaultMarker);
  } else {
    auto List = std::make_unique<TArray>(kMarkerSize);
    List->SetCapacity(WorkMarkers->Count + 1);
    TMarker From, To, M;
    WorkMarkers->GetItem(S, &From);
    WorkMarkers->GetItem((S + 1) % WorkMarkers->Count, &To);
    // The new point halves the segment from S, in place and in time: S and the new point take
    // half of S's time each, so the object moves exactly as before until the user edits.
    From.Time = 0.5f * From.Time;
    for (int32_t i = 0; i < S; ++i) {
      WorkMarkers->GetItem(i, &M);
      List->Add(&M);
    }
    List->Add(&From);
    // The copy keeps the old name's characters; only its length says it has none.
    M = From;
    M.NameLength = 0;
    M.Position = Halfway(From.Position, To.Position);
    M.Center = Halfway(From.Center, To.Center);
    M.Scale = Halfway(From.Scale, To.Scale);
    M.Rotation = Halfway(From.Rotation, To.Rotation);
    List->Add(&M);
    for (int32_t i = S + 1; i < WorkMarkers->Count; ++i) {
      WorkMarkers->GetItem(i, &M);
      List->Add(&M);
    }
    WorkMarkers = std::move(List);
    Added = S + 1;
  }
  FillMarkerList();
  MarkerList->setCurrentRow(Added);
}

void TOpsForm::DelBtnClick(QObject*) {
  // At least 2 points always remain: a path needs somewhere to go.
  if (WorkMarkers->Count <= 2) return;
  const int32_t S = Selected();
  if (S < 0) return;
  WorkMarkers->Delete(S);
  FillMarkerList();
  // The point that took its place, or the new last one.
  MarkerList->setCurrentRow(std::min(S, WorkMarkers->Count - 1));
}

void TOpsForm::FillMarkerList() {
  PublishWorkMarkers();
  MarkerList->clear();
  TMarker M;
  for (int32_t i = 0; i < WorkMarkers->Count; ++i) {
    WorkMarkers->GetItem(i, &M);
    MarkerList->addItem(ToQt(kestrel::MarkerLabel(M, i)));
  }
}

void TOpsForm::PublishWorkMarkers() {
  QByteArray Items(static_cast<qsizetype>(WorkMarkers->Count) * kMarkerSize, Qt::Uninitialized);
  for (int32_t i = 0; i < WorkMarkers->Count; ++i)
    WorkMarkers->GetItem(i, Items.data() + static_cast<qsizetype>(i) * kMarkerSize);
  setProperty(kWorkMarkersProperty, Items);
}

void MoverDialog(std::unique_ptr<TStoredObj>& Mover) {  // Kestrel.h tells the contract
  // The cast comes first: a mover of another class is refused before anything is shown or
  // asked of the display, with or without one.
  const TPath* Path = nullptr;
  if (Mover) {
    Path = dynamic_cast<const TPath*>(Mover.get());
    if (!Path) throw kestrel::InvalidTypecast();
  }
  const kestrel::CallApplication App;
  if (!App.Problem().empty()) {
    ReportError(App.Problem());
    return;
  }
  // Released in reverse order: the control point form first, then the route form.
  const FormPtr<TOpsForm> Ops(new TOpsForm);
  const FormPtr<TMarkerForm> Marker(new TMarkerForm);
  const FormRefs Refs(Ops.get(), Marker.get());

  if (Path) {
    Ops->WorkMarkers = WorkingCopy(Path->Markers.get());
    if (!Ops->WorkMarkers) return;
  } else {
    Ops->WorkMarkers = TwoDefaultPoints();
  }
  Ops->FillMarkerList();
  if (Ops->MarkerList->count() > 0) Ops->MarkerList->setCurrentRow(0);

  if (Ops->exec() == QDialog::Accepted) {
    // Made before the old mover goes, so that a failed allocation leaves the slot as it was.
    auto Path = std::make_unique<TPath>(std::move(Ops->WorkMarkers));
    Mover.reset();
    Mover = std::move(Path);
  } else {
    Ops->WorkMarkers.reset();
  }
}

// ============================================================================================
// End of the route parameters dialog
// ============================================================================================
