// load_cache: what the data folder holds worth sending, less what the cache
// knows as sent or tried too often, with the session record.
#include "crash/cachedatabase.h"
#include "crash/reporter.h"
#include "maintenancetestsupport.h"

#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

using Crashreporter::CacheItem;
using Crashreporter::FullReport;
using Crashreporter::Reporter;

// Fills temporary data folders with small files, runs Reporter::load_cache() over them and checks
// which files come back, under which kind and with which attempt count. The kinds are separate
// bits, 1 for dumps, 2 for logs and 4 for databases, so the argument of load_cache() is a mask.
// One test first writes rows through CacheDatabase and then expects the reporter to honour them.
// The last test needs no reporter: it turns a map into session XML and reads it back with Qt's own
// parser.
class tst_CrashCollection : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void collectsByName_data();
    void collectsByName();
    void dumpsOnlyOnAFolderWithoutLogs();
    void linksAreNotFollowed();
    void theCacheLeavesOutWhatWasSent();
    void sessionRecordIsWellFormed();

private:
    QSet<QString> names(const FullReport &report, int kind) const;
};

void tst_CrashCollection::initTestCase()
{
    QCoreApplication::setOrganizationName("HarvoTest");
    QCoreApplication::setApplicationName("CrashCollection");
    // dumpsOnlyOnAFolderWithoutLogs() expects this exact string back as version_when_detected, so
    // the two must change together.
    QCoreApplication::setApplicationVersion("3.2.90.974");
}

QSet<QString> tst_CrashCollection::names(const FullReport &report, int kind) const
{
    // A set hides order and duplicates, which is why collectsByName() also checks the number of
    // items.
    QSet<QString> found;
    for (const CacheItem &item : report.items) {
        if (item.kind == kind)
            found.insert(QFileInfo(item.path).fileName());
    }
    return found;
}

void tst_CrashCollection::collectsByName_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("kind"); // 0: not collected
    QTest::newRow("dump") << "log/minidump_1700000000.dmp" << int(Crashreporter::CrashDump);
    QTest::newRow("dump with a prefix") << "log/old_minidump_1.dmp" << int(Crashreporter::CrashDump);
    // The name holds both the dump prefix and ".dmp" but does not end in ".dmp", so matching
    // anywhere in the name would be too loose.
    QTest::newRow("not a dump") << "log/minidump_.dmp.bak" << 0;
    QTest::newRow("log") << "log/app.log" << int(Crashreporter::LogFile);
    QTest::newRow("rolled 1") << "log/app.log.1" << int(Crashreporter::LogFile);
    // Rolled logs count with one digit from 1 to 9; the rows for 10 and 0 pin both ends of that
    // range.
    QTest::newRow("rolled 9") << "log/app.log.9" << int(Crashreporter::LogFile);
    QTest::newRow("rolled 10") << "log/app.log.10" << 0;
    QTest::newRow("rolled 0") << "log/app.log.0" << 0;
    QTest::newRow("upper case") << "log/App.LOG" << 0;
    QTest::newRow("database") << "db/mm.db" << int(Crashreporter::Database);
    QTest::newRow("database in the data folder") << "x.db" << int(Crashreporter::Database);
    QTest::newRow("the cache") << "c.db" << 0;
    // The name ends in "c.db" without being the cache, and the expected result is still that it is
    // left out.
    QTest::newRow("ends like the cache") << "db/dlc.db" << 0;
}

void tst_CrashCollection::collectsByName()
{
    QFETCH(QString, file);
    QFETCH(int, kind);
    QTemporaryDir data;
    // "content" is 7 bytes long, the size compared further down.
    QVERIFY(mainttest::writeFile(data.path() + "/" + file, "content"));
    Reporter reporter(nullptr, "alice", data.path(), "ua");
    const FullReport report = reporter.load_cache(15);
    QCOMPARE(report.error.code(), Error::NoError);
    const QString name = QFileInfo(file).fileName();
    // Checking the three kinds in turn also catches a file filed under the wrong one: for a log
    // the answers must be false, true, false. Kind 0 matches none of them, so such a file must be
    // absent throughout.
    for (int k : { 1, 2, 4 })
        QCOMPARE(names(report, k).contains(name), k == kind);
    if (kind) {
        QCOMPARE(report.items.size(), 1);
        QCOMPARE(report.items.first().size, qint64(7));
        QVERIFY(report.items.first().valid);
        QCOMPARE(report.items.first().path, QFileInfo(data.path() + "/" + file).absoluteFilePath());
    }
    QCOMPARE(report.hasCrash(), kind == int(Crashreporter::CrashDump));
}

void tst_CrashCollection::dumpsOnlyOnAFolderWithoutLogs()
{
    QTemporaryDir data;
    QVERIFY(mainttest::writeFile(data.path() + "/db/mm.db", "x"));
    Reporter reporter(nullptr, "alice", data.path(), "ua");
    const FullReport report = reporter.load_cache(Crashreporter::CrashDump);
    QVERIFY(report.items.isEmpty());
    QCOMPARE(report.error.code(), Error::NoError);
    QVERIFY(!report.session.notSendable);
    QCOMPARE(report.session.values.value("version_when_detected"), QStringLiteral("3.2.90.974"));
    QVERIFY(!QFileInfo::exists(data.path() + "/c.db")); // nothing found: the cache stays closed
}

void tst_CrashCollection::linksAreNotFollowed()
{
    QTemporaryDir data;
    QTemporaryDir elsewhere;
    QVERIFY(mainttest::writeFile(elsewhere.path() + "/secret", "private"));
    QDir().mkpath(data.path() + "/log");
    // Both links carry names that would be collected and point at a readable file, so being a link
    // is the one thing that can keep them out.
    QVERIFY(QFile::link(elsewhere.path() + "/secret", data.path() + "/log/minidump_1.dmp"));
    QVERIFY(QFile::link(elsewhere.path() + "/secret", data.path() + "/log/app.log"));
    Reporter reporter(nullptr, "alice", data.path(), "ua");
    QVERIFY(reporter.load_cache(15).items.isEmpty());
}

void tst_CrashCollection::theCacheLeavesOutWhatWasSent()
{
    QTemporaryDir data;
    // Files and cache rows share this time. The last step relies on it: moving the dump's time is
    // what makes its row stop applying.
    const qint64 t = 1700000000;
    QVERIFY(mainttest::writeFile(data.path() + "/log/minidump_1.dmp", "dump", t));
    QVERIFY(mainttest::writeFile(data.path() + "/log/app.log", "log", t));
    QVERIFY(mainttest::writeFile(data.path() + "/log/app.log.1", "rolled", t));
    // This file gets no row in the cache, so it must be offered as new.
    QVERIFY(mainttest::writeFile(data.path() + "/db/mm.db", "db", t));
    {
        // What an earlier report recorded: the dump sent, the log tried too
        // often, the rolled log tried twice.
        Crashreporter::CacheDatabase cache(data.path());
        QCOMPARE(cache.open().code(), Error::NoError);
        // A QCOMPARE that fails in here returns from the lambda alone; the test is marked as
        // failed but runs on.
        auto row = [&](const QString &name, int kind, int attempts, bool known) {
            CacheItem item;
            item.kind = kind;
            item.path = QFileInfo(data.path() + name).absoluteFilePath();
            item.time = uint(t);
            item.attempts = attempts;
            item.known = known;
            // Differs on purpose from the real sizes of 4, 3 and 6 bytes. The check for 99 below
            // thus proves that the item was filled from the cache row and not from the disk.
            item.size = 99;
            QCOMPARE(cache.insert(item).code(), Error::NoError);
        };
        row("/log/minidump_1.dmp", 1, 1, true);
        // Six attempts must be too many and the two of the next row must not be; the exact limit
        // in between is not pinned here.
        row("/log/app.log", 2, 6, false);
        row("/log/app.log.1", 2, 2, false);
    }
    Reporter reporter(nullptr, "alice", data.path(), "ua");
    FullReport report = reporter.load_cache(15);
    QVERIFY(!report.hasCrash());
    QCOMPARE(names(report, 2), QSet<QString>({ "app.log.1" }));
    QCOMPARE(names(report, 4), QSet<QString>({ "mm.db" }));
    for (const CacheItem &item : report.items) {
        if (item.path.endsWith("app.log.1")) {
            QCOMPARE(item.attempts, 2);
            QCOMPARE(item.size, qint64(99));
        }
    }

    // A new version of the dump (a new crash written over it) is sent again.
    QVERIFY(mainttest::writeFile(data.path() + "/log/minidump_1.dmp", "dump 2", t + 60));
    // The file is now 60 seconds newer than its row, so the "known" mark of the old version must
    // not hide it.
    Reporter later(nullptr, "alice", data.path(), "ua");
    QVERIFY(later.load_cache(15).hasCrash());
}

void tst_CrashCollection::sessionRecordIsWellFormed()
{
    QMap<QString, QString> values;
    // The value mixes markup characters, quotes, a non-ASCII letter and two control characters.
    // XML 1.0 cannot carry U+0001 and U+0002 even as references, so they are expected to be
    // dropped while the rest survives.
    values.insert("PATH", QString::fromUtf8("/usr/bin:<b>&\"x\"\x01\x02:/opt/ø"));
    values.insert("version_when_detected", "3.2.90.974");
    const QByteArray xml = Crashreporter::SessionData::toXml(values);
    QVERIFY(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><data>"));
    QVERIFY(xml.endsWith("</data>\n"));
    QXmlStreamReader reader(xml);
    QMap<QString, QString> read;
    while (!reader.atEnd()) {
        // The root is skipped because readElementText() reports an error when it meets child
        // elements. For the others it reads up to the end tag, which leaves the reader ready for
        // the next sibling.
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() != QLatin1String("data"))
            read.insert(reader.name().toString(), reader.readElementText());
    }
    // atEnd() is also true after a parse error, so the loop ending proves nothing by itself.
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(read.value("PATH"), QString::fromUtf8("/usr/bin:<b>&\"x\":/opt/ø"));
    QCOMPARE(read.value("version_when_detected"), QStringLiteral("3.2.90.974"));
}

QTEST_GUILESS_MAIN(tst_CrashCollection)
#include "tst_crashcollection.moc"
