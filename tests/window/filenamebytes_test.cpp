// Names as a Qt dialog gives them, turned back into the system's bytes.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "main/filenamebytes.h"

namespace {

// What Qt shows for a name's bytes: U+FFFD for each byte that is not UTF-8.
QString Shown(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

std::string Cwd() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

}  // namespace

class TFileNameBytesTest : public QObject {
  Q_OBJECT

  QTemporaryDir Dir;
  std::string Root;

  void Make(const std::string& relative, bool folder = false) {
    const std::string path = Root + "/" + relative;
    if (folder) {
      QCOMPARE(::mkdir(path.c_str(), 0755), 0);
      return;
    }
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
  }

 private slots:
  void initTestCase() {
    QVERIFY(Dir.isValid());
    Root = QFile::encodeName(Dir.path()).toStdString();
    Make("caf\xc3\xa9.jpg");
    Make("lat\xe9in.jpg");
    Make("d\xe9j\xe0", true);
    Make("d\xe9j\xe0/m\xe4p.txt");
    // Two names Qt shows alike.
    Make("twin\xe9.jpg");
    Make("twin\xe8.jpg");
    QVERIFY(::chdir(Root.c_str()) == 0);
  }

  void namesGoBackToTheirBytes_data() {
    QTest::addColumn<QByteArray>("name");      // bytes, under the scratch folder
    QTest::addColumn<bool>("relative");        // given relative to the scratch folder, the current one
    QTest::addColumn<QByteArray>("expected");  // bytes, under the scratch folder
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9.jpg") << false << QByteArray("caf\xc3\xa9.jpg");
    QTest::newRow("Latin-1 file") << QByteArray("lat\xe9in.jpg") << false << QByteArray("lat\xe9in.jpg");
    QTest::newRow("Latin-1 folder and file") << QByteArray("d\xe9j\xe0/m\xe4p.txt") << false
                                             << QByteArray("d\xe9j\xe0/m\xe4p.txt");
    QTest::newRow("relative") << QByteArray("d\xe9j\xe0/m\xe4p.txt") << true << QByteArray("d\xe9j\xe0/m\xe4p.txt");
    // A new file's name (a save) in a folder whose name is not UTF-8.
    QTest::newRow("new file") << QByteArray("d\xe9j\xe0/saved.txt") << false << QByteArray("d\xe9j\xe0/saved.txt");
    QTest::newRow("new Latin-1 file") << QByteArray("d\xe9j\xe0/n\xe9u.txt") << false
                                      << QByteArray("d\xe9j\xe0/n\xef\xbf\xbdu.txt");
    // Which of two look-alikes was meant cannot be known: neither is taken.
    QTest::newRow("look-alikes") << QByteArray("twin\xe9.jpg") << false << QByteArray("twin\xef\xbf\xbd.jpg");
  }

  void namesGoBackToTheirBytes() {
    QFETCH(QByteArray, name);
    QFETCH(bool, relative);
    QFETCH(QByteArray, expected);
    const std::string prefix = relative ? "" : Root + "/";
    QCOMPARE(Cwd(), Root);
    QCOMPARE(QByteArray::fromStdString(FileNameBytes(Shown(prefix + name.toStdString()))),
             QByteArray::fromStdString(prefix + expected.toStdString()));
  }
};

QTEST_MAIN(TFileNameBytesTest)
#include "filenamebytes_test.moc"
