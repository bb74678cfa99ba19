// The program's pyramid cache as the settings file and the environment set it.
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <string>
#include <vector>

#include "calc/pyramid/pyramidcache.h"
#include "main/keptpyramids.h"

// Checks how a settings file and an environment variable together decide the pyramid cache's limit
// and which warning results. Each row of limit_data names both inputs and the expected outcome;
// limit() sets them up, calls KeptPyramidSettings and inspects the cache options it returns.
class TKeptPyramidsTest : public QObject {
  Q_OBJECT

 private slots:
  void limit_data() {
    QTest::addColumn<QString>("setting");      // cache/limitMB in the settings file; empty: none
    QTest::addColumn<QByteArray>("variable");  // GLISKO_CACHE_LIMIT_MB; empty: unset
    QTest::addColumn<qlonglong>("limit");      // bytes; -1: the default
    QTest::addColumn<QString>("warning");      // the one warning; empty: none
    QTest::newRow("neither") << QString() << QByteArray() << -1LL << QString();
    // Mebibytes become bytes by a shift of 20: 512 gives 536870912.
    QTest::newRow("settings file") << "512" << QByteArray() << (512LL << 20) << QString();
    // Zero is a real limit, distinct from the default marked by -1.
    QTest::newRow("keeping nothing") << "0" << QByteArray() << 0LL << QString();
    QTest::newRow("not a number") << "lots" << QByteArray() << -1LL
                                  << "Ignoring cache/limitMB=\"lots\": not a whole number of mebibytes";
    QTest::newRow("the environment wins") << "512" << QByteArray("64") << (64LL << 20) << QString();
    // A rejected variable falls back to the file's value, not to the default, and still leaves its
    // warning.
    QTest::newRow("a bad variable leaves the file's") << "512" << QByteArray("-1") << (512LL << 20)
                                                      << "Ignoring GLISKO_CACHE_LIMIT_MB=\"-1\": not a whole number of mebibytes";
  }

  void limit() {
    QFETCH(QString, setting);
    QFETCH(QByteArray, variable);
    QFETCH(qlonglong, limit);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("glisko.conf"));
    // The inner scope matters: QSettings writes its changes out when destroyed, so the file is
    // complete before KeptPyramidSettings reads it.
    if (!setting.isEmpty()) {
      QSettings settings(file, QSettings::IniFormat);
      settings.setValue(QStringLiteral("cache/limitMB"), setting);
    }
    if (variable.isEmpty()) {
      qunsetenv("GLISKO_CACHE_LIMIT_MB");
    } else {
      qputenv("GLISKO_CACHE_LIMIT_MB", variable);
    }
    std::vector<std::string> warnings;
    const TBuildSettings pyramids = KeptPyramidSettings(file, warnings);
    // Cleared before the first check, since a failing QVERIFY or QCOMPARE returns at once and
    // would leave the variable set.
    qunsetenv("GLISKO_CACHE_LIMIT_MB");
    const auto& cache = pyramids.Cache;
    QVERIFY(cache);
    QVERIFY(cache->Options().Keep);
    QCOMPARE(QString::fromStdString(cache->Options().Folder), QString::fromStdString(TPyramidCache::DefaultFolder()));
    // An expected 0 needs a value present, -1 needs none.
    QCOMPARE(cache->Options().LimitBytes.has_value(), limit >= 0);
    if (limit >= 0) QCOMPARE(static_cast<qlonglong>(*cache->Options().LimitBytes), limit);
    // A wrong count returns here, so warnings[0] below exists whenever it is read.
    QCOMPARE(static_cast<int>(warnings.size()), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty()) QCOMPARE(QString::fromStdString(warnings[0]), warning);
  }
};

QTEST_GUILESS_MAIN(TKeptPyramidsTest)
#include "keptpyramids_test.moc"
