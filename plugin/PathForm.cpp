// SPDX-License-Identifier: Apache-2.0
// What a path stores, declared once. Adding a field to a path is one edit here and its member
// in FrmPath.h: the path's Load, Save and Assign, the walks and the public path API follow.
#include "PathForm.h"

#include "FrmPath.h"
#include "Marker.h"

// The record's fields as they lie in it: stored raw, the record is a block of its members.
static_assert(
    kestrel::BlockSizeOf<&TMarker::Position, &TMarker::Center, &TMarker::Scale, &TMarker::Rotation,
                         &TMarker::Time, &TMarker::NameLength, &TMarker::Name> == sizeof(TMarker));

const std::vector<kestrel::BlockField>& kestrel::MarkerFields() {
  static const std::vector<BlockField> Fields =
      BlockFields<&TMarker::Position, &TMarker::Center, &TMarker::Scale, &TMarker::Rotation,
                  &TMarker::Time, &TMarker::NameLength, &TMarker::Name>(
          {"Position", "Center", "Scale", "Rotation", "Time", "NameLength", "Name"});
  return Fields;
}

const kestrel::StoredForm& PathForm() {
  static const kestrel::StoredForm Form(
      "TPath", &kestrel::MoverForm(),
      {
          kestrel::ListPart<&TPath::Markers>("Markers", "TArray", sizeof(TMarker),
                                             kestrel::MarkerFields()),
          kestrel::BlockPart<&TPath::Current, &TPath::Next, &TPath::Elapsed>(
              "state", {"Current", "Next", "Elapsed"}),
      });
  return Form;
}
