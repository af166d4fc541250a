// SPDX-License-Identifier: Apache-2.0
// The route parameters dialog and MoverDialog (declared in Kestrel.h), through which the host
// gives a scene object a path or edits its path.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "FrmMarker.h"
#include "FrmPath.h"

// ============================================================================================
// The route parameters dialog and MoverDialog (declared in Kestrel.h), through which the host
// gives a scene object a path or edits its path
// ============================================================================================

class QFrame;
class QLabel;
class QListWidget;
class QPushButton;

// The route parameters dialog: the control points of a path, one list entry each; "Свойства"
// edits the selected point in the control point dialog, "Добавить" and "Удалить" add and
// delete, "Ввод" (the default button, Enter) accepts, "Отмена", Esc and the close box reject.
// Buttons that do not apply do nothing, without a message. All editing happens on the
// dialog's own list, WorkMarkers; MoverDialog hands it to a new path or drops it. A fixed
// 280 x 161 client area, every control at its pixel place with its name as objectName.
// Invariant after every handler: MarkerList holds one entry per working point, in order, each
// showing that point's label (MarkerLabel).
class TOpsForm : public QDialog {
  Q_OBJECT

 public:
  explicit TOpsForm(QWidget* Parent = nullptr);
  ~TOpsForm() override;

  // Edits the selected point in MarkerForm. On OK the point is written back and its entry
  // relabelled, and stays selected; with nothing selected, or the edit cancelled, nothing
  // changes.
  void OpsBtnClick(QObject* Sender);
  // With point s selected, a new point goes in at s + 1 halfway along the segment from s to the
  // point after it (round the loop): position, centre, scale and rotation halfway, and s's
  // time shared out, half to s and half to the new point, so the motion stays as it was. It is
  // a copy of s whose name has length 0 (its other bytes as they were). With nothing selected,
  // DefaultMarker goes at the end. The new point is selected.
  void AddBtnClick(QObject* Sender);
  // Deletes the selected point while more than 2 are left; the point that took its place (the
  // last one, when the last was deleted) is selected.
  void DelBtnClick(QObject* Sender);
  // Rebuilds MarkerList from WorkMarkers, which clears the selection.
  void FillMarkerList();

  // While the dialog is up, WorkMarkers' items are the form's dynamic property of this name:
  // a QByteArray of the 100-byte records in loop order, renewed (a QDynamicPropertyChangeEvent)
  // before the list shows each change. A host sees through it what the dialog would hand over,
  // without linking the dialog's class.
  static constexpr const char* kWorkMarkersProperty = "WorkMarkers";

  // The working list, read-only: what the dialog would hand over on OK.
  const TArray* WorkList() const { return WorkMarkers.get(); }

  QLabel* Label1;  // "Контрольные точки"
  QListWidget* MarkerList;
  QPushButton* OpsBtn;
  QPushButton* AddBtn;
  QPushButton* DelBtn;
  QFrame* Bevel1;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

 private:
  friend void ::MoverDialog(std::unique_ptr<TStoredObj>& Slot);

  // The selected entry, or -1.
  int32_t Selected() const;
  // Renews the property kWorkMarkersProperty from WorkMarkers.
  void PublishWorkMarkers();

  // Owned; ItemSize 100, one TMarker per element. Never null while the dialog is shown.
  std::unique_ptr<TArray> WorkMarkers;
};

// The route form of the running MoverDialog; borrowed, set while it runs and null otherwise.
extern TOpsForm* OpsForm;

namespace kestrel {

namespace msg {
// The label of an unnamed control point: this prefix and its 1-based place in the list.
inline constexpr Cp1251Literal UnnamedPoint{"Контрольная точка "};
}  // namespace msg

// A point's label in the route dialog (Windows-1251): its name if it has one (blanks count),
// else msg::UnnamedPoint and Index + 1. A name length above 47 is read as 47.
std::string MarkerLabel(const TMarker& M, int32_t Index);

// What MoverDialog raises for a mover that is not a TPath: what() is "Invalid class typecast".
// The library exports no type but its functions, so a host catches it as std::bad_cast (or
// std::exception), whose type information libstdc++ shares.
class InvalidTypecast : public std::bad_cast {
 public:
  const char* what() const noexcept override;
};

}  // namespace kestrel

// ============================================================================================
// End of the route parameters dialog
// ============================================================================================
