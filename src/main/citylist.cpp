#include "main/citylist.h"

#include <QByteArray>
#include <QCollator>
#include <QComboBox>
#include <QString>

int TCityList::Count() const { return FCombo.count(); }

std::string TCityList::Entry(int index) const { return FCombo.itemData(index).toByteArray().toStdString(); }

std::vector<std::string> TCityList::Entries() const {
  std::vector<std::string> entries;
  entries.reserve(static_cast<size_t>(FCombo.count()));
  for (int i = 0; i < FCombo.count(); ++i) entries.push_back(Entry(i));
  return entries;
}

int TCityList::Selected() const { return FCombo.currentIndex(); }

int TCityList::Insert(const std::string& entry) {
  const QString text = QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size()));
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // After every entry that does not sort after it.
  int low = 0, high = FCombo.count();
  while (low < high) {
    const int mid = (low + high) / 2;
    if (collator.compare(FCombo.itemText(mid), text) <= 0)
      low = mid + 1;
    else
      high = mid;
  }
  FCombo.insertItem(low, text, QByteArray(entry.data(), static_cast<qsizetype>(entry.size())));
  return low;
}

void TCityList::Add(const std::string& entry) {
  // An entry inserted into an empty list would become selected; the
  // selection stays as it was.
  const bool noneSelected = FCombo.currentIndex() < 0;
  Insert(entry);
  if (noneSelected) FCombo.setCurrentIndex(-1);
  FChanged = true;
}

bool TCityList::DeleteSelected() {
  const int index = FCombo.currentIndex();
  if (index < 0) return false;
  FCombo.removeItem(index);
  // The list would select a neighbour; nothing stays selected until the
  // user picks an entry.
  FCombo.setCurrentIndex(-1);
  FChanged = true;
  return true;
}

void TCityList::Replace(const std::vector<std::string>& entries) {
  FCombo.clear();
  FChanged = false;
  for (const std::string& entry : entries) Insert(entry);
  // Setting the index is not a pick by the user: nothing flies.
  if (FCombo.count() > 0) FCombo.setCurrentIndex(0);
}
