// The real file dialogs as the window sets them up, offscreen.
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QListView>
#include <QTemporaryDir>
#include <QtTest>

#include "main/dialogs.h"

class TDialogsTest : public QObject {
  Q_OBJECT

 private:
  // The names the dialog lists in its folder with filter chosen.
  static QStringList Listed(QFileDialog& dialog) {
    auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
    if (list == nullptr) return {};
    QStringList names;
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < list->model()->rowCount(root); ++row)
      names.append(list->model()->index(row, 0, root).data().toString());
    names.sort();
    return names;
  }

 private slots:
  // Each filter shows exactly its text and lists what the text promises:
  // "All Files (*.*)" lists files without an extension too.
  void filtersShowTheirTextsAndListWhatTheyPromise_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("text") << "Text Files (*.txt)" << QStringList{"map.txt"};
    QTest::newRow("jpeg") << "Jpeg Files (*.jpg; *.jpeg)" << QStringList{"a.jpeg", "b.jpg"};
    QTest::newRow("all") << "All Files (*.*)" << QStringList{"README", "a.jpeg", "b.jpg", "map.txt"};
  }
  void filtersShowTheirTextsAndListWhatTheyPromise() {
    QFETCH(QString, filter);
    QFETCH(QStringList, listed);
    QTemporaryDir dir;
    for (const char* name : {"README", "a.jpeg", "b.jpg", "map.txt"}) {
      QFile file(dir.filePath(QString::fromLatin1(name)));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    TFileDialogState state;
    state.Filters = {QStringLiteral("Text Files (*.txt)"), QStringLiteral("Jpeg Files (*.jpg; *.jpeg)"),
                     QStringLiteral("All Files (*.*)")};
    state.SelectedFilter = filter;
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    ConfigureFileDialog(dialog, state, QFileDialog::AcceptOpen);
    dialog.setDirectory(dir.path());
    dialog.show();
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types != nullptr);
    QStringList shown;
    for (int i = 0; i < types->count(); ++i) shown.append(types->itemText(i));
    QCOMPARE(shown, state.Filters);
    QCOMPARE(types->currentText(), filter);
    QTRY_COMPARE(Listed(dialog).join(QLatin1Char(' ')), listed.join(QLatin1Char(' ')));
  }

  // Save As asks before it replaces a file the person may not mean to lose.
  void saveAsksBeforeReplacing() {
    TFileDialogState state;
    state.Filters = {QStringLiteral("Text Files (*.txt)"), QStringLiteral("All Files (*.*)")};
    QFileDialog dialog;
    ConfigureFileDialog(dialog, state, QFileDialog::AcceptSave);
    QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
    QVERIFY(!dialog.testOption(QFileDialog::DontConfirmOverwrite));
  }
};

QTEST_MAIN(TDialogsTest)
#include "dialogs_test.moc"
