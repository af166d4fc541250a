// The path mover and the route parameters dialog.
#include "FrmPath.h"

#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "GuiApp.h"
#include "Kestrel.h"

// ============================================================================================
// TPath: the path mover
// ============================================================================================

namespace {

// Step reads the control points where they lie in the list's block, as TMarker objects: the
// block is malloc'ed (suitably aligned, and a TMarker is an implicit-lifetime type), and at
// item size 100 item i starts at byte 100 * i, that is at element i of a TMarker array.
static_assert(std::is_trivially_copyable_v<TMarker> && std::is_standard_layout_v<TMarker>);
constexpr int32_t kMarkerSize = sizeof(TMarker);

// The playback state, stored, loaded and copied as one block.
constexpr int32_t kStateSize = 12;
static_assert(sizeof(TPath::Current) + sizeof(TPath::Next) + sizeof(TPath::Elapsed) == kStateSize);

constexpr kestrel::Cp1251Literal kDisplayName{"Произвольный маршрут"};
static_assert(kDisplayName.Size == kestrel::kNameBytes - 1);

constexpr int32_t kPathKind = 0;

// What a path may keep as its list: an object of the class "TArray" itself (a TIntArray or
// a TVectorArray is an array of other records) with item size 100, so that no item can be
// larger than the record it is read as. Anything else is reported and destroyed.
std::unique_ptr<TArray> AdoptList(std::unique_ptr<TStoredObj> Obj) {
  if (!Obj) return nullptr;
  if (std::strcmp(Obj->ClassName(), "TArray") != 0 || !dynamic_cast<TArray*>(Obj.get())) {
    kestrel::Report(kestrel::msg::WrongClass.View(), Obj->ClassName());
    return nullptr;
  }
  std::unique_ptr<TArray> List(static_cast<TArray*>(Obj.release()));
  if (List->ItemSize != kMarkerSize) {
    kestrel::Report(kestrel::msg::BadItemSize.View(), std::to_string(List->ItemSize));
    return nullptr;
  }
  return List;
}

// The interpolation is carried out with a 64-bit significand, the precision the library sets
// for the x87 unit at its start: on x86-64 that is long double. Where long double is another
// format, double is the nearest the platform has.
using Wide =
    std::conditional_t<std::numeric_limits<long double>::digits == 64, long double, double>;

// One component: (1 - t) * a + t * b with U = 1 - t, both wide, rounded to single once.
inline float Lerp(Wide U, Wide T, float A, float B) { return static_cast<float>(U * A + T * B); }

}  // namespace

TStoredRec PathRec{"TPath", &kestrel::MakeStored<TPath>, nullptr};

TPath::TPath(std::unique_ptr<TArray> List)
    : Markers(std::move(List)), Current(0), Next(1), Elapsed(0) {}

TPath::~TPath() = default;

void TPath::Load(TStoreFile& F) {
  Markers.reset();
  Markers = AdoptList(ReadObject(F));
  unsigned char State[kStateSize];
  std::memcpy(State + 0, &Current, 4);
  std::memcpy(State + 4, &Next, 4);
  std::memcpy(State + 8, &Elapsed, 4);
  ReadBlock(F, State, kStateSize);  // what does not come keeps the value it had
  std::memcpy(&Current, State + 0, 4);
  std::memcpy(&Next, State + 4, 4);
  std::memcpy(&Elapsed, State + 8, 4);
}

void TPath::Save(TStoreFile& F) const {
  WriteObject(F, Markers.get());
  unsigned char State[kStateSize];
  std::memcpy(State + 0, &Current, 4);
  std::memcpy(State + 4, &Next, 4);
  std::memcpy(State + 8, &Elapsed, 4);
  WriteBlock(F, State, kStateSize);
}

void TPath::Assign(const TStoredObj& Source) {
  const auto* Src = dynamic_cast<const TPath*>(&Source);
  if (!Src) return;
  // Copy first: Source may be this path itself.
  std::unique_ptr<TArray> List = AdoptList(CloneObject(Src->Markers.get()));
  Markers = std::move(List);
  Current = Src->Current;
  Next = Src->Next;
  Elapsed = Src->Elapsed;
}

const char* TPath::ClassName() const { return "TPath"; }

bool TPath::TargetIsShape(const TSceneObj& Target) {
  // A class is one type_info object for as long as its module is loaded, so its address
  // identifies the class; another address (another class, or the same class seen through
  // another module's type_info) only costs one more cast. The object model is single
  // inheritance, so a TShape found by dynamic_cast lies at the target's own address.
  const std::type_info& Type = typeid(Target);
  if (&Type != TargetType_) {
    TargetShape_ = dynamic_cast<const TShape*>(&Target) != nullptr;
    TargetType_ = &Type;
  }
  return TargetShape_;
}

void TPath::Step(float Dt) {
  TSceneObj* Obj = Target;
  const TArray* List = Markers.get();
  if (!Obj || !List || List->Count <= 0 || List->ItemSize != kMarkerSize) return;
  const int32_t Count = List->Count;
  // Only a damaged stream, or a list of one point from the list constructor, puts an index
  // outside the list; once inside, the advance below keeps it there.
  if (Current < 0 || Current >= Count) Current = 0;
  if (Next < 0 || Next >= Count) Next = 0;

  // The records are read in place rather than copied out: a 100-byte copy on the stack read
  // back at other offsets stalls store-to-load forwarding and costs several times the
  // arithmetic. Nothing Step writes lies inside the list, so reading in place sees exactly
  // what the copies would hold.
  const auto* Points = reinterpret_cast<const TMarker*>(List->Data.get());
  int32_t From = Current;
  int32_t Toward = Next;
  float Now = Elapsed + Dt;
  const float LeftTime = Points[From].Time;
  if (Now >= LeftTime) {  // false for a NaN on either side: no advance
    From = From + 1 < Count ? From + 1 : 0;
    Toward = Toward + 1 < Count ? Toward + 1 : 0;
    Now = Now - LeftTime;
  }
  Current = From;
  Next = Toward;
  Elapsed = Now;

  const TMarker& A = Points[From];
  const TMarker& B = Points[Toward];
  // A target other than a shape has no Scale: its scale is worked out and dropped.
  TVector3D Dropped;
  TVector3D& Scale = TargetIsShape(*Obj) ? static_cast<TShape*>(Obj)->Scale : Dropped;
  // The weight is rounded to single first. It is not finite for a point without travel time
  // (infinite, or NaN with nothing elapsed), for one so short that the quotient overflows
  // (1e-40), and for a NaN Elapsed or Time: the fields would then be infinite or NaN, so the
  // target shows the next point as it is. A point of no or so short a time is left at the
  // next Step that reaches its time. A finite weight, however large, extrapolates.
  const float Weight = Now / A.Time;
  if (!std::isfinite(Weight)) {
    Obj->Position = B.Position;
    Obj->Center = B.Center;
    Scale = B.Scale;
    Obj->RotX = B.Rotation.X;
    Obj->RotY = B.Rotation.Y;
    Obj->RotZ = B.Rotation.Z;
    return;
  }
  // Each result goes straight into the target. The wide operands are read from memory by
  // the instructions that use them, so a store to the target, which the compiler must
  // assume may lie under A or B, costs no extra load.
  const Wide T = Weight;
  const Wide U = 1 - T;
  const auto Mix = [U, T](float& To, float P, float Q) { To = Lerp(U, T, P, Q); };
  Mix(Obj->Position.X, A.Position.X, B.Position.X);
  Mix(Obj->Position.Y, A.Position.Y, B.Position.Y);
  Mix(Obj->Position.Z, A.Position.Z, B.Position.Z);
  Mix(Obj->Center.X, A.Center.X, B.Center.X);
  Mix(Obj->Center.Y, A.Center.Y, B.Center.Y);
  Mix(Obj->Center.Z, A.Center.Z, B.Center.Z);
  Mix(Scale.X, A.Scale.X, B.Scale.X);
  Mix(Scale.Y, A.Scale.Y, B.Scale.Y);
  Mix(Scale.Z, A.Scale.Z, B.Scale.Z);
  Mix(Obj->RotX, A.Rotation.X, B.Rotation.X);
  Mix(Obj->RotY, A.Rotation.Y, B.Rotation.Y);
  Mix(Obj->RotZ, A.Rotation.Z, B.Rotation.Z);
}

void ReleasePathName() { std::string().swap(PathRec.Name); }

// The exported queries. Constants, without side effects; see Kestrel.h.

void GetName(unsigned char* Result) {
  Result[0] = static_cast<unsigned char>(kDisplayName.Size);
  std::memcpy(Result + 1, kDisplayName.Bytes, kDisplayName.Size);
}

int32_t GetMoverKind() { return kPathKind; }

TStoredRec* GetStoredRec() { return &PathRec; }

// ============================================================================================
// End of TPath
// ============================================================================================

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
  MarkerList->item(S)->setText(ToQt(kestrel::MarkerLabel(M, S)));
}

void TOpsForm::AddBtnClick(QObject*) {
  const int32_t S = Selected();
  if (S < 0) {
    WorkMarkers->Add(&DefaultMarker);
  } else {
    auto List = std::make_unique<TArray>(kMarkerSize);
    List->SetCapacity(WorkMarkers->Count + 1);
    TMarker M;
    for (int32_t i = 0; i <= S; ++i) {
      WorkMarkers->GetItem(i, &M);
      List->Add(&M);
    }
    // The copy keeps the old name's characters; only its length says it has none.
    WorkMarkers->GetItem(S, &M);
    M.NameLength = 0;
    List->Add(&M);
    for (int32_t i = S + 1; i < WorkMarkers->Count; ++i) {
      WorkMarkers->GetItem(i, &M);
      List->Add(&M);
    }
    WorkMarkers = std::move(List);
  }
  FillMarkerList();
}

void TOpsForm::DelBtnClick(QObject*) {
  // At least 2 points always remain: a path needs somewhere to go.
  if (WorkMarkers->Count <= 2) return;
  const int32_t S = Selected();
  if (S < 0) return;
  WorkMarkers->Delete(S);
  FillMarkerList();
}

void TOpsForm::FillMarkerList() {
  MarkerList->clear();
  TMarker M;
  for (int32_t i = 0; i < WorkMarkers->Count; ++i) {
    WorkMarkers->GetItem(i, &M);
    MarkerList->addItem(ToQt(kestrel::MarkerLabel(M, i)));
  }
}

void MoverDialog(std::unique_ptr<TStoredObj>& Mover) {  // Kestrel.h tells the contract
  const kestrel::CallApplication App;
  if (!App.Problem().empty()) {
    ReportError(App.Problem());
    return;
  }
  // Released in reverse order: the control point form first, then the route form.
  const FormPtr<TOpsForm> Ops(new TOpsForm);
  const FormPtr<TMarkerForm> Marker(new TMarkerForm);
  const FormRefs Refs(Ops.get(), Marker.get());

  if (Mover) {
    const auto* Path = dynamic_cast<const TPath*>(Mover.get());
    if (!Path) throw kestrel::InvalidTypecast();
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
