#pragma once
#include <QColor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <utility>

#include "main/mainform.h"
#include "scripteddialogs.h"

// A fresh window on scripted dialogs with a scratch folder, made for every
// test function and taken down after it. A test class derives from it next to
// QObject and calls Start() from init() and Stop() from cleanup().
template <class TForm = TMainForm>
class TWindowFixture {
 protected:
  TScriptedDialogs* Dialogs = nullptr;  // owned here; the window only refers to it
  std::unique_ptr<TForm> Form;
  std::unique_ptr<QTemporaryDir> Dir;  // scratch folder of the current test
  QString StartFolder;                  // the current folder before the test, put back after it

  // Makes the window without showing it, so a test can size it first; the
  // window gets the dialogs and then args.
  template <class... TArgs>
  void Make(TArgs&&... args) {
    StartFolder = QDir::currentPath();
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    Dialogs = new TScriptedDialogs;
    Form = std::make_unique<TForm>(*Dialogs, std::forward<TArgs>(args)...);
  }
  void Show() {
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
  }
  // The usual window: comma as the decimal separator, shown.
  void Start() {
    Make(',');
    if (QTest::currentTestFailed()) return;
    Show();
  }
  // Lets the load an open started run to its end, the event loop going on
  // meanwhile as it does for a person; the outcome comes back as a queued
  // call. The limit only keeps a broken load from hanging the run.
  void WaitForLoad() { QTRY_VERIFY_WITH_TIMEOUT(!Form->Loading(), 60000); }
  // Drags data over the middle of the window and drops it there, as a file
  // manager does; false when the window does not take it.
  bool DropOnWindow(const QMimeData& data) {
    const QPoint at(Form->width() / 2, Form->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QCoreApplication::sendEvent(Form.get(), &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Form.get(), &dropped);
    return dropped.isAccepted();
  }
  // A test may leave the current folder inside the scratch folder, so it is
  // put back before the scratch folder goes.
  void Stop() {
    Form.reset();
    delete Dialogs;
    Dialogs = nullptr;
    QDir::setCurrent(StartFolder);
    Dir.reset();
  }
};

// Writes a width x height JPEG whose pixel (x, y) is pixel(x, y).
template <class TPixel>
void WriteJpeg(const QString& path, int width, int height, int quality, TPixel pixel) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, pixel(x, y));
  QVERIFY(image.save(path, "JPG", quality));
}

// A JPEG of one colour: its decoded pixels are that colour within a few steps.
inline void WriteJpeg(const QString& path, int width, int height, int quality, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QVERIFY(image.save(path, "JPG", quality));
}
