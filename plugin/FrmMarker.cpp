// SPDX-License-Identifier: Apache-2.0
// The control point dialog.
#include "FrmMarker.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>

#include "Core.h"
#include "Scene3D.h"

TMarkerForm* MarkerForm = nullptr;

namespace kestrel {

void SubstituteDialogFont() {
  static const QString Family = QStringLiteral("MS Sans Serif");
  // A host that maps the family itself knows its fonts better than we do.
  if (!QFont::substitutes(Family).isEmpty()) return;
  QFont::insertSubstitutions(
      Family, {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
}

QFont DialogFont() {
  SubstituteDialogFont();
  QFont F(QStringLiteral("MS Sans Serif"));
  F.setPointSize(8);  // 11 pixels at 96 dpi
  return F;
}

Qt::WindowFlags DialogFlags() {
  return Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
         Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
}

QLabel* MakeLabel(QWidget* Form, const char* Name, int Left, int Top, int Width, int Height,
                  const char* Utf8Caption) {
  auto* L = new QLabel(QString::fromUtf8(Utf8Caption), Form);
  L->setObjectName(QString::fromLatin1(Name));
  L->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  const int TextWidth = L->fontMetrics().horizontalAdvance(L->text());
  L->setGeometry(Left, Top, std::max(Width, TextWidth), Height);
  return L;
}

QPushButton* MakeButton(QWidget* Form, const char* Name, int Left, int Top,
                        const char* Utf8Caption) {
  auto* B = new QPushButton(QString::fromUtf8(Utf8Caption), Form);
  B->setObjectName(QString::fromLatin1(Name));
  B->setGeometry(Left, Top, 65, 25);
  return B;
}

QFrame* MakeRule(QWidget* Form, int Left, int Top, int Width) {
  auto* F = new QFrame(Form);
  F->setObjectName(QStringLiteral("Bevel1"));
  F->setFrameShape(QFrame::HLine);
  F->setFrameShadow(QFrame::Sunken);
  F->setGeometry(Left, Top, Width, 2);
  return F;
}

}  // namespace kestrel

namespace {

QLineEdit* MakeEdit(QWidget* Form, const char* Name, int Left, int Top, int Width,
                    const char* Text) {
  auto* E = new QLineEdit(QString::fromLatin1(Text), Form);
  E->setObjectName(QString::fromLatin1(Name));
  // The edits take any text of any length; the numbers are judged on confirmation.
  E->setMaxLength(INT_MAX);
  E->setGeometry(Left, Top, Width, 21);
  return E;
}

// The bounds applied on confirmation; the minimum is also the value of text that is no number.
struct Range {
  float Min;
  float Max;
};
constexpr Range kPlace{-1000, 1000};  // position and centre
constexpr Range kScale{0.1f, 100};
constexpr Range kAngle{-3600, 3600};
constexpr Range kTime{0, 1000};

float Read(const QLineEdit* E, Range R) { return TextToNum(E->text().toStdString(), R.Min, R.Max); }

void Show(QLineEdit* E, float Value) { E->setText(QString::fromStdString(NumToText(Value))); }

// A number edit with the label that names it and the range its value is clamped to.
struct NumberField {
  QLineEdit* Edit;
  QLabel* Caption;
  Range R;
};

std::array<NumberField, 13> NumberFields(const TMarkerForm& F) {
  return {{{F.XE, F.Label1, kPlace},
           {F.YE, F.Label2, kPlace},
           {F.ZE, F.Label3, kPlace},
           {F.CXE, F.Label4, kPlace},
           {F.CYE, F.Label5, kPlace},
           {F.CZE, F.Label6, kPlace},
           {F.SXE, F.Label7, kScale},
           {F.SYE, F.Label8, kScale},
           {F.SZE, F.Label9, kScale},
           {F.RXE, F.Label10, kAngle},
           {F.RYE, F.Label11, kAngle},
           {F.RZE, F.Label12, kAngle},
           {F.TimeE, F.Label13, kTime}}};
}

QString RangeText(float Value) { return QString::fromStdString(NumToText(Value)); }

// "Ввод": a field whose text is no number would silently become its minimum, so the first such
// field is named in a message and gets the focus, and the form stays up. Numbers out of range
// are still clamped on the way back.
void OkBtnClick(TMarkerForm& Form) {
  for (const NumberField& F : NumberFields(Form)) {
    const QString Text = F.Edit->text();
    if (kestrel::IsNumberText(Text.toStdString())) continue;
    const QString Problem = Text.trimmed().isEmpty()
                                ? QStringLiteral("Поле «%1» пусто.").arg(F.Caption->text())
                                : QStringLiteral("«%1» — не число.").arg(Text);
    QMessageBox Box(QMessageBox::Warning, Form.windowTitle(),
                    Problem + QStringLiteral(" В поле «%1» нужно число от %2 до %3.")
                                  .arg(F.Caption->text(), RangeText(F.R.Min), RangeText(F.R.Max)),
                    QMessageBox::Ok, &Form);
    Box.setObjectName(QStringLiteral("InputError"));
    Box.setTextFormat(Qt::PlainText);
    Box.exec();
    F.Edit->setFocus();
    F.Edit->selectAll();
    return;
  }
  Form.accept();
}

}  // namespace

using kestrel::MakeButton;
using kestrel::MakeLabel;

TMarkerForm::TMarkerForm(QWidget* Parent) : QDialog(Parent, kestrel::DialogFlags()) {
  setObjectName(QStringLiteral("MarkerForm"));
  setWindowTitle(QStringLiteral("Контрольная точка"));
  setFont(kestrel::DialogFont());
  setFixedSize(529, 177);

  Label1 = MakeLabel(this, "Label1", 8, 8, 54, 13, "Позиция X");
  Label2 = MakeLabel(this, "Label2", 8, 40, 54, 13, "Позиция Y");
  Label3 = MakeLabel(this, "Label3", 8, 72, 54, 13, "Позиция Z");
  Label4 = MakeLabel(this, "Label4", 144, 8, 41, 13, "Центр X");
  Label5 = MakeLabel(this, "Label5", 144, 40, 41, 13, "Центр Y");
  Label6 = MakeLabel(this, "Label6", 144, 72, 41, 13, "Центр Z");
  Label7 = MakeLabel(this, "Label7", 264, 8, 56, 13, "Масштаб X");
  Label8 = MakeLabel(this, "Label8", 264, 40, 56, 13, "Масштаб Y");
  Label9 = MakeLabel(this, "Label9", 264, 72, 56, 13, "Масштаб Z");
  Label10 = MakeLabel(this, "Label10", 400, 8, 53, 13, "Поворот X");
  Label11 = MakeLabel(this, "Label11", 400, 40, 53, 13, "Поворот Y");
  Label12 = MakeLabel(this, "Label12", 400, 72, 53, 13, "Поворот Z");
  Label13 = MakeLabel(this, "Label13", 8, 104, 33, 13, "Время");
  Label14 = MakeLabel(this, "Label14", 144, 104, 22, 13, "Имя");

  Bevel1 = kestrel::MakeRule(this, 8, 136, 513);

  // Made in tab order, so the focus chain already runs down each column in turn.
  XE = MakeEdit(this, "XE", 72, 8, 57, "0");
  YE = MakeEdit(this, "YE", 72, 40, 57, "0");
  ZE = MakeEdit(this, "ZE", 72, 72, 57, "0");
  CXE = MakeEdit(this, "CXE", 192, 8, 57, "0");
  CYE = MakeEdit(this, "CYE", 192, 40, 57, "0");
  CZE = MakeEdit(this, "CZE", 192, 72, 57, "0");
  SXE = MakeEdit(this, "SXE", 328, 8, 57, "1");
  SYE = MakeEdit(this, "SYE", 328, 40, 57, "1");
  SZE = MakeEdit(this, "SZE", 328, 72, 57, "1");
  RXE = MakeEdit(this, "RXE", 464, 8, 57, "0");
  RYE = MakeEdit(this, "RYE", 464, 40, 57, "0");
  RZE = MakeEdit(this, "RZE", 464, 72, 57, "0");
  TimeE = MakeEdit(this, "TimeE", 72, 104, 57, "1");
  NameE = MakeEdit(this, "NameE", 192, 104, 193, "");
  OkBtn = MakeButton(this, "OkBtn", 384, 144, "Ввод");
  CancelBtn = MakeButton(this, "CancelBtn", 456, 144, "Отмена");

  QWidget* Order[] = {XE,  YE,  ZE,  CXE, CYE,   CZE,   SXE,   SYE,
                      SZE, RXE, RYE, RZE, TimeE, NameE, OkBtn, CancelBtn};
  for (std::size_t i = 1; i < std::size(Order); ++i) setTabOrder(Order[i - 1], Order[i]);
  XE->setFocus();

  // Enter in an edit presses the default button; on a focused button it presses that button,
  // as the buttons are auto-default. Esc and the close box reject, as "Отмена" does.
  OkBtn->setDefault(true);
  connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtnClick(*this); });
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

bool EditMarker(TMarkerForm& Form, TMarker& Marker) {
  Show(Form.XE, Marker.Position.X);
  Show(Form.YE, Marker.Position.Y);
  Show(Form.ZE, Marker.Position.Z);
  Show(Form.CXE, Marker.Center.X);
  Show(Form.CYE, Marker.Center.Y);
  Show(Form.CZE, Marker.Center.Z);
  Show(Form.SXE, Marker.Scale.X);
  Show(Form.SYE, Marker.Scale.Y);
  Show(Form.SZE, Marker.Scale.Z);
  Show(Form.RXE, Marker.Rotation.X);
  Show(Form.RYE, Marker.Rotation.Y);
  Show(Form.RZE, Marker.Rotation.Z);
  Show(Form.TimeE, Marker.Time);
  const std::size_t Held = std::min<std::size_t>(Marker.NameLength, TMarker::kMaxNameLength);
  const QString Shown =
      QString::fromStdString(kestrel::Cp1251ToUtf8(std::string_view(Marker.Name, Held)));
  Form.NameE->setText(Shown);

  if (Form.exec() != QDialog::Accepted) return false;

  Marker.Position = {Read(Form.XE, kPlace), Read(Form.YE, kPlace), Read(Form.ZE, kPlace)};
  Marker.Center = {Read(Form.CXE, kPlace), Read(Form.CYE, kPlace), Read(Form.CZE, kPlace)};
  Marker.Scale = {Read(Form.SXE, kScale), Read(Form.SYE, kScale), Read(Form.SZE, kScale)};
  Marker.Rotation = {Read(Form.RXE, kAngle), Read(Form.RYE, kAngle), Read(Form.RZE, kAngle)};
  Marker.Time = Read(Form.TimeE, kTime);

  // A name left as it was shown keeps its bytes: the one byte without a character (0x98)
  // shows as "?" and would come back as one. Only a damaged length is mended.
  if (Form.NameE->text() == Shown) {
    Marker.NameLength = static_cast<uint8_t>(Held);
    return true;
  }
  // Every character becomes one byte ("?" where Windows-1251 has none), so the first 47 bytes
  // are the first 47 characters typed.
  const std::string Name = kestrel::Utf8ToCp1251(Form.NameE->text().toStdString());
  const std::size_t Kept = std::min(Name.size(), TMarker::kMaxNameLength);
  Marker.NameLength = static_cast<uint8_t>(Kept);
  std::memcpy(Marker.Name, Name.data(), Kept);
  return true;
}
