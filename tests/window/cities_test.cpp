// The city list of the main window: adding, deleting, choosing and saving
// cities, and the question before unsaved cities would be lost. Run
// offscreen with scripted dialogs.
#include <QAction>
#include <QCollator>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <sys/resource.h>

#include "calc/map/city.h"
#include "main/mainform.h"
#include "scripteddialogs.h"
#include "windowfixture.h"

Q_DECLARE_METATYPE(TViewPoint)
Q_DECLARE_METATYPE(TDialogs::TSaveAnswer)

char* toString(const TViewPoint& v) {
  return QTest::toString(
      QStringLiteral("(%1, %2, %3)").arg(v.X, 0, 'g', 17).arg(v.Y, 0, 'g', 17).arg(v.Altitude, 0, 'g', 17));
}

namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll();
}

void WriteJpeg(const QString& path, int width, int height) {
  ::WriteJpeg(path, width, height, 90, QColor(40, 120, 200));
}

// Three entries out of order (with a case that a byte order would sort
// differently), among lines that are no entries, with LF breaks only.
const QByteArray kCoastMap =
    "coast.jpg\nlakeside; 10; 20; 300;\nplain words\nHarbour; 1200; 800; 400;\n\nalpha; 1; 2; 3; a note\n";

}  // namespace

class TCitiesTest : public QObject, protected TWindowFixture<> {
  Q_OBJECT

 private:
  QComboBox* Combo() { return Form->findChild<QComboBox*>(QStringLiteral("CityCombo")); }
  QAction* Action(const char* name) { return Form->findChild<QAction*>(QString::fromLatin1(name)); }
  QString Path(const char* name) const { return Dir->filePath(QString::fromLatin1(name)); }
  void Open(const QString& path) {
    Dialogs->OpenAnswers.append(path);
    Action("OpenMapFile")->trigger();
    WaitForLoad();
  }
  QString WriteCoastMap() {
    WriteJpeg(Path("coast.jpg"), 200, 100);
    WriteFile(Path("coast.txt"), kCoastMap);
    return Path("coast.txt");
  }
  QStringList Entries() const {
    QStringList entries;
    for (int i = 0; i < Form->CityCount(); ++i) entries.append(QString::fromStdString(Form->CityEntry(i)));
    return entries;
  }
  void AddCity(const QString& name) {
    Dialogs->InputAnswers.append(name);
    Action("AddCity")->trigger();
  }
  // Picks an entry as the user does, with the keyboard on the closed list.
  void Choose(int index) {
    QComboBox* combo = Combo();
    combo->setFocus();
    if (index > 0) {
      combo->setCurrentIndex(index - 1);
      QTest::keyClick(combo, Qt::Key_Down);
    } else {
      combo->setCurrentIndex(1);
      QTest::keyClick(combo, Qt::Key_Up);
    }
    QCOMPARE(combo->currentIndex(), index);
  }
  QStringList ErrorTexts() const {
    QStringList texts;
    for (const auto& e : Dialogs->Errors) texts.append(e.Title + QStringLiteral(": ") + e.Text);
    return texts;
  }

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init() { Start(); }

  void cleanup() { Stop(); }

  void addCity_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<TViewPoint>("view");
    QTest::addColumn<QByteArray>("entry");  // empty: refused
    QTest::addColumn<QString>("error");

    QTest::newRow("ties to even") << "Harbour" << TViewPoint{1234.5, 801.7, 300}
                                  << QByteArray("Harbour; 1234; 802; 300;") << QString();
    QTest::newRow("empty name") << "" << TViewPoint{10, 20, 30} << QByteArray("; 10; 20; 30;") << QString();
    QTest::newRow("spaces kept") << " Old Mill " << TViewPoint{88.4, 4010, 640.5}
                                 << QByteArray(" Old Mill ; 88; 4010; 640;") << QString();
    QTest::newRow("non-ASCII as UTF-8") << QString::fromUtf8("Z\xC3\xBCrich") << TViewPoint{1, 2, 3}
                                        << QByteArray("Z\xC3\xBCrich; 1; 2; 3;") << QString();
    QTest::newRow("just left of the image rounds to 0") << "Edge" << TViewPoint{-0.5, 0, 300}
                                                        << QByteArray("Edge; 0; 0; 300;") << QString();
    QTest::newRow("name with ;") << "Har;bour" << TViewPoint{1, 2, 3} << QByteArray()
                                 << "A city name cannot contain \";\"";
    QTest::newRow("left of the image") << "West" << TViewPoint{-0.6, 5, 300} << QByteArray()
                                       << "The city cannot be stored: the view lies left of or above the image.";
    QTest::newRow("above the image") << "North" << TViewPoint{5, -20, 300} << QByteArray()
                                     << "The city cannot be stored: the view lies left of or above the image.";
  }

  // An entry for the current view, composed from the name typed; names and
  // views that would not read back as the same city are refused with their
  // reason, and nothing is added.
  void addCity() {
    QFETCH(QString, name);
    QFETCH(TViewPoint, view);
    QFETCH(QByteArray, entry);
    QFETCH(QString, error);
    WriteJpeg(Path("coast.jpg"), 200, 100);
    Open(Path("coast.jpg"));
    Form->SetView(view);

    AddCity(name);

    QCOMPARE(Dialogs->Inputs.size(), 1);
    QCOMPARE(Dialogs->Inputs[0].Title, QStringLiteral("Name this City"));
    QCOMPARE(Dialogs->Inputs[0].Prompt, QStringLiteral("Name:"));
    QCOMPARE(Dialogs->Inputs[0].MaxLength, 255);
    QCOMPARE(Dialogs->Inputs[0].StartText, QString());
    QCOMPARE(Form->View(), view);
    if (entry.isEmpty()) {
      QCOMPARE(Form->CityCount(), 0);
      QCOMPARE(ErrorTexts(), QStringList{QStringLiteral("Glisko: ") + error});
    } else {
      QVERIFY(Dialogs->Errors.isEmpty());
      QCOMPARE(Form->CityCount(), 1);
      QCOMPARE(QByteArray::fromStdString(Form->CityEntry(0)), entry);
      QCOMPARE(Combo()->itemText(0), QString::fromUtf8(entry));
      // Added to an empty list, it is not selected by that.
      QCOMPARE(Combo()->currentIndex(), -1);
    }
  }

  void addCancelledAddsNothing() {
    Open(WriteCoastMap());
    const QStringList before = Entries();
    Action("AddCity")->trigger();  // no answer scripted: cancelled
    QCOMPARE(Dialogs->Inputs.size(), 1);
    QCOMPARE(Entries(), before);
    QVERIFY(Dialogs->Errors.isEmpty());
    // Nothing changed, so nothing is asked on closing.
    QVERIFY(Form->close());
    QVERIFY(Dialogs->SaveQuestions.isEmpty());
  }

  // Entries go to their place in a case-blind order; the entry selected
  // stays selected, and no selection stays none.
  void sortedPlaceKeepsTheSelection() {
    Open(WriteCoastMap());
    QCOMPARE(Combo()->currentIndex(), 0);
    Combo()->setCurrentIndex(1);  // Harbour
    Form->SetView({5, 6, 7});
    for (const char* name : {"Beta", "aardvark", "harbour", "Zed", "HARBOUR", "Lake"}) AddCity(QString::fromLatin1(name));

    const QStringList entries = Entries();
    QCOMPARE(entries.size(), 9);
    QCOMPARE(entries.first(), QStringLiteral("aardvark; 5; 6; 7;"));
    QCOMPARE(entries[1], QStringLiteral("alpha; 1; 2; 3; a note"));
    QCOMPARE(entries[2], QStringLiteral("Beta; 5; 6; 7;"));
    QCOMPARE(entries.last(), QStringLiteral("Zed; 5; 6; 7;"));
    // The three harbours stand together (equal ones in either order), then
    // the lakes.
    QCOMPARE(entries.mid(3, 3).join(QLatin1Char('|')).toLower().count(QStringLiteral("harbour;")), 3);
    QCOMPARE(entries[6], QStringLiteral("Lake; 5; 6; 7;"));
    QCOMPARE(entries[7], QStringLiteral("lakeside; 10; 20; 300;"));
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (int i = 1; i < entries.size(); ++i) QVERIFY2(collator.compare(entries[i - 1], entries[i]) <= 0, qPrintable(entries[i]));

    QCOMPARE(Combo()->currentText(), QStringLiteral("Harbour; 1200; 800; 400;"));
    QCOMPARE(Form->View(), (TViewPoint{5, 6, 7}));

    // After a delete nothing is selected, and adding keeps it so.
    Action("DeleteCity")->trigger();
    AddCity(QStringLiteral("Another"));
    QCOMPARE(Combo()->currentIndex(), -1);
    QCOMPARE(Form->CityCount(), 9);
  }

  void deleteCity() {
    Open(WriteCoastMap());
    Form->SetView({5, 6, 7});
    Combo()->setCurrentIndex(1);
    Action("DeleteCity")->trigger();
    QCOMPARE(Entries(), (QStringList{QStringLiteral("alpha; 1; 2; 3; a note"), QStringLiteral("lakeside; 10; 20; 300;")}));
    QCOMPARE(Combo()->currentIndex(), -1);
    QCOMPARE(Combo()->currentText(), QString());
    QCOMPARE(Form->View(), (TViewPoint{5, 6, 7}));
    // Nothing selected: nothing goes.
    Action("DeleteCity")->trigger();
    QCOMPARE(Form->CityCount(), 2);
    QVERIFY(Dialogs->Errors.isEmpty());
  }

  void deleteTheOnlyEntryThenOnAnEmptyList() {
    WriteJpeg(Path("coast.jpg"), 200, 100);
    WriteFile(Path("one.txt"), "coast.jpg\r\nHarbour; 1200; 800; 400;\r\n");
    Open(Path("one.txt"));
    QCOMPARE(Combo()->currentIndex(), 0);
    Action("DeleteCity")->trigger();
    QCOMPARE(Form->CityCount(), 0);
    QCOMPARE(Combo()->currentIndex(), -1);
    Action("DeleteCity")->trigger();
    QCOMPARE(Form->CityCount(), 0);
    QVERIFY(Dialogs->Errors.isEmpty());

    // A JPEG opened directly empties the list; deleting on it changes
    // nothing, so nothing is asked on closing.
    Dialogs->SaveQuestionAnswers = {TDialogs::TSaveAnswer::Discard};
    Open(Path("coast.jpg"));
    Action("DeleteCity")->trigger();
    QVERIFY(Form->close());
    QCOMPARE(Dialogs->SaveQuestions.size(), 1);  // the one before the open only
  }

  // Picking an entry flies to its stored view; a number the entry cannot
  // hold shows the error and moves nothing.
  void chooseFliesToTheStoredView() {
    WriteJpeg(Path("coast.jpg"), 2000, 1000);
    WriteFile(Path("coast.txt"), "coast.jpg\r\nBad; 99999999999; 1; 1;\r\nLighthouse; 5210; 330; 1200;\r\n");
    Open(Path("coast.txt"));
    QCOMPARE(Form->View(), (TViewPoint{0, 0, 300}));  // the program's own selection does not fly
    Form->SetView({1234.5, 801.7, 300});
    AddCity(QStringLiteral("Harbour"));
    Form->SetView({0, 0, 1});
    AddCity(QString());
    QCOMPARE(Entries(), (QStringList{QStringLiteral("; 0; 0; 1;"), QStringLiteral("Bad; 99999999999; 1; 1;"),
                                     QStringLiteral("Harbour; 1234; 802; 300;"),
                                     QStringLiteral("Lighthouse; 5210; 330; 1200;")}));

    // The fastest flights: the test waits for each one to land.
    Form->findChild<QSlider*>(QStringLiteral("speedTrackBar"))->setValue(50);
    Form->SetView({100, 100, 500});
    Choose(2);
    QCOMPARE(Form->View(), (TViewPoint{1234, 802, 300}));
    Choose(3);
    QCOMPARE(Form->View(), (TViewPoint{5210, 330, 1200}));
    Choose(0);
    QCOMPARE(Form->View(), (TViewPoint{0, 0, 1}));
    QVERIFY(Dialogs->Errors.isEmpty());

    Form->SetView({100, 100, 500});
    Choose(1);
    QCOMPARE(ErrorTexts(), QStringList{QStringLiteral("Glisko: '99999999999' is not a valid integer value.")});
    QCOMPARE(Form->View(), (TViewPoint{100, 100, 500}));
    QCOMPARE(Form->CityCount(), 4);
  }

  // Saved and opened again, a list comes back the same: the image line as
  // it was, the entries in list order, CR LF after every line, and the
  // lines that were no entries gone.
  void saveAndOpenAgain() {
    Open(WriteCoastMap());
    Form->SetView({1234.5, 801.7, 300});
    AddCity(QStringLiteral("Harbour"));
    QDir(Dir->path()).mkdir(QStringLiteral("out"));
    Dialogs->SaveAnswers = {Dir->filePath(QStringLiteral("out/saved.txt"))};
    Action("SaveMapFile")->trigger();

    QCOMPARE(Dialogs->LastSaveState.Filters,
             (QStringList{QStringLiteral("Text Files (*.txt)"), QStringLiteral("All Files (*.*)")}));
    QCOMPARE(Dialogs->LastSaveState.DefaultSuffix, QStringLiteral("txt"));
    QVERIFY(Dialogs->Errors.isEmpty());
    const QByteArray expected =
        "coast.jpg\r\nalpha; 1; 2; 3; a note\r\nHarbour; 1200; 800; 400;\r\nHarbour; 1234; 802; 300;\r\n"
        "lakeside; 10; 20; 300;\r\n";
    QCOMPARE(ReadFile(Dir->filePath(QStringLiteral("out/saved.txt"))), expected);
    // The chosen file's folder is current now.
    QCOMPARE(QDir::current().canonicalPath(), QDir(Dir->filePath(QStringLiteral("out"))).canonicalPath());
    // Saving changes nothing else.
    QCOMPARE(Form->View(), (TViewPoint{1234.5, 801.7, 300}));
    QCOMPARE(Combo()->currentIndex(), 0);

    // The relative image path is found again once the picture is beside it.
    QVERIFY(QFile::copy(Path("coast.jpg"), Dir->filePath(QStringLiteral("out/coast.jpg"))));
    const QStringList before = Entries();
    Open(Dir->filePath(QStringLiteral("out/saved.txt")));
    QVERIFY(Dialogs->SaveQuestions.isEmpty());  // saved: nothing to ask
    QCOMPARE(Entries(), before);
    QCOMPARE(Combo()->currentIndex(), 0);

    // A name typed without an extension gets ".txt".
    Dialogs->SaveAnswers = {Dir->filePath(QStringLiteral("plain"))};
    Action("SaveMapFile")->trigger();
    QCOMPARE(ReadFile(Dir->filePath(QStringLiteral("plain.txt"))), expected);
    QVERIFY(!QFile::exists(Dir->filePath(QStringLiteral("plain"))));
    // Cancelled: nothing is written.
    const int calls = Dialogs->SaveCalls;
    Action("SaveMapFile")->trigger();
    QCOMPARE(Dialogs->SaveCalls, calls + 1);
    QVERIFY(Dialogs->Errors.isEmpty());
  }

  // A save that cannot be completed shows "Cannot create file" with the
  // path and leaves the old file as it was.
  void failedSaveKeepsTheOldFile() {
    WriteJpeg(Path("coast.jpg"), 200, 100);
    QByteArray map = "coast.jpg\r\n";
    for (int i = 0; i < 200; ++i) map += QByteArray("Place ") + QByteArray::number(i) + "; 1234; 802; 300;\r\n";
    WriteFile(Path("big.txt"), map);
    Open(Path("big.txt"));
    QCOMPARE(Form->CityCount(), 200);
    WriteFile(Path("old.txt"), "precious\r\n");

    // A disk that fills up halfway: the file size limit stops the write even
    // for root, who ignores permissions.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    Dialogs->SaveAnswers = {Path("old.txt")};
    Action("SaveMapFile")->trigger();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(ErrorTexts(), QStringList{QStringLiteral("Glisko: Cannot create file ") + Path("old.txt") + '.'});
    QCOMPARE(ReadFile(Path("old.txt")), QByteArray("precious\r\n"));
    // No temporary file is left beside it.
    QCOMPARE(QDir(Dir->path()).entryList(QDir::Files),
             (QStringList{QStringLiteral("big.txt"), QStringLiteral("coast.jpg"), QStringLiteral("old.txt")}));
    QCOMPARE(Form->CityCount(), 200);

    // A folder that does not exist.
    const QString nowhere = Dir->filePath(QStringLiteral("no/such/map.txt"));
    Dialogs->SaveAnswers = {nowhere};
    Action("SaveMapFile")->trigger();
    QCOMPARE(ErrorTexts().last(), QStringLiteral("Glisko: Cannot create file ") + nowhere + '.');
  }

  void unsavedQuestion_data() {
    QTest::addColumn<bool>("onClose");  // else on opening another map
    QTest::addColumn<TDialogs::TSaveAnswer>("answer");
    QTest::addColumn<QString>("saveAs");  // the save dialog's answer: "" cancelled
    QTest::addColumn<bool>("goesOn");      // the close or the open happens
    QTest::addColumn<bool>("written");     // the save dialog's file was written

    const auto save = TDialogs::TSaveAnswer::Save;
    const auto discard = TDialogs::TSaveAnswer::Discard;
    const auto cancel = TDialogs::TSaveAnswer::Cancel;
    for (bool onClose : {true, false}) {
      const char* when = onClose ? "close" : "open";
      QTest::addRow("%s, save", when) << onClose << save << "saved.txt" << true << true;
      QTest::addRow("%s, save, dialog cancelled", when) << onClose << save << "" << false << false;
      QTest::addRow("%s, save fails", when) << onClose << save << "no/such/saved.txt" << false << false;
      QTest::addRow("%s, discard", when) << onClose << discard << "" << true << false;
      QTest::addRow("%s, cancel", when) << onClose << cancel << "" << false << false;
    }
  }

  // Cities added or deleted since the last save are not lost without a
  // question.
  void unsavedQuestion() {
    QFETCH(bool, onClose);
    QFETCH(TDialogs::TSaveAnswer, answer);
    QFETCH(QString, saveAs);
    QFETCH(bool, goesOn);
    QFETCH(bool, written);
    Open(WriteCoastMap());
    Form->SetView({1, 2, 3});
    AddCity(QStringLiteral("New"));
    WriteJpeg(Path("other.jpg"), 20, 10);

    Dialogs->SaveQuestionAnswers = {answer};
    if (!saveAs.isEmpty()) Dialogs->SaveAnswers = {Dir->filePath(saveAs)};
    const int openCalls = Dialogs->OpenCalls;
    if (onClose) {
      QCOMPARE(Form->close(), goesOn);
      QCOMPARE(Form->isVisible(), !goesOn);
      QCOMPARE(Form->Closing(), goesOn);
    } else {
      Open(Path("other.jpg"));
      QCOMPARE(Dialogs->OpenCalls, openCalls + (goesOn ? 1 : 0));
      QCOMPARE(Form->CityCount(), goesOn ? 0 : 4);
      QCOMPARE(Form->ImageFileName() == Path("other.jpg").toStdString(), goesOn);
    }
    QCOMPARE(Dialogs->SaveQuestions.size(), 1);
    QCOMPARE(Dialogs->SaveQuestions[0].Title, QStringLiteral("Glisko"));
    QVERIFY(!Dialogs->SaveQuestions[0].Text.isEmpty());
    QCOMPARE(Dialogs->SaveCalls, answer == TDialogs::TSaveAnswer::Save ? 1 : 0);
    QCOMPARE(QFile::exists(Dir->filePath(saveAs)) && !saveAs.isEmpty(), written);
    if (written) QVERIFY(ReadFile(Dir->filePath(saveAs)).contains("New; 1; 2; 3;\r\n"));
    QCOMPARE(Dialogs->Errors.size(), saveAs.startsWith(QLatin1String("no/")) ? 1 : 0);
  }

  // The question comes only while something is unsaved: after a delete,
  // not after a save, not after a new map replaced the list.
  void unsavedStateClears() {
    Open(WriteCoastMap());
    Action("DeleteCity")->trigger();
    Dialogs->SaveAnswers = {Path("saved.txt")};
    Action("SaveMapFile")->trigger();
    QVERIFY(QFile::exists(Path("saved.txt")));
    Open(WriteCoastMap());
    QVERIFY(Dialogs->SaveQuestions.isEmpty());

    Action("DeleteCity")->trigger();  // alpha goes
    Dialogs->SaveQuestionAnswers = {TDialogs::TSaveAnswer::Discard};
    Open(WriteCoastMap());
    QCOMPARE(Dialogs->SaveQuestions.size(), 1);
    QCOMPARE(Form->CityCount(), 3);  // the list was replaced
    QVERIFY(Form->close());
    QCOMPARE(Dialogs->SaveQuestions.size(), 1);
  }

  // A failed open keeps the list, and with it the unsaved state.
  void failedOpenKeepsTheQuestion() {
    Open(WriteCoastMap());
    Action("DeleteCity")->trigger();
    WriteFile(Path("missing.txt"), "nothere.jpg\r\nA; 1; 2; 3;\r\n");
    Dialogs->SaveQuestionAnswers = {TDialogs::TSaveAnswer::Discard, TDialogs::TSaveAnswer::Cancel};
    Open(Path("missing.txt"));
    QCOMPARE(Form->CityCount(), 2);
    QVERIFY(!Form->close());
    QCOMPARE(Dialogs->SaveQuestions.size(), 2);
  }

  // The bundled sample map lists its places sorted, the first selected,
  // without moving the view.
  void sampleMap() {
    const QString sample = QStringLiteral(GLISKO_SAMPLE_MAP);
    QVERIFY2(QFile::exists(sample), qPrintable(sample));
    QStringList expected;
    const QList<QByteArray> lines = ReadFile(sample).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
      if (line.count(';') >= 4) expected.append(QString::fromUtf8(line));
    }
    QVERIFY(expected.size() >= 2);

    Open(sample);
    QVERIFY(Dialogs->Errors.isEmpty());
    const QStringList entries = Entries();
    QCOMPARE(entries.size(), expected.size());
    QStringList sortedExpected = expected;
    sortedExpected.sort(Qt::CaseInsensitive);
    QStringList sortedEntries = entries;
    sortedEntries.sort(Qt::CaseInsensitive);
    QCOMPARE(sortedEntries, sortedExpected);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (int i = 1; i < entries.size(); ++i)
      QVERIFY2(collator.compare(entries[i - 1], entries[i]) <= 0, qPrintable(entries[i - 1] + " > " + entries[i]));
    QCOMPARE(Combo()->currentIndex(), 0);
    QCOMPARE(Combo()->currentText(), entries.first());
    QCOMPARE(Form->View(), (TViewPoint{0, 0, 300}));

    // The last place is flown to as picked.
    Form->findChild<QSlider*>(QStringLiteral("speedTrackBar"))->setValue(50);
    Choose(static_cast<int>(entries.size()) - 1);
    QVERIFY(Dialogs->Errors.isEmpty());
    const TCity city = ParseCityLine(entries.last().toStdString());
    QCOMPARE(Form->View(), (TViewPoint{double(city.X), double(city.Y), double(city.Altitude)}));
  }
};

QTEST_MAIN(TCitiesTest)
#include "cities_test.moc"
