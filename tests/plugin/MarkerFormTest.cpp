// SPDX-License-Identifier: Apache-2.0
// The control point dialog in real Qt: layout, the conversions on confirmation, the ways the
// dialog ends, and the name rules.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "FrmMarker.h"
#include "QtDriver.h"

namespace {

using kestrel::test::Click;
using kestrel::test::ModalScript;
using kestrel::test::Retype;
using kestrel::test::Type;

// Runs the modal dialog that edits a control point by script and compares the marker afterwards,
// bit for bit, with an expected one. A test sets up a marker, queues steps on a ModalScript under
// the object names of the windows they act on, starts the script, and then calls EditMarker, which
// returns once a step has ended the dialog. Its result says whether the marker was confirmed. The
// form belongs to the fixture, so the cases of one test share it and each depends on EditMarker
// filling the edits afresh. The Qt environment is registered here during static initialisation,
// before the tests run, and GoogleTest takes ownership of it.
[[maybe_unused]] auto* const kQt =
    ::testing::AddGlobalTestEnvironment(new kestrel::test::QtEnvironment);

// The control point field each edit carries, stated here independently of the dialog.
float& FieldOf(TMarker& M, const std::string& Edit) {
  if (Edit == "XE") return M.Position.X;
  if (Edit == "YE") return M.Position.Y;
  if (Edit == "ZE") return M.Position.Z;
  if (Edit == "CXE") return M.Center.X;
  if (Edit == "CYE") return M.Center.Y;
  if (Edit == "CZE") return M.Center.Z;
  if (Edit == "SXE") return M.Scale.X;
  if (Edit == "SYE") return M.Scale.Y;
  if (Edit == "SZE") return M.Scale.Z;
  if (Edit == "RXE") return M.Rotation.X;
  if (Edit == "RYE") return M.Rotation.Y;
  if (Edit == "RZE") return M.Rotation.Z;
  // A name outside the table ends here: the check records a failure without stopping the test, and
  // Time is returned so that the caller still gets a valid reference.
  EXPECT_EQ(Edit, "TimeE");
  return M.Time;
}

// Comparing bytes is stricter than comparing fields: it tells -0.0 from 0.0, finds a NaN equal to
// itself when its bits are the same, and includes the name characters beyond the length. It relies
// on the record having no padding: 13 floats, a length byte and 47 characters make exactly 100
// bytes.
bool SameBytes(const TMarker& A, const TMarker& B) { return std::memcmp(&A, &B, sizeof A) == 0; }

// GoogleTest builds a new fixture for each TEST_F, so a form is shared between the cases of one
// table but not between tests. A value left in an edit by one case would therefore show up as a
// wrong byte in a later one.
class MarkerFormTest : public ::testing::Test {
 protected:
  // One form serves every edit of a test, as it serves every edit of one route dialog.
  TMarkerForm Form;
};

// Captions, geometry and focus are read before the form is first shown. The order matters, because
// EditMarker writes the marker's values into the edits with two decimals, and an initial text such
// as "0" would then have become "0.00".
TEST_F(MarkerFormTest, LayoutCaptionsAndTabOrder) {
  enum Kind { Label, Edit, Button, Rule };
  struct Case {
    const char* Name;
    Kind K;
    int Left, Top, Width, Height;
    const char* Caption;  // UTF-8; for an edit its initial text
    int TabOrder;         // -1: never takes the focus
  };
  // The tab order runs down each column before moving right: XE, YE and ZE are 0 to 2, then CXE
  // starts the next column at 3. The numbers 0 to 15 each occur once, which lets them serve as
  // indexes into TabChain.
  const Case Cases[] = {
      {"Label1", Label, 8, 8, 54, 13, "Позиция X", -1},
      {"Label2", Label, 8, 40, 54, 13, "Позиция Y", -1},
      {"Label3", Label, 8, 72, 54, 13, "Позиция Z", -1},
      {"Label4", Label, 144, 8, 41, 13, "Центр X", -1},
      {"Label5", Label, 144, 40, 41, 13, "Центр Y", -1},
      {"Label6", Label, 144, 72, 41, 13, "Центр Z", -1},
      {"Label7", Label, 264, 8, 56, 13, "Масштаб X", -1},
      {"Label8", Label, 264, 40, 56, 13, "Масштаб Y", -1},
      {"Label9", Label, 264, 72, 56, 13, "Масштаб Z", -1},
      {"Label10", Label, 400, 8, 53, 13, "Поворот X", -1},
      {"Label11", Label, 400, 40, 53, 13, "Поворот Y", -1},
      {"Label12", Label, 400, 72, 53, 13, "Поворот Z", -1},
      {"Label13", Label, 8, 104, 33, 13, "Время", -1},
      {"Label14", Label, 144, 104, 22, 13, "Имя", -1},
      {"Bevel1", Rule, 8, 136, 513, 2, "", -1},
      {"XE", Edit, 72, 8, 57, 21, "0", 0},
      {"YE", Edit, 72, 40, 57, 21, "0", 1},
      {"ZE", Edit, 72, 72, 57, 21, "0", 2},
      {"CXE", Edit, 192, 8, 57, 21, "0", 3},
      {"CYE", Edit, 192, 40, 57, 21, "0", 4},
      {"CZE", Edit, 192, 72, 57, 21, "0", 5},
      {"SXE", Edit, 328, 8, 57, 21, "1", 6},
      {"SYE", Edit, 328, 40, 57, 21, "1", 7},
      {"SZE", Edit, 328, 72, 57, 21, "1", 8},
      {"RXE", Edit, 464, 8, 57, 21, "0", 9},
      {"RYE", Edit, 464, 40, 57, 21, "0", 10},
      {"RZE", Edit, 464, 72, 57, 21, "0", 11},
      {"TimeE", Edit, 72, 104, 57, 21, "1", 12},
      {"NameE", Edit, 192, 104, 193, 21, "", 13},
      {"OkBtn", Button, 384, 144, 65, 25, "Ввод", 14},
      {"CancelBtn", Button, 456, 144, 65, 25, "Отмена", 15},
  };

  EXPECT_EQ(Form.objectName(), "MarkerForm");
  EXPECT_STREQ(Form.metaObject()->className(), "TMarkerForm");
  EXPECT_EQ(Form.windowTitle(), QString::fromUtf8("Контрольная точка"));
  EXPECT_EQ(Form.minimumSize(), QSize(529, 177)) << "fixed size";
  EXPECT_EQ(Form.maximumSize(), QSize(529, 177)) << "fixed size";
  EXPECT_EQ(Form.size(), QSize(529, 177));
  const Qt::WindowFlags Flags = Form.windowFlags();
  EXPECT_TRUE(Flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(Flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(Flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(Form.font().family(), "MS Sans Serif");
  EXPECT_EQ(Form.font().pointSize(), 8);
  // The form's font keeps the family that was asked for, while QFontInfo reports the one the
  // platform really matched. The label widths checked below depend on that substitute, so a
  // machine without it fails here first.
  EXPECT_TRUE(QFontInfo(Form.font()).family().startsWith("DejaVu Sans"))
      << QFontInfo(Form.font()).family().toStdString();
  // The default button is the one that Enter in an edit presses; OnlyOkConfirms counts on this.
  EXPECT_TRUE(Form.OkBtn->isDefault());
  EXPECT_FALSE(Form.CancelBtn->isDefault());

  // One slot for each focusable widget, filled by tab number in the loop. A slot left unfilled
  // stays an empty string and fails the comparison with the walked chain.
  std::vector<QString> TabChain(16);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    QWidget* W = Form.findChild<QWidget*>(QString::fromLatin1(C.Name));
    ASSERT_NE(W, nullptr);
    // findChild also searches deeper levels, so the parent is checked separately: positions are
    // relative to the parent, and the table gives them relative to the form.
    EXPECT_EQ(W->parentWidget(), &Form);
    const QString Caption = QString::fromUtf8(C.Caption);
    QString Text;
    switch (C.K) {
      case Label: {
        auto* L = qobject_cast<QLabel*>(W);
        ASSERT_NE(L, nullptr);
        Text = L->text();
        // A label sizes itself to its text, so only its place and height are fixed.
        EXPECT_EQ(W->pos(), QPoint(C.Left, C.Top));
        EXPECT_EQ(W->height(), C.Height);
        // Label1, for example, may be 54 to 58 pixels wide. The advance of the text is compared as
        // well, since a label narrower than its text would cut it off without any error.
        EXPECT_GE(W->width(), C.Width);
        EXPECT_LE(W->width(), C.Width + 4) << "the substitute font is about as wide";
        EXPECT_LE(L->fontMetrics().horizontalAdvance(Text), W->width()) << "caption clipped";
        break;
      }
      case Edit:
        ASSERT_NE(qobject_cast<QLineEdit*>(W), nullptr);
        Text = qobject_cast<QLineEdit*>(W)->text();
        break;
      case Button:
        ASSERT_NE(qobject_cast<QPushButton*>(W), nullptr);
        Text = qobject_cast<QPushButton*>(W)->text();
        break;
      // A rule has no text, so Text stays empty and matches the empty caption in the table.
      case Rule:
        ASSERT_NE(qobject_cast<QFrame*>(W), nullptr);
        EXPECT_EQ(qobject_cast<QFrame*>(W)->frameShape(), QFrame::HLine);
        break;
    }
    if (C.K != Label) {
      EXPECT_EQ(W->geometry(), QRect(C.Left, C.Top, C.Width, C.Height));
    }
    EXPECT_EQ(Text, Caption);
    // Every character of the caption has a glyph in the font the widget really gets.
    const QFontMetrics Metrics(W->font());
    // Going through UCS-4 code points keeps a character outside the basic plane whole instead of
    // testing its two surrogates. The code point is printed as a number, because the missing glyph
    // might not be readable in a log.
    for (const char32_t Ch : Caption.toUcs4()) EXPECT_TRUE(Metrics.inFontUcs4(Ch)) << int(Ch);
    if (C.TabOrder >= 0) {
      EXPECT_TRUE(W->focusPolicy() & Qt::TabFocus);
      TabChain[static_cast<std::size_t>(C.TabOrder)] = W->objectName();
    } else {
      EXPECT_FALSE(W->focusPolicy() & Qt::TabFocus);
    }
  }

  // Tab walks the focus chain from the first edit through all sixteen and back round.
  std::vector<QString> Walked;
  QWidget* W = Form.XE;
  // The chain also links widgets that Tab skips, such as the labels, hence the filter on focus
  // policy. The size limit ends the walk at seventeen names if the chain does not come back to XE,
  // and that one name too many fails the comparison.
  do {
    if (W->focusPolicy() & Qt::TabFocus) Walked.push_back(W->objectName());
    W = W->nextInFocusChain();
  } while (W != Form.XE && Walked.size() <= TabChain.size());
  EXPECT_EQ(Walked, TabChain);

  // Shown: centred on the screen, the first edit focused.
  ModalScript Script;
  Script.Then("MarkerForm", [](QWidget* D) {
    const QRect Screen = D->screen()->availableGeometry();
    // Centres are whole pixels and the form has odd sides, so a small distance is allowed for
    // rounding.
    EXPECT_LE((D->frameGeometry().center() - Screen.center()).manhattanLength(), 2);
    EXPECT_EQ(D->focusWidget(), D->findChild<QWidget*>("XE"));
    // The step has to end the dialog itself, or the EditMarker call below would not return.
    Click(D, "CancelBtn");
  });
  TMarker M = DefaultMarker;
  // The script must be started before EditMarker, which holds this thread until the dialog has
  // ended.
  Script.Start();
  EXPECT_FALSE(EditMarker(Form, M));
  EXPECT_TRUE(Script.Done());
}

// After "Ввод" on a field that holds no number: the warning names the field, the form stays up
// with that field focused and its text selected, and "Отмена" then leaves the point unchanged.
void ExpectRefused(ModalScript& Script, const std::string& Edit, const QString& Caption) {
  // The caption and the edit name are captured by value because both steps run after this function
  // has returned; references to its parameters would dangle by then.
  Script.Then("InputError", [Caption](QWidget* Box) {
    const QString Text = static_cast<QMessageBox*>(Box)->text();
    EXPECT_TRUE(Text.contains(QStringLiteral("«%1»").arg(Caption))) << Text.toStdString();
    static_cast<QMessageBox*>(Box)->accept();
  });
  Script.Then("MarkerForm", [Edit](QWidget* D) {
    auto* E = kestrel::test::Child<QLineEdit>(D, Edit.c_str());
    EXPECT_TRUE(D->isVisible()) << "the form stays up";
    EXPECT_EQ(D->focusWidget(), E) << "the field refused has the focus";
    // For a field refused because it is empty, both texts are empty, so the check holds there too.
    EXPECT_EQ(E->selectedText(), E->text());
    Click(D, "CancelBtn");
  });
}

QString CaptionOf(TMarkerForm& Form, const std::string& Edit) {
  auto* E = Form.findChild<QLineEdit*>(QString::fromStdString(Edit));
  // A label belongs to an edit if it is in the same row, ends left of it and starts less than 80
  // pixels before it. For CXE at 192, Label4 at 144 is 48 pixels away and matches, while Label1 at
  // 8 is 184 away and is passed over.
  for (QLabel* L : Form.findChildren<QLabel*>())
    if (L->geometry().top() == E->geometry().top() && L->geometry().right() < E->x() &&
        E->x() - L->geometry().left() < 80)
      return L->text();
  ADD_FAILURE() << "no label beside " << Edit;
  return {};
}

// Each case types into one edit and presses OK, leaving the other edits as EditMarker filled them.
// A case that expects a number must be confirmed; one that does not goes through the warning and
// is then cancelled.
TEST_F(MarkerFormTest, TypedTextIsConvertedAndClampedOnConfirmation) {
  struct Case {
    const char* Edit;
    const char* Typed;            // UTF-8
    std::optional<float> Stored;  // none: no number, refused with a message
  };
  // An empty optional keeps a refusal apart from a stored zero: "." counts as 0, whereas an empty
  // text is refused.
  const std::optional<float> kRefused;
  // The clamped rows pin down the ranges: positions from -1000 to 1000, scales from 0.1 to 100,
  // rotations from -3600 to 3600, time from 0 to 1000. Clamping follows conversion, so "." in SZE
  // becomes 0 and is then raised to 0.1.
  const Case Cases[] = {
      {"XE", "1.5", 1.5f},         {"XE", "abc", kRefused}, {"SXE", "abc", kRefused},
      {"TimeE", "abc", kRefused},  {"RYE", "", kRefused},   {"RYE", "   ", kRefused},
      {"XE", " 12", 12},        // a leading blank is skipped
      {"XE", "12 ", kRefused},  // a trailing one is not
      {"YE", "1,5", kRefused},     {"YE", "1.5", 1.5f},     {"ZE", ".", 0},
      {"SZE", ".", 0.1f},          {"CXE", "+7.5E1", 75},   {"CYE", "1e", kRefused},
      {"CYE", "1e+", kRefused},    {"TimeE", "1e9", 1000},  {"TimeE", "-5", 0},
      {"TimeE", "0", 0},           {"TimeE", "1000", 1000}, {"SYE", "0.05", 0.1f},
      {"SYE", "0.1", 0.1f},        {"SZE", "250", 100},     {"RXE", "3600", 3600},
      {"RXE", "3601", 3600},       {"RZE", "-7200", -3600}, {"CZE", "1001", 1000},
      {"ZE", "-1000", -1000},      {"XE", "1e39", 1000},    // infinite: clamped
      {"XE", "-1e39", -1000},      {"XE", "1e-50", 0},      // below the single range: zero
      {"XE", "3.14159", 3.14159f}, {"XE", "1О", kRefused},  // a Cyrillic letter O is no digit
      {"XE", "٣", kRefused},                                // nor is an Arabic-Indic three
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Edit) + " <- '" + C.Typed + "'");
    TMarker M = DefaultMarker;
    ModalScript Script;
    Script.Then("MarkerForm", [&](QWidget* D) {
      Retype(kestrel::test::Child<QLineEdit>(D, C.Edit), QString::fromUtf8(C.Typed));
      Click(D, "OkBtn");
    });
    // These steps are queued behind the one that presses OK, so a refused case runs in three:
    // confirm, dismiss the warning, cancel the form.
    if (!C.Stored) ExpectRefused(Script, C.Edit, CaptionOf(Form, C.Edit));
    Script.Start();
    ASSERT_EQ(EditMarker(Form, M), C.Stored.has_value());
    ASSERT_TRUE(Script.Done());
    // Only the edited field differs: the untouched defaults survive the round trip exactly.
    TMarker Expected = DefaultMarker;
    if (C.Stored) FieldOf(Expected, C.Edit) = *C.Stored;
    // SameBytes can only say that something differs; this check comes first so that a failure
    // prints the two values.
    EXPECT_EQ(FieldOf(M, C.Edit), FieldOf(Expected, C.Edit));
    EXPECT_TRUE(SameBytes(M, Expected));
  }
}

// Two fields are wrong at once and are mended one after the other in the same open dialog. TimeE
// is filled first but XE is reported first, so the order of the warnings comes from the form and
// not from the typing. The 2.5 must also outlast the second refusal to reach the marker.
TEST_F(MarkerFormTest, ARefusedFieldCanBeMendedAndConfirmed) {
  TMarker M = DefaultMarker;
  ModalScript Script;
  Script.Then("MarkerForm", [](QWidget* D) {
    Retype(kestrel::test::Child<QLineEdit>(D, "TimeE"), "abc");
    Retype(kestrel::test::Child<QLineEdit>(D, "XE"), "x");
    Click(D, "OkBtn");
  });
  // The first field in tab order is told of first.
  Script.Then("InputError", [](QWidget* Box) {
    EXPECT_TRUE(static_cast<QMessageBox*>(Box)->text().contains(QStringLiteral("«Позиция X»")));
    static_cast<QMessageBox*>(Box)->accept();
  });
  Script.Then("MarkerForm", [](QWidget* D) {
    Type(D->focusWidget(), "2.5");  // the text is selected: typing replaces it
    Click(D, "OkBtn");
  });
  Script.Then("InputError", [](QWidget* Box) {
    const QString Text = static_cast<QMessageBox*>(Box)->text();
    EXPECT_TRUE(Text.contains(QStringLiteral("«Время»")));
    // The warning also states the accepted range, written with two decimals like the values in the
    // edits.
    EXPECT_TRUE(Text.contains(QStringLiteral("от 0.00 до 1000.00"))) << Text.toStdString();
    static_cast<QMessageBox*>(Box)->accept();
  });
  Script.Then("MarkerForm", [](QWidget* D) {
    Type(D->focusWidget(), "3");
    QTest::keyClick(D->focusWidget(), Qt::Key_Return);
  });
  Script.Start();
  ASSERT_TRUE(EditMarker(Form, M));
  ASSERT_TRUE(Script.Done());
  TMarker Expected = DefaultMarker;
  Expected.Position.X = 2.5f;
  Expected.Time = 3;
  EXPECT_TRUE(SameBytes(M, Expected));
}

// The edits hold text, and OK converts all of them back, so even an untouched field can change:
// 33.333 is shown as "33.33" and stored as 33.33. Clamping comes after that, so 1500 is shown in
// full as "1500.00" but stored as 1000.
TEST_F(MarkerFormTest, UntouchedFieldsComeBackWithTwoDecimals) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* Edit;
    float Held;
    const char* Shown;
    std::optional<float> Stored;  // none: no number, refused with a message
  };
  // 0.125 is exact in binary and thus a true tie, which must round away from zero to "0.13". The
  // text "-0.00" must come back as negative zero, a sign that SameBytes would notice if it were
  // lost.
  const Case Cases[] = {
      {"XE", 0.125f, "0.13", 0.13f},
      {"XE", 1500, "1500.00", 1000},
      {"YE", -0.001f, "-0.00", -0.0f},
      {"CXE", -2.5f, "-2.50", -2.5f},
      {"SXE", 0.05f, "0.05", 0.1f},
      {"SYE", 0.1f, "0.10", 0.1f},
      {"SZE", 33.333f, "33.33", 33.33f},
      {"RXE", 3600.004f, "3600.00", 3600},
      {"RZE", -359.996f, "-360.00", -360},
      {"TimeE", 2.675f, "2.67", 2.67f},  // held as 2.67499995...
      {"TimeE", 0, "0.00", 0},
      // Values the dialog never stores, from a damaged record: clamped, or refused as no number.
      {"ZE", 1e30f, "1000000015047466219876688855040.00", 1000},
      {"TimeE", kNaN, "nan", std::nullopt},
      {"SXE", kInf, "inf", std::nullopt},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Edit) + " holding " + C.Shown);
    TMarker M = DefaultMarker;
    FieldOf(M, C.Edit) = C.Held;
    const TMarker Before = M;
    QString Shown;
    ModalScript Script;
    Script.Then("MarkerForm", [&](QWidget* D) {
      Shown = kestrel::test::Child<QLineEdit>(D, C.Edit)->text();
      Click(D, "OkBtn");
    });
    if (!C.Stored) ExpectRefused(Script, C.Edit, CaptionOf(Form, C.Edit));
    Script.Start();
    ASSERT_EQ(EditMarker(Form, M), C.Stored.has_value());
    EXPECT_EQ(Shown.toStdString(), C.Shown);
    // After a refusal the marker must still hold the odd value it came with. This works for NaN as
    // well, because SameBytes compares bits, where an ordinary float comparison would fail.
    TMarker Expected = Before;
    if (C.Stored) {
      Expected = DefaultMarker;
      FieldOf(Expected, C.Edit) = *C.Stored;
    }
    EXPECT_TRUE(SameBytes(M, Expected)) << FieldOf(M, C.Edit);
  }
}

TEST_F(MarkerFormTest, OnlyOkConfirms) {
  using Action = void (*)(QWidget * Dialog);
  // End is a plain function pointer, so the lambdas in the table cannot capture anything and get
  // the dialog as their argument.
  struct Case {
    const char* How;
    Action End;
    bool Confirmed;
  };
  const Case Cases[] = {
      {"click on OkBtn", [](QWidget* D) { Click(D, "OkBtn"); }, true},
      {"Enter in an edit",
       [](QWidget* D) {
         auto* E = kestrel::test::Child<QLineEdit>(D, "CZE");
         E->setFocus();
         QTest::keyClick(E, Qt::Key_Return);
       },
       true},
      {"keypad Enter in the name",
       [](QWidget* D) {
         auto* E = kestrel::test::Child<QLineEdit>(D, "NameE");
         E->setFocus();
         QTest::keyClick(E, Qt::Key_Enter, Qt::KeypadModifier);
       },
       true},
      {"click on CancelBtn", [](QWidget* D) { Click(D, "CancelBtn"); }, false},
      {"Esc",
       [](QWidget* D) {
         QTest::keyClick(kestrel::test::Child<QLineEdit>(D, "XE"), Qt::Key_Escape);
       },
       false},
      {"close box", [](QWidget* D) { D->close(); }, false},
      // The buttons are auto-default: Enter presses the focused one, also "Отмена".
      {"Enter on a focused CancelBtn",
       [](QWidget* D) {
         auto* B = kestrel::test::Child<QPushButton>(D, "CancelBtn");
         B->setFocus();
         QTest::keyClick(B, Qt::Key_Return);
       },
       false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.How);
    TMarker M = DefaultMarker;
    std::memset(M.Name, 'z', sizeof M.Name);  // bytes beyond the length must survive
    const TMarker Before = M;
    ModalScript Script;
    // Both edits are changed before every way of ending, so a cancelled dialog that wrote anything
    // back would alter the marker.
    Script.Then("MarkerForm", [&](QWidget* D) {
      Retype(kestrel::test::Child<QLineEdit>(D, "XE"), "5");
      Retype(kestrel::test::Child<QLineEdit>(D, "NameE"), QString::fromUtf8("Ёж"));
      C.End(D);
    });
    Script.Start();
    EXPECT_EQ(EditMarker(Form, M), C.Confirmed);
    ASSERT_TRUE(Script.Done());
    EXPECT_FALSE(Form.isVisible());
    TMarker Expected = Before;
    if (C.Confirmed) {
      Expected.Position.X = 5;
      // "Ёж" takes four bytes in UTF-8 but two in Windows-1251, so the length becomes 2 and the
      // remaining 45 characters must still be 'z'.
      Expected.NameLength = 2;
      Expected.Name[0] = '\xA8';  // Ё
      Expected.Name[1] = '\xE6';  // ж
    }
    EXPECT_TRUE(SameBytes(M, Expected)) << "a dialog ended without OK must change nothing";
  }
}

// Each case plants a name in the record, notes what NameE shows, optionally retypes it and
// confirms. The stored length, the characters, and the bytes behind them are then checked
// separately.
TEST_F(MarkerFormTest, NameRules) {
  struct Case {
    const char* What;
    std::string Held;    // Windows-1251 characters of the record's name
    int HeldLength;      // the length byte; may exceed 47 in a damaged record
    const char* Shown;   // UTF-8, what NameE shows
    const char* Typed;   // UTF-8, null: left untouched
    std::string Stored;  // Windows-1251 characters after OK
  };
  const std::string Forty7Q(47, 'q');
  // Names are cut to 47 characters, and a character outside the code page becomes one "?", even an
  // emoji that takes two UTF-16 units. The character outside it after 47 letters is cut off and
  // leaves no "?". Retyping "a?" exactly as shown keeps the byte 0x98, so what counts is whether
  // the text differs, not whether it was touched.
  const Case Cases[] = {
      {"untouched Cyrillic", "\xD1\xF2\xE0\xF0\xF2", 5, "Старт", nullptr, "\xD1\xF2\xE0\xF0\xF2"},
      {"typed Cyrillic", "", 0, "", "Точка 1", "\xD2\xEE\xF7\xEA\xE0 1"},
      {"Yo both cases", "", 0, "", "Ёё", "\xA8\xB8"},
      {"60 Latin letters", "", 0, "",
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", std::string(47, 'x')},
      {"60 Cyrillic letters", "", 0, "",
       "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ",
       std::string(47, '\xC6')},
      {"blanks only", "ab", 2, "ab", "   ", "   "},
      {"cleared", "\xD1\xF2\xE0\xF0\xF2", 5, "Старт", "", ""},
      {"euro sign is in the code page", "", 0, "", "1€", "1\x88"},
      {"characters outside it", "", 0, "", "aßb中c😀d", "a?b?c?d"},
      {"47 characters then one outside", "", 0, "",
       "ppppppppppppppppppppppppppppppppppppppppppppppp中", std::string(47, 'p')},
      {"damaged length byte", Forty7Q, 200, "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq",
       nullptr, Forty7Q},
      // 0x98 has no character: it shows as "?", and keeps its byte unless the name is edited.
      {"the byte without a character, untouched", "a\x98", 2, "a?", nullptr, "a\x98"},
      {"the byte without a character, retyped as shown", "a\x98", 2, "a?", "a?", "a\x98"},
      {"the byte without a character, edited", "a\x98", 2, "a?", "a?b", "a?b"},
      {"damaged length byte and the byte without a character",
       std::string("\x98").append(Forty7Q, 1), 200,
       "?qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq", nullptr,
       std::string("\x98").append(Forty7Q, 1)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TMarker M = DefaultMarker;
    std::memset(M.Name, 'z', sizeof M.Name);
    std::memcpy(M.Name, C.Held.data(), C.Held.size());
    // A length of 200 fits the byte but exceeds the 47 characters there are, so the form has to
    // limit it when it reads the name.
    M.NameLength = static_cast<uint8_t>(C.HeldLength);
    QString Shown;
    ModalScript Script;
    Script.Then("MarkerForm", [&](QWidget* D) {
      auto* NameE = kestrel::test::Child<QLineEdit>(D, "NameE");
      Shown = NameE->text();
      // A null pointer leaves the edit alone, while an empty string clears it; the "cleared" case
      // needs the two kept apart.
      if (C.Typed) Retype(NameE, QString::fromUtf8(C.Typed));
      Click(D, "OkBtn");
    });
    Script.Start();
    ASSERT_TRUE(EditMarker(Form, M));
    EXPECT_EQ(Shown, QString::fromUtf8(C.Shown));
    // This must stop the test on a mismatch, since the lines below use the length to read from the
    // name and would run past its end if it were above 47.
    ASSERT_EQ(M.NameLength, C.Stored.size());
    EXPECT_EQ(std::string(M.Name, M.NameLength), C.Stored);
    // Only the length and the characters are written: the rest keeps what it held.
    std::string Rest(M.Name + M.NameLength, sizeof M.Name - M.NameLength);
    // Rebuilds all 47 characters as they were before the dialog, then compares the part behind the
    // new length. In the "cleared" case that length is 0, so the five old letters and the 42 'z'
    // after them must all still be there.
    std::string HeldRest = std::string(C.Held) + std::string(sizeof M.Name - C.Held.size(), 'z');
    EXPECT_EQ(Rest, HeldRest.substr(M.NameLength)) << "bytes beyond the new length changed";
  }
}

}  // namespace
