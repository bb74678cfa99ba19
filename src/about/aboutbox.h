#pragma once
#include <QDialog>
#include <QPixmap>
#include <QString>

// The About box: the program's picture, name and title, and three credit
// lines. The window that opens it hands over its caption and picture, so
// the box repeats them exactly.
class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  TAboutBox(QWidget* owner, const QString& title, const QPixmap& picture);

 protected:
  void showEvent(QShowEvent* event) override;
};
