#pragma once
#include <string>
#include <vector>

class QComboBox;

// The city list shown in the overview's combo box: its order, its selection
// and whether it holds changes not yet saved. Entries are kept as the bytes
// read or composed (the combo's item data) and shown as UTF-8, in the list's
// case-blind order; equal entries keep the order they came in.
class TCityList {
 public:
  // combo is not owned and outlives the list.
  explicit TCityList(QComboBox& combo) : FCombo(combo) {}

  int Count() const;
  std::string Entry(int index) const;
  std::vector<std::string> Entries() const;
  // The selected entry's index, -1 when none is selected.
  int Selected() const;
  // Cities added or deleted since the list was saved or replaced.
  bool Changed() const { return FChanged; }
  void MarkSaved() { FChanged = false; }

  // Inserts entry at its place in the order (after equal ones) and returns
  // its index; the selection and the changed flag are left to the caller.
  int Insert(const std::string& entry);
  // A city the user adds: inserted, the selection as it was, the list changed.
  void Add(const std::string& entry);
  // Removes the selected entry, leaving nothing selected; false when none
  // was selected.
  bool DeleteSelected();
  // The list of a newly opened map: the first entry selected (without a
  // pick by the user, so nothing flies), nothing changed.
  void Replace(const std::vector<std::string>& entries);

 private:
  QComboBox& FCombo;
  bool FChanged = false;
};
