// The general error box: its text and the guard around every handler.
#include <QtTest>
#include <new>
#include <stdexcept>

#include "main/errorguard.h"
#include "platform/errors.h"
#include "scripteddialogs.h"

// Checks the error box in two data-driven parts. One passes messages straight to ErrorBoxText; the
// other has RunGuarded run a lambda that throws by kind, then reads what the scripted dialogs
// recorded. The guard's expected texts carry the added full stop too, so they depend on both
// functions.
class TErrorGuardTest : public QObject {
  Q_OBJECT

 private slots:
  // A full stop only where the last character sorts after ".".
  void boxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Cannot open file /a/b.txt" << "Cannot open file /a/b.txt.";
    QTest::newRow("digit") << "JPEG error #42" << "JPEG error #42.";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("closing parenthesis") << "List index out of bounds (0)" << "List index out of bounds (0)";
    QTest::newRow("exclamation mark") << "Not found!" << "Not found!";
    QTest::newRow("quote") << "'' is not a valid integer value" << "'' is not a valid integer value.";
    QTest::newRow("apostrophe last") << "'x'" << "'x'";
    // "/" is 0x2F, right after "." at 0x2E, so this row pins the boundary; ")" at 0x29 falls below
    // it.
    QTest::newRow("slash") << "a/" << "a/.";
    QTest::newRow("trailing blank") << "word " << "word ";
    // In UTF-8 the last byte is 0xA9, negative as a signed char, so a signed comparison would lose
    // the full stop.
    QTest::newRow("non-ASCII last") << "Caf\u00e9" << "Caf\u00e9.";
    QTest::newRow("empty") << "" << "";
  }

  void boxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message.toStdString()), shown);
  }

  void guard_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");
    // Each kind selects the matching throw in guard(); 0 throws nothing, and the empty text means
    // no box at all.
    QTest::newRow("no error") << 0 << "";
    QTest::newRow("program's error") << 1 << "File name too long.";
    QTest::newRow("library error") << 2 << "bad value.";
    QTest::newRow("out of memory") << 3 << "std::bad_alloc.";
    // A thrown int has no what(), so the text must be a fixed one.
    QTest::newRow("anything else") << 4 << "Unknown error.";
  }

  void guard() {
    QFETCH(int, kind);
    QFETCH(QString, shown);
    TScriptedDialogs dialogs;
    bool ranToTheEnd = false;
    RunGuarded(dialogs, nullptr, [&] {
      if (kind == 1) throw platform::EGliskoError("File name too long");
      if (kind == 2) throw std::invalid_argument("bad value");
      if (kind == 3) throw std::bad_alloc();
      if (kind == 4) throw 42;
      ranToTheEnd = true;
    });
    QCOMPARE(ranToTheEnd, kind == 0);
    if (shown.isEmpty()) {
      QVERIFY(dialogs.Errors.isEmpty());
    } else {
      // QCOMPARE returns on failure, so an empty list never reaches the indexing below.
      QCOMPARE(dialogs.Errors.size(), 1);
      QCOMPARE(dialogs.Errors[0].Title, QStringLiteral("Glisko"));
      QCOMPARE(dialogs.Errors[0].Text, shown);
    }
  }
};

QTEST_MAIN(TErrorGuardTest)
#include "errorguard_test.moc"
