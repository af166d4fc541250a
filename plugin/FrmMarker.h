// SPDX-License-Identifier: Apache-2.0
// The control point record and its dialog.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Marker.h"

// The dialog needs Qt Widgets. A host that includes this header for the record alone links no
// Qt and sees the record alone; everything that links the plug-in's code sees both.
#if defined(QT_WIDGETS_LIB)

#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The control point dialog: the fourteen values of one control point in edits, "Ввод" and
// "Отмена". A fixed 529 x 177 client area with every control at its pixel place; each control's
// objectName is its name. "Ввод" is the default button (Enter) and accepts once every number
// field holds a number (EditMarker); "Отмена", Esc and
// the close box reject. The form only holds its controls: EditMarker fills and reads them.
// Its controls are children of the form and live as long as it does.
class TMarkerForm : public QDialog {
  Q_OBJECT

 public:
  explicit TMarkerForm(QWidget* Parent = nullptr);

  QLabel* Label1;  // "Позиция X" ... Label14 "Имя"
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;
  QLabel* Label8;
  QLabel* Label9;
  QLabel* Label10;
  QLabel* Label11;
  QLabel* Label12;
  QLabel* Label13;
  QLabel* Label14;
  QFrame* Bevel1;  // the rule above the buttons
  QLineEdit* XE;   // Position
  QLineEdit* YE;
  QLineEdit* ZE;
  QLineEdit* CXE;  // Center
  QLineEdit* CYE;
  QLineEdit* CZE;
  QLineEdit* SXE;  // Scale
  QLineEdit* SYE;
  QLineEdit* SZE;
  QLineEdit* RXE;  // Rotation, degrees
  QLineEdit* RYE;
  QLineEdit* RZE;
  QLineEdit* TimeE;
  QLineEdit* NameE;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
};

// Shows Marker in Form modally. "Ввод" first checks the number fields: one whose text is no
// number (TextToNum's grammar: empty, "abc", "1,5", "nan") is named in a warning box (objectName
// "InputError", over the form) with its range, gets the focus with its text selected, and the
// form stays up. Once all are numbers, every field is read back and Marker changes: numbers
// through TextToNum, clamped (position and centre -1000 .. 1000, scale 0.1 .. 100, rotation
// -3600 .. 3600, time 0 .. 1000), so untouched values come back rounded to two decimals; an
// edited name becomes the first 47 characters typed, as Windows-1251 ("?" for a character it
// cannot hold), writing only its length and characters, while a name left as shown keeps its
// bytes (0x98, shown as "?", among them). Gives true then; on any other end gives false and
// leaves Marker as it was. A name length above 47 (a damaged record) is read as 47. Needs a
// QApplication on the calling thread.
bool EditMarker(TMarkerForm& Form, TMarker& Marker);

// The control point form of the running route dialog, which finds it here; borrowed, set while
// MoverDialog runs and null otherwise.
extern TMarkerForm* MarkerForm;

namespace kestrel {

// The dialogs ask for "MS Sans Serif" 8 pt. Unless the application already substitutes that
// family, it is mapped to DejaVu Sans Condensed (whose widths come closest, so the captions fit
// the controls' places), then DejaVu Sans: fonts with Cyrillic glyphs. Idempotent.
void SubstituteDialogFont();
// The font both dialogs use.
QFont DialogFont();
// Both dialogs: fixed size, a caption with a close box, no minimise or maximise box.
Qt::WindowFlags DialogFlags();

// Controls of both dialogs, made as children of Form at their pixel places, objectName Name.
// A label sizes itself to its text, never below the size its place was laid out for.
QLabel* MakeLabel(QWidget* Form, const char* Name, int Left, int Top, int Width, int Height,
                  const char* Utf8Caption);
QPushButton* MakeButton(QWidget* Form, const char* Name, int Left, int Top,
                        const char* Utf8Caption);               // 65 x 25
QFrame* MakeRule(QWidget* Form, int Left, int Top, int Width);  // "Bevel1", 2 pixels high

}  // namespace kestrel

#endif  // QT_WIDGETS_LIB
