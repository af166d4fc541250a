// SPDX-License-Identifier: Apache-2.0
// The route parameters dialog, driven through the real MoverDialog in real Qt.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "CaughtReports.h"
#include "FrmPathForm.h"
#include "QtDriver.h"

namespace {

using kestrel::test::Child;
using kestrel::test::Click;
using kestrel::test::ModalScript;
using kestrel::test::Retype;

// Runs MoverDialog on a mover slot with scripted user input and compares the widgets, the working
// list and the slot afterwards with points built here. The usual path: fill the slot, queue steps
// on a ModalScript, start it, then call MoverDialog, which comes back once a step has closed the
// dialog; the step bodies therefore run inside that call. The fixture registers the core classes,
// and after a test it checks that the global form pointers are null and no form widget is left.
// Points are compared as raw bytes, so the builders control the bytes behind a name too. This
// pointer exists for its initialiser, which hands the Qt environment to GoogleTest before the
// tests run.
[[maybe_unused]] auto* const kQt =
    ::testing::AddGlobalTestEnvironment(new kestrel::test::QtEnvironment);

// The label of a point without a name is this text plus its 1-based place, so the trailing blank
// is part of it.
const std::string kPrefix = "Контрольная точка ";  // UTF-8

// A control point at X with a name (UTF-8, stored as Windows-1251). Bytes beyond the name are
// filled with a pattern, so that a test sees whether they travel with the record.
TMarker Point(float X, const char* Name = "") {
  // Starting from DefaultMarker gives the fields not set below the default's bytes, which the
  // bytewise comparisons rely on.
  TMarker M = DefaultMarker;
  M.Position.X = X;
  // The time grows with X, so neighbouring points differ in it: Point(1) has time 2 and Point(2)
  // has time 3. The halved times expected further down come from these values.
  M.Time = 1 + X;
  std::memset(M.Name, '#', sizeof M.Name);
  const std::string Bytes = kestrel::Utf8ToCp1251(Name);
  // The length counts Windows-1251 bytes, one per letter: "Старт" gives 5, though it takes 10
  // bytes in UTF-8. The converted name must fit into M.Name, as the copy below is bounded by the
  // name alone.
  M.NameLength = static_cast<uint8_t>(Bytes.size());
  std::memcpy(M.Name, Bytes.data(), Bytes.size());
  return M;
}
// The same record with its name made empty the way "Добавить" does: only the length changes.
TMarker Unnamed(TMarker M) {
  // The old letters stay in the record, so a comparison with this result also fails if the dialog
  // wipes the name's bytes.
  M.NameLength = 0;
  return M;
}

std::unique_ptr<TArray> ListOf(const std::vector<TMarker>& Points) {
  // The item size is taken from the record itself; the braces make the compiler refuse a size that
  // does not fit int32_t.
  auto L = std::make_unique<TArray>(int32_t{sizeof(TMarker)});
  for (const TMarker& P : Points) L->Add(&P);
  return L;
}

std::vector<TMarker> PointsOf(const TArray& L) {
  std::vector<TMarker> P(static_cast<std::size_t>(L.Count));
  // Item i lands in element i, so the result keeps the list's order. The vector has its full size
  // beforehand because GetItem is given an address to fill. The list must hold TMarker records.
  for (int32_t i = 0; i < L.Count; ++i) L.GetItem(i, &P[static_cast<std::size_t>(i)]);
  return P;
}

bool SameBytes(const std::vector<TMarker>& A, const std::vector<TMarker>& B) {
  // The sizes are compared first so that memcmp cannot read past the shorter vector, and the empty
  // case is cut off because data() may then be null. Floats are compared by their bits: 0.0 and
  // -0.0 would count as different.
  return A.size() == B.size() &&
         (A.empty() || std::memcmp(A.data(), B.data(), A.size() * sizeof(TMarker)) == 0);
}

// A path that tells when it is destroyed: a class derived from TPath is a path all the same.
class TWatchedPath : public TPath {
 public:
  // Destroyed is not owned and must outlive the path, since the destructor writes through it.
  // Callers therefore declare the flag before the slot.
  TWatchedPath(std::unique_ptr<TArray> List, bool* Destroyed)
      : TPath(std::move(List)), Destroyed_(Destroyed) {}
  ~TWatchedPath() override { *Destroyed_ = true; }

 private:
  bool* Destroyed_;
};

// A path in the middle of its loop, with a target, as the host keeps it.
std::unique_ptr<TStoredObj> WatchedPath(const std::vector<TMarker>& Points, bool* Destroyed,
                                        TSceneObj* Target = nullptr) {
  auto P = std::make_unique<TWatchedPath>(ListOf(Points), Destroyed);
  // Progress is set to values a newly stored path does not have: three points give Current 2, Next
  // 0, Elapsed 0.25, against 0, 1 and 0 after OK. A test can so tell a kept path from a restarted
  // one.
  P->Current = static_cast<int32_t>(Points.size()) - 1;
  P->Next = 0;
  P->Elapsed = 0.25f;
  P->Target = Target;
  return P;
}

std::vector<std::string> Labels(QWidget* Ops) {
  // Top to bottom and in UTF-8, so the result compares directly with the literals in the tables.
  std::vector<std::string> L;
  auto* List = Child<QListWidget>(Ops, "MarkerList");
  for (int i = 0; i < List->count(); ++i) L.push_back(List->item(i)->text().toStdString());
  return L;
}

int SelectedRow(QWidget* Ops) {
  // Reads the selection and not the current row, because clearSelection leaves the current row as
  // it was. The list is in single selection mode, so the first item is the whole answer; -1 means
  // none.
  const auto Items = Child<QListWidget>(Ops, "MarkerList")->selectedItems();
  return Items.isEmpty() ? -1 : Child<QListWidget>(Ops, "MarkerList")->row(Items.front());
}

// The labels the working list must show, computed here from the points themselves.
void ExpectListMatchesWorkingPoints(QWidget* Ops) {
  auto* Form = qobject_cast<TOpsForm*>(Ops);
  // A failed ASSERT leaves this helper but not the step that called it.
  ASSERT_NE(Form, nullptr);
  ASSERT_NE(Form->WorkList(), nullptr);
  std::vector<std::string> Expected;
  const std::vector<TMarker> P = PointsOf(*Form->WorkList());
  // The length alone decides between name and number: a name of two blanks is shown as two blanks,
  // while length 0 at index 1 gives the prefix and "2", whatever bytes are still in Name.
  for (std::size_t i = 0; i < P.size(); ++i)
    Expected.push_back(P[i].NameLength ? kestrel::Cp1251ToUtf8({P[i].Name, P[i].NameLength})
                                       : kPrefix + std::to_string(i + 1));
  EXPECT_EQ(Labels(Ops), Expected) << "one entry per working point, each its label";
  const QByteArray Shown = Ops->property(TOpsForm::kWorkMarkersProperty).toByteArray();
  // The property is expected to hold the records back to back with nothing between them: three
  // 100-byte records make 300 bytes.
  const std::string Held(reinterpret_cast<const char*>(P.data()), P.size() * sizeof(TMarker));
  EXPECT_EQ(Shown.toStdString(), Held) << "the form's property shows the working list";
}

void SelectRow(QWidget* Ops, int Row) {
  auto* List = Child<QListWidget>(Ops, "MarkerList");
  // There is no entry to click for -1, so the selection is cleared through the widget. Other rows
  // must exist, as the item is looked up unchecked.
  if (Row < 0) {
    List->clearSelection();
  } else {
    // A click on the entry, as the user makes it.
    const QRect R = List->visualItemRect(List->item(Row));
    // visualItemRect is in viewport coordinates, so the click has to go to the viewport and not to
    // the list widget.
    QTest::mouseClick(List->viewport(), Qt::LeftButton, Qt::NoModifier, R.center());
  }
}

// Counts the windows shown while it lives.
class ShowWatcher : public QObject {
 public:
  // A filter on the application object sees events before their receivers do, whichever widget
  // they are for. The application must already exist.
  ShowWatcher() { QCoreApplication::instance()->installEventFilter(this); }
  ~ShowWatcher() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* O, QEvent* E) override {
    // Child widgets get Show events too; isWindow keeps them out of the count. isWidgetType has to
    // come first, since it makes the static_cast valid.
    if (E->type() == QEvent::Show && O->isWidgetType() && static_cast<QWidget*>(O)->isWindow())
      ++Shown;
    // False passes the event on, so watching does not change what the dialog does.
    return false;
  }
  int Shown = 0;
};

// GoogleTest makes a new fixture object for each test, while the class registry and the two form
// pointers are global and carry over. TearDown therefore checks the forms, and a test that changes
// the registry has to restore it itself.
class RouteDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The plug-in's start registers the core classes; linked in, the test does it once.
    if (!kestrel::FindStoredClass("TArray")) RegisterCoreClasses();
  }
  void SetUp() override {}
  // The pending deletions are delivered before looking: a form released with deleteLater is still
  // among allWidgets until then and would be taken for a leak.
  void TearDown() override {
    // Both forms were released with deleteLater and go at the next turn of the loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* W : QApplication::allWidgets()) {
      EXPECT_NE(W->objectName(), "OpsForm") << "route form not released";
      EXPECT_NE(W->objectName(), "MarkerForm") << "control point form not released";
    }
    // Checked apart from the widgets, since a form can be gone while its global pointer still
    // holds the old address.
    EXPECT_EQ(OpsForm, nullptr);
    EXPECT_EQ(MarkerForm, nullptr);
  }
  static std::vector<std::string>& Reports() { return kestrel::test::Reports(); }

 private:
  // As a member it lives through the test body and TearDown and is renewed for the next test.
  kestrel::test::TCaughtReports Caught_;
};

// The layout checks run inside the step, while the dialog is open; after the cancel just the slot
// is left to check.
TEST_F(RouteDialogTest, LayoutCaptionsAndOpeningOnAnEmptySlot) {
  enum Kind { Label, List, Button, Rule };
  struct Case {
    const char* Name;
    Kind K;
    int Left, Top, Width, Height;
    const char* Caption;
    // The place in the Tab chain, counted from 0; -1 marks a widget that must not take Tab focus.
    int TabOrder;
  };
  const Case Cases[] = {
      {"Label1", Label, 8, 8, 99, 13, "Контрольные точки", -1},
      {"MarkerList", List, 8, 24, 193, 89, "", 0},
      {"OpsBtn", Button, 208, 24, 65, 25, "Свойства", 1},
      {"AddBtn", Button, 208, 56, 65, 25, "Добавить", 2},
      {"DelBtn", Button, 208, 88, 65, 25, "Удалить", 3},
      {"Bevel1", Rule, 8, 120, 265, 2, "", -1},
      {"OkBtn", Button, 136, 128, 65, 25, "Ввод", 4},
      {"CancelBtn", Button, 208, 128, 65, 25, "Отмена", 5},
  };
  std::unique_ptr<TStoredObj> Slot;
  ModalScript Script;
  Script.Then("OpsForm", [&](QWidget* D) {
    EXPECT_STREQ(D->metaObject()->className(), "TOpsForm");
    EXPECT_EQ(OpsForm, D);
    // The control point form must already exist when the route dialog appears, although it is
    // shown only on request.
    EXPECT_NE(MarkerForm, nullptr);
    EXPECT_EQ(D->windowTitle(), QString::fromUtf8("Параметры маршрута"));
    // Equal minimum and maximum sizes are what keeps the user from resizing the dialog.
    EXPECT_EQ(D->minimumSize(), QSize(280, 161));
    EXPECT_EQ(D->maximumSize(), QSize(280, 161));
    EXPECT_EQ(D->size(), QSize(280, 161));
    EXPECT_TRUE(D->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(D->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(D->font().family(), "MS Sans Serif");
    EXPECT_EQ(D->font().pointSize(), 8);
    // font() returns the family that was asked for, QFontInfo the one really used. Together the
    // checks show that the request is kept and that DejaVu Sans stands in for it here.
    EXPECT_TRUE(QFontInfo(D->font()).family().startsWith("DejaVu Sans"));
    EXPECT_TRUE(Child<QPushButton>(D, "OkBtn")->isDefault());

    // Six places, for TabOrder 0 to 5.
    std::vector<QString> TabChain(6);
    for (const Case& C : Cases) {
      SCOPED_TRACE(C.Name);
      QWidget* W = D->findChild<QWidget*>(QString::fromLatin1(C.Name));
      ASSERT_NE(W, nullptr);
      QString Text;
      if (C.K == Label) {
        auto* L = qobject_cast<QLabel*>(W);
        ASSERT_NE(L, nullptr);
        Text = L->text();
        EXPECT_EQ(W->pos(), QPoint(C.Left, C.Top));
        EXPECT_EQ(W->height(), C.Height);
        // A label may be up to 6 pixels wider than the table says, so Label1 may measure 99 to
        // 105; its position and height must match exactly.
        EXPECT_GE(W->width(), C.Width);
        EXPECT_LE(W->width(), C.Width + 6);
        EXPECT_LE(L->fontMetrics().horizontalAdvance(Text), W->width()) << "caption clipped";
      } else {
        EXPECT_EQ(W->geometry(), QRect(C.Left, C.Top, C.Width, C.Height));
      }
      if (C.K == Button) Text = qobject_cast<QPushButton*>(W)->text();
      if (C.K == Rule) {
        EXPECT_EQ(qobject_cast<QFrame*>(W)->frameShape(), QFrame::HLine);
      }
      EXPECT_EQ(Text, QString::fromUtf8(C.Caption));
      // toUcs4 yields whole code points. Each needs a glyph in the widget's own font, or the
      // caption would show a substitute for the missing letter.
      for (const char32_t Ch : Text.toUcs4()) EXPECT_TRUE(W->fontMetrics().inFontUcs4(Ch));
      // Names are stored by TabOrder, so the rows of the table need not stand in Tab order.
      if (C.TabOrder >= 0) TabChain[static_cast<std::size_t>(C.TabOrder)] = W->objectName();
      EXPECT_EQ(C.TabOrder >= 0, bool(W->focusPolicy() & Qt::TabFocus));
    }
    std::vector<QString> Walked;
    QWidget* First = Child<QWidget>(D, "MarkerList");
    QWidget* W = First;
    // The focus chain is a ring that also holds widgets without Tab focus, which are skipped. The
    // size limit ends the walk after a seventh name if it never comes back to the start.
    do {
      if (W->focusPolicy() & Qt::TabFocus) Walked.push_back(W->objectName());
      W = W->nextInFocusChain();
    } while (W != First && Walked.size() <= TabChain.size());
    EXPECT_EQ(Walked, TabChain);
    EXPECT_EQ(D->focusWidget(), First);

    auto* List = Child<QListWidget>(D, "MarkerList");
    EXPECT_EQ(List->selectionMode(), QAbstractItemView::SingleSelection);
    // Sorting would break the match between row and point index, on which the numbering and the
    // selection rest.
    EXPECT_FALSE(List->isSortingEnabled());
    EXPECT_EQ(List->editTriggers(), QAbstractItemView::NoEditTriggers);
    // An empty slot opens with two default points, the first selected.
    EXPECT_EQ(Labels(D), (std::vector<std::string>{kPrefix + "1", kPrefix + "2"}));
    EXPECT_EQ(SelectedRow(D), 0);
    ExpectListMatchesWorkingPoints(D);
    for (int i = 0; i < 2; ++i) {
      const QRect R = List->visualItemRect(List->item(i));
      // Entries lie 13 pixels apart without a gap: entry 0 starts at 0, entry 1 at 13.
      EXPECT_EQ(R.height(), 13);
      EXPECT_EQ(R.top(), 13 * i);
    }
    // A double click on an entry does nothing.
    QTest::mouseDClick(List->viewport(), Qt::LeftButton, Qt::NoModifier,
                       List->visualItemRect(List->item(1)).center());
    ExpectListMatchesWorkingPoints(D);
    EXPECT_EQ(Labels(D).size(), 2u);
    Click(D, "CancelBtn");
  });
  // The script must be started before MoverDialog, which does not return while the dialog is open.
  Script.Start();
  MoverDialog(Slot);
  // Without this check a dialog that never opened would pass, because the expectations in the step
  // would not have run.
  EXPECT_TRUE(Script.Done());
  EXPECT_EQ(Slot, nullptr) << "cancel leaves the empty slot empty";
}

TEST_F(RouteDialogTest, OkOnAnEmptySlotStoresTwoDefaultPoints) {
  std::unique_ptr<TStoredObj> Slot;
  ModalScript Script;
  Script.Then("OpsForm", [](QWidget* D) { Click(D, "OkBtn"); });
  Script.Start();
  MoverDialog(Slot);
  auto* Path = dynamic_cast<TPath*>(Slot.get());
  ASSERT_NE(Path, nullptr);
  EXPECT_STREQ(Path->ClassName(), "TPath");
  ASSERT_NE(Path->Markers, nullptr);
  EXPECT_EQ(Path->Markers->ItemSize, 100);
  // Two whole default records are expected, so a name or position filled in by the dialog would
  // show up here.
  EXPECT_TRUE(SameBytes(PointsOf(*Path->Markers), {DefaultMarker, DefaultMarker}));
  EXPECT_EQ(Path->Current, 0);
  EXPECT_EQ(Path->Next, 1);
  EXPECT_EQ(Path->Elapsed, 0.0f);
  EXPECT_EQ(Path->Target, nullptr);
  EXPECT_TRUE(Reports().empty());
}

// What the user does in the route dialog.
struct Action {
  enum Kind {
    Select,          // click on entry Row; Row -1 clears the selection
    Add,             // "Добавить"
    Delete,          // "Удалить"
    Properties,      // "Свойства" when it opens the control point dialog
    PropertiesNone,  // "Свойства" when nothing is selected: no dialog may open
  } K;
  // Read by Select alone; rows for Properties pass -1 just to reach the fields after it.
  int Row = -1;
  const char* TypedName = nullptr;  // Properties: typed into NameE; null leaves it
  const char* TypedX = nullptr;     // Properties: typed into XE; null leaves it
  bool Confirm = true;              // Properties: "Ввод" or "Отмена"
};

// Deletion needs a selected entry and more than two points. The same row stays selected, or the
// new last one if the end was deleted: from four points, three deletions at row 0 remove P0 and
// P1, and the third changes nothing.
TEST_F(RouteDialogTest, AddDeleteAndPropertiesFollowTheSelectionRules) {
  // Its time is 1, as the halves of 0.5 in the rows below show.
  const TMarker D = DefaultMarker;
  const TMarker P0 = Point(0), P1 = Point(1), P2 = Point(2), P3 = Point(3);
  const TMarker N1 = Point(1, "Б");
  const std::string L1 = kPrefix + "1", L2 = kPrefix + "2", L3 = kPrefix + "3", L4 = kPrefix + "4",
                    L5 = kPrefix + "5";
  auto WithX = [](TMarker M, float X) {
    M.Position.X = X;
    return M;
  };
  // A point as "Добавить" leaves it: X along the segment, Time its share of the segment's.
  auto At = [](TMarker M, float X, float Time) {
    M.Position.X = X;
    M.Time = Time;
    return M;
  };
  // Overwrites just the bytes the name needs, so the pattern behind it stays, as it must when the
  // dialog writes a name.
  auto Named = [](TMarker M, const char* Name) {
    const std::string B = kestrel::Utf8ToCp1251(Name);
    M.NameLength = static_cast<uint8_t>(B.size());
    std::memcpy(M.Name, B.data(), B.size());
    return M;
  };
  struct Case {
    const char* What;
    // True leaves the slot null, which opens with two default points. False with an empty Start is
    // a path whose list has no items, and that one stays empty.
    bool EmptySlot;
    std::vector<TMarker> Start;
    std::vector<Action> Actions;
    std::vector<std::string> Labels;  // at the end, before OK
    int Selected;                     // at the end
    std::vector<TMarker> Stored;      // the new path's list after OK
  };
  // Adding splits the segment after the selected point: that point's time is halved, and an
  // unnamed copy with the same half goes to the middle and is selected. P1 (X 1, time 2) before P2
  // (X 2) gives time 1 for both and X 1.5; a second addition splits the new point's segment,
  // giving 0.5 for both and X 1.75. After the last point the segment leads back to the first: P2
  // (X 2, time 3) and P0 (X 0) give X 1 and time 1.5.
  const Case Cases[] = {
      {"empty slot, add after the selected first point: both halve its time",
       true,
       {},
       {{Action::Add}},
       {L1, L2, L3},
       1,
       {At(D, 0, 0.5f), At(D, 0, 0.5f), D}},
      {"2 points: delete does nothing", false, {P0, P1}, {{Action::Delete}}, {L1, L2}, 0, {P0, P1}},
      {"3 unnamed, delete entry 1: the rest renumbered, the neighbour selected",
       false,
       {P0, P1, P2},
       {{Action::Select, 1}, {Action::Delete}},
       {L1, L2},
       1,
       {P0, P2}},
      {"delete the last entry: the new last one is selected",
       false,
       {P0, P1, P2},
       {{Action::Select, 2}, {Action::Delete}},
       {L1, L2},
       1,
       {P0, P1}},
      {"3 points, add after entry 1: a point halfway to 2 without the name goes to 2",
       false,
       {P0, N1, P2},
       {{Action::Select, 1}, {Action::Add}},
       {L1, "Б", L3, L4},
       2,
       {P0, At(N1, 1, 1), At(Unnamed(N1), 1.5f, 1), P2}},
      {"a second addition halves the new segment again",
       false,
       {P0, P1, P2},
       {{Action::Select, 1}, {Action::Add}, {Action::Add}},
       {L1, L2, L3, L4, L5},
       3,
       {P0, At(P1, 1, 1), At(Unnamed(P1), 1.5f, 0.5f), At(Unnamed(P1), 1.75f, 0.5f), P2}},
      {"add after the last point goes halfway back to the first",
       false,
       {P0, P1, P2},
       {{Action::Select, 2}, {Action::Add}},
       {L1, L2, L3, L4},
       3,
       {P0, P1, At(P2, 2, 1.5f), At(Unnamed(P2), 1, 1.5f)}},
      {"nothing selected: add appends the default point and selects it",
       false,
       {P0, P1, P2},
       {{Action::Select, -1}, {Action::Add}},
       {L1, L2, L3, L4},
       3,
       {P0, P1, P2, D}},
      {"after a deletion, add halves the selected neighbour's segment",
       false,
       {P0, P1, P2},
       {{Action::Select, 1}, {Action::Delete}, {Action::Add}},
       {L1, L2, L3},
       2,
       {P0, At(P2, 2, 1.5f), At(Unnamed(P2), 1, 1.5f)}},
      {"deleting again deletes the neighbour, down to 2",
       false,
       {P0, P1, P2, P3},
       {{Action::Select, 0}, {Action::Delete}, {Action::Delete}, {Action::Delete}},
       {L1, L2},
       0,
       {P2, P3}},
      {"nothing selected: delete does nothing",
       false,
       {P0, P1, P2},
       {{Action::Select, -1}, {Action::Delete}},
       {L1, L2, L3},
       -1,
       {P0, P1, P2}},
      {"nothing selected: properties does nothing",
       false,
       {P0, P1, P2},
       {{Action::Select, -1}, {Action::PropertiesNone}},
       {L1, L2, L3},
       -1,
       {P0, P1, P2}},
      {"a name typed shows; cleared, the number shows again",
       false,
       {P0, P1, P2},
       {{Action::Select, 1}, {Action::Properties, -1, "Мост"}},
       {L1, "Мост", L3},
       1,
       {P0, Named(P1, "Мост"), P2}},
      {"clearing a name shows the 1-based place",
       false,
       {P0, N1, P2},
       {{Action::Select, 1}, {Action::Properties, -1, ""}},
       {L1, L2, L3},
       1,
       {P0, Unnamed(N1), P2}},
      {"properties edits the point in place",
       false,
       {P0, P1, P2},
       {{Action::Select, 2}, {Action::Properties, -1, nullptr, "7.5"}},
       {L1, L2, L3},
       2,
       {P0, P1, WithX(P2, 7.5f)}},
      {"a cancelled edit changes neither the point nor its entry",
       false,
       {P0, N1, P2},
       {{Action::Select, 1}, {Action::Properties, -1, "Зз", "5", false}},
       {L1, "Б", L3},
       1,
       {P0, N1, P2}},
      {"blanks are a name",
       false,
       {P0, P1},
       {{Action::Select, 0}, {Action::Properties, -1, "  "}},
       {"  ", L2},
       0,
       {Named(P0, "  "), P1}},
      {"renumbering after deleting before a named point",
       false,
       {P0, N1, P2, P3},
       {{Action::Select, 0}, {Action::Delete}},
       {"Б", L2, L3},
       0,
       {N1, P2, P3}},
      {"an empty list: no selection; add appends a default, then halves it onto itself",
       false,
       {},
       {{Action::Add}, {Action::Delete}, {Action::Add}},
       {L1, L2},
       1,
       {At(D, 0, 0.5f), At(D, 0, 0.5f)}},
      {"one point: kept, none deleted", false, {P3}, {{Action::Delete}}, {L1}, 0, {P3}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // Declared before the slot, so it is destroyed after it and the path's destructor can still
    // write to it.
    bool OldDestroyed = false;
    std::unique_ptr<TStoredObj> Slot;
    if (!C.EmptySlot) Slot = WatchedPath(C.Start, &OldDestroyed);
    ModalScript Script;
    for (const Action& A : C.Actions) {
      // Steps are only queued in this loop and run later, inside MoverDialog, so the action is
      // captured by value.
      Script.Then("OpsForm", [A](QWidget* Ops) {
        // Checking before and after the action ties a mismatch to the action that caused it.
        ExpectListMatchesWorkingPoints(Ops);
        switch (A.K) {
          case Action::Select:
            SelectRow(Ops, A.Row);
            EXPECT_EQ(SelectedRow(Ops), A.Row);
            break;
          case Action::Add:
            Click(Ops, "AddBtn");
            EXPECT_GE(SelectedRow(Ops), 0) << "the new point is selected";
            break;
          case Action::Delete:
            Click(Ops, "DelBtn");
            break;
          case Action::Properties:
          // Both kinds click the same button; they differ in the queue, where Properties alone
          // adds a MarkerForm step.
          case Action::PropertiesNone:
            Click(Ops, "OpsBtn");  // returns when the control point dialog has closed
            break;
        }
        ExpectListMatchesWorkingPoints(Ops);
      });
      // This step runs in the middle of the one queued before it: the click on OpsBtn opens the
      // inner dialog and waits for it. The check after the switch thus already sees the edited
      // point.
      if (A.K == Action::Properties) {
        Script.Then("MarkerForm", [A](QWidget* Marker) {
          // Null leaves the field alone, whereas an empty string is typed and clears it; the row
          // that clears a name depends on the difference.
          if (A.TypedX) Retype(Child<QLineEdit>(Marker, "XE"), QString::fromUtf8(A.TypedX));
          if (A.TypedName)
            Retype(Child<QLineEdit>(Marker, "NameE"), QString::fromUtf8(A.TypedName));
          Click(Marker, A.Confirm ? "OkBtn" : "CancelBtn");
        });
      }
    }
    Script.Then("OpsForm", [&C](QWidget* Ops) {
      ExpectListMatchesWorkingPoints(Ops);
      EXPECT_EQ(Labels(Ops), C.Labels);
      EXPECT_EQ(SelectedRow(Ops), C.Selected);
      Click(Ops, "OkBtn");
    });
    Script.Start();
    MoverDialog(Slot);
    ASSERT_TRUE(Script.Done());
    // With an empty slot there was no old path, so the flag must still be false.
    EXPECT_EQ(OldDestroyed, !C.EmptySlot) << "OK destroys the old mover";
    auto* Path = dynamic_cast<TPath*>(Slot.get());
    ASSERT_NE(Path, nullptr);
    // The dynamic_cast to TPath would also accept the old watched path; this one tells them apart.
    EXPECT_EQ(dynamic_cast<TWatchedPath*>(Slot.get()), nullptr) << "a new TPath, not the old";
    ASSERT_NE(Path->Markers, nullptr);
    EXPECT_TRUE(SameBytes(PointsOf(*Path->Markers), C.Stored));
    // The old path stood at its last point, so these values show that progress is not taken over.
    EXPECT_EQ(Path->Current, 0);
    EXPECT_EQ(Path->Next, 1);
    EXPECT_EQ(Path->Elapsed, 0.0f);
  }
}

// The same edits are made in every case and then left in a different way, so that a leak of the
// working list into the slot would show.
TEST_F(RouteDialogTest, NoWayButOkChangesTheSlot) {
  using End = void (*)(QWidget * Ops);
  struct Case {
    const char* How;
    End Finish;
  };
  const Case Cases[] = {
      {"CancelBtn", [](QWidget* Ops) { Click(Ops, "CancelBtn"); }},
      {"Esc",
       [](QWidget* Ops) { QTest::keyClick(Child<QWidget>(Ops, "MarkerList"), Qt::Key_Escape); }},
      {"close box", [](QWidget* Ops) { Ops->close(); }},
      {"Enter on a focused CancelBtn",
       [](QWidget* Ops) {
         auto* B = Child<QPushButton>(Ops, "CancelBtn");
         // OkBtn is the default button, so Enter elsewhere confirms; with the focus on CancelBtn
         // it must cancel.
         B->setFocus();
         QTest::keyClick(B, Qt::Key_Return);
       }},
  };
  const std::vector<TMarker> Start = {Point(0, "Старт"), Point(1), Point(2)};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.How);
    bool Destroyed = false;
    // Declared before the slot so that the path's pointer to it stays valid for the path's whole
    // life.
    TSceneObj Target;
    std::unique_ptr<TStoredObj> Slot = WatchedPath(Start, &Destroyed, &Target);
    const TStoredObj* Before = Slot.get();
    // Kept for identity: a list replaced by an equal copy would pass the byte comparison but not
    // this one.
    const TArray* ListBefore = static_cast<TPath*>(Slot.get())->Markers.get();
    ModalScript Script;
    // The edits reach the count, the times, a position and a name. Adding after entry 1 makes four
    // points, deleting entry 0 removes "Старт" and leaves three, and the former second point, now
    // first, gets X 9 and the name "Новое".
    Script
        .Then("OpsForm",
              [](QWidget* Ops) {
                SelectRow(Ops, 1);
                Click(Ops, "AddBtn");
                SelectRow(Ops, 0);
                Click(Ops, "DelBtn");
                SelectRow(Ops, 0);
                Click(Ops, "OpsBtn");
              })
        .Then("MarkerForm",
              [](QWidget* Marker) {
                Retype(Child<QLineEdit>(Marker, "XE"), "9");
                Retype(Child<QLineEdit>(Marker, "NameE"), QString::fromUtf8("Новое"));
                Click(Marker, "OkBtn");
              })
        .Then("OpsForm", [&C](QWidget* Ops) {
          // Without this the test could pass for the wrong reason, with a slot unchanged because
          // nothing had been edited.
          EXPECT_EQ(Labels(Ops).front(), "Новое") << "the edits were made";
          C.Finish(Ops);
        });
    Script.Start();
    MoverDialog(Slot);
    ASSERT_TRUE(Script.Done());
    EXPECT_FALSE(Destroyed) << "the old mover must live on";
    ASSERT_EQ(Slot.get(), Before);
    auto* Path = static_cast<TPath*>(Slot.get());
    EXPECT_EQ(Path->Markers.get(), ListBefore) << "the path keeps its own list";
    EXPECT_TRUE(SameBytes(PointsOf(*Path->Markers), Start));
    // These are the values WatchedPath set for three points; progress and target have to survive a
    // cancelled dialog.
    EXPECT_EQ(Path->Current, 2);
    EXPECT_EQ(Path->Next, 0);
    EXPECT_EQ(Path->Elapsed, 0.25f);
    EXPECT_EQ(Path->Target, &Target);
  }
}

TEST_F(RouteDialogTest, OkWithoutChangesRestartsAnEqualCopyAtPointZero) {
  struct Case {
    const char* How;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*Confirm)(QWidget* Ops);
  };
  const Case Cases[] = {
      {"OkBtn", [](QWidget* Ops) { Click(Ops, "OkBtn"); }},
      {"Enter in the list",
       [](QWidget* Ops) { QTest::keyClick(Child<QWidget>(Ops, "MarkerList"), Qt::Key_Return); }},
  };
  // Names and the bytes beyond them must come over unchanged.
  const std::vector<TMarker> Start = {Point(0, "Старт"), Point(-3.125f), Point(7, "Финиш")};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.How);
    bool Destroyed = false;
    TSceneObj Target;
    std::unique_ptr<TStoredObj> Slot = WatchedPath(Start, &Destroyed, &Target);
    ModalScript Script;
    Script.Then("OpsForm", [&C](QWidget* Ops) {
      // The middle point has no name and shows its place, 2, between the two named ones.
      EXPECT_EQ(Labels(Ops), (std::vector<std::string>{"Старт", kPrefix + "2", "Финиш"}));
      EXPECT_EQ(SelectedRow(Ops), 0);
      C.Confirm(Ops);
    });
    Script.Start();
    MoverDialog(Slot);
    ASSERT_TRUE(Script.Done());
    EXPECT_TRUE(Destroyed) << "OK destroys the old mover";
    auto* Path = dynamic_cast<TPath*>(Slot.get());
    ASSERT_NE(Path, nullptr);
    ASSERT_NE(Path->Markers, nullptr);
    // The path gets a list of the plain class, checked by name because a derived class would pass
    // a cast.
    EXPECT_STREQ(Path->Markers->ClassName(), "TArray");
    EXPECT_TRUE(SameBytes(PointsOf(*Path->Markers), Start));
    EXPECT_EQ(Path->Current, 0);
    EXPECT_EQ(Path->Next, 1);
    EXPECT_EQ(Path->Elapsed, 0.0f);
    EXPECT_EQ(Path->Target, nullptr) << "the host sets the target before every Step";
  }
}

TEST_F(RouteDialogTest, AForeignMoverThrowsBeforeAnythingIsShown) {
  // A TMover is a stored object but not a TPath, which is what makes the cast fail.
  auto Slot = std::unique_ptr<TStoredObj>(std::make_unique<TMover>());
  const TStoredObj* Before = Slot.get();
  ShowWatcher Watch;
  try {
    MoverDialog(Slot);
    // Reached when MoverDialog returns normally; without it a missing exception would go
    // unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const std::bad_cast& E) {
    EXPECT_STREQ(E.what(), "Invalid class typecast");
    // The handler catches the standard base class, and this cast then pins down the type really
    // thrown.
    EXPECT_NE(dynamic_cast<const kestrel::InvalidTypecast*>(&E), nullptr);
    EXPECT_NE(dynamic_cast<const std::exception*>(&E), nullptr);
  }
  EXPECT_EQ(Watch.Shown, 0) << "no dialog may show";
  EXPECT_EQ(Slot.get(), Before) << "the slot keeps its mover";
  EXPECT_TRUE(Reports().empty());
  // TearDown checks that both forms were released all the same.
}

TEST_F(RouteDialogTest, APathWithoutAUsableListOpensLikeAnEmptySlot) {
  // A list of 100-byte items that is not a plain TArray: its points are kept.
  class TOtherArray : public TArray {
   public:
    // The item size equals that of a TMarker, so the list is usable although its class name
    // differs.
    TOtherArray() : TArray(100) {}
    const char* ClassName() const override { return "TOtherArray"; }
  };
  const TMarker P5 = Point(5, "Пять");
  struct Case {
    const char* What;
    // The point comes in as a parameter because a lambda that captured it would not convert to a
    // function pointer.
    std::unique_ptr<TArray> (*List)(const TMarker&);
    std::vector<std::string> Labels;
    bool Kept;  // true: the points come over; false: two default points
  };
  const Case Cases[] = {
      {"no list",
       [](const TMarker&) { return std::unique_ptr<TArray>(); },
       {kPrefix + "1", kPrefix + "2"},
       false},
      {"items of 12 bytes",
       [](const TMarker&) {
         // Three floats per item, too short for a control point.
         auto L = std::make_unique<TArray>(12);
         const float V[3] = {1, 2, 3};
         L->Add(V);
         return L;
       },
       {kPrefix + "1", kPrefix + "2"},
       false},
      {"items of 101 bytes",
       [](const TMarker& P) {
         auto L = std::make_unique<TArray>(101);
         char Item[101] = {};
         // The item begins with a complete control point, and still the one byte too many must
         // rule the list out: the size decides, not the content.
         std::memcpy(Item, &P, sizeof P);
         L->Add(Item);
         return L;
       },
       {kPrefix + "1", kPrefix + "2"},
       false},
      {"a derived array class of 100-byte items",
       [](const TMarker& P) {
         // The variable has the base type so that the lambda's return type matches the function
         // pointer; a pointer to TOtherArray would not convert.
         std::unique_ptr<TArray> L = std::make_unique<TOtherArray>();
         L->Add(&P);
         L->Add(&DefaultMarker);
         return L;
       },
       {"Пять", kPrefix + "2"},
       true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // The list is built anew for both passes, since confirming destroys the path that owns it.
    for (const bool Confirm : {false, true}) {
      bool Destroyed = false;
      // The path is put together by hand, because WatchedPath builds its list from TMarker records
      // and could not give it these.
      auto Path = std::make_unique<TWatchedPath>(nullptr, &Destroyed);
      Path->Markers = C.List(P5);
      std::unique_ptr<TStoredObj> Slot = std::move(Path);
      const TStoredObj* Before = Slot.get();
      ModalScript Script;
      Script.Then("OpsForm", [&](QWidget* Ops) {
        EXPECT_EQ(Labels(Ops), C.Labels);
        EXPECT_EQ(SelectedRow(Ops), 0);
        Click(Ops, Confirm ? "OkBtn" : "CancelBtn");
      });
      Script.Start();
      MoverDialog(Slot);
      ASSERT_TRUE(Script.Done());
      EXPECT_TRUE(Reports().empty());
      if (!Confirm) {
        EXPECT_EQ(Slot.get(), Before) << "cancel leaves even a damaged path alone";
        EXPECT_FALSE(Destroyed);
        continue;
      }
      EXPECT_TRUE(Destroyed);
      auto* New = dynamic_cast<TPath*>(Slot.get());
      ASSERT_NE(New, nullptr);
      ASSERT_NE(New->Markers, nullptr);
      // Even when the points came from a TOtherArray, the stored list must be a plain TArray.
      EXPECT_STREQ(New->Markers->ClassName(), "TArray");
      EXPECT_EQ(New->Markers->ItemSize, 100);
      const std::vector<TMarker> Expected =
          C.Kept ? std::vector<TMarker>{P5, DefaultMarker}
                 : std::vector<TMarker>{DefaultMarker, DefaultMarker};
      EXPECT_TRUE(SameBytes(PointsOf(*New->Markers), Expected));
    }
  }
}

// No script is queued, as the call must return without opening a dialog that would have to be
// closed.
TEST_F(RouteDialogTest, AListThatCannotBeCopiedShowsNothing) {
  bool Destroyed = false;
  std::unique_ptr<TStoredObj> Slot = WatchedPath({Point(0), Point(1)}, &Destroyed);
  const TStoredObj* Before = Slot.get();
  // A registry without "TArray", as before the plug-in's start.
  TStoredRec* const Saved = RegistryHead;
  // With an empty registry the class name "TArray" cannot be found, and copying the path's list
  // depends on that lookup.
  RegistryHead = nullptr;
  MoverDialog(Slot);
  // Put back before the checks, so that nothing after the call, in this test or a later one, meets
  // an empty registry.
  RegistryHead = Saved;
  EXPECT_EQ(Slot.get(), Before);
  EXPECT_FALSE(Destroyed);
  // The whole list is compared, so exactly one report is expected: the message followed by the
  // class name.
  EXPECT_EQ(Reports(), std::vector<std::string>{kestrel::msg::CloneUnregistered.Str() + "TArray"});
}

}  // namespace
