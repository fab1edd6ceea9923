// Readers of the older client's files: folder paths and schedule.xml.
#include "migration/oldmountpoint.h"
#include "migration/oldnode.h"
#include "migration/oldschedule.h"

#include <QDataStream>
#include <QTemporaryDir>
#include <QtTest>

// Checks the small readers of the older client's data without a database. The path tests set plain
// fields on a Mountpoint or a Node and compare the derived path, while the schedule tests write
// XML to a temporary file and parse it. Together they pin how lenient parse() is: damaged or odd
// content still gives NoError, and an error is kept for a file that is absent or cannot be opened.
class tst_OldRecords : public QObject
{
    Q_OBJECT
private slots:
    void parentPath_data();
    void parentPath();
    void fullPath_data();
    void fullPath();
    void schedule_data();
    void schedule();
    void missingAndUnreadableSchedules();
};

namespace {

// Gives writeTo() an empty body so that a node can be created here; fullPath() is tested with path
// and name alone.
struct TestFolder : Old::Node
{
    void writeTo(QDataStream &) const override { }
};

} // namespace

void tst_OldRecords::parentPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parent");
    // A drive root keeps its slash, since "C:" alone is not the root folder, whereas
    // "C:/Data/Photos" gives "C:/Data" without one.
    QTest::newRow("drive") << "C:/Photos"
                           << "C:/";
    QTest::newRow("folder") << "C:/Data/Photos"
                            << "C:/Data";
    QTest::newRow("D") << "D:/Backup"
                       << "D:/";
    QTest::newRow("share") << "//server/share/Backup"
                           << "//server/share";
    // With no slash there is nothing to cut at, and the parent is empty rather than the name
    // itself.
    QTest::newRow("no slash") << "Backup"
                              << "";
    QTest::newRow("posix") << "/home/old/Docs"
                           << "/home/old";
}

void tst_OldRecords::parentPath()
{
    QFETCH(QString, path);
    QFETCH(QString, parent);
    Old::Mountpoint mp;
    mp.path = path;
    QCOMPARE(mp.parentPath(), parent);
}

void tst_OldRecords::fullPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("full");
    // The root already ends in a slash, so no second one may be added; the next row needs one.
    QTest::newRow("drive root") << "C:/"
                                << "Data"
                                << "C:/Data";
    QTest::newRow("folder") << "C:/Data"
                            << "Sub"
                            << "C:/Data/Sub";
}

void tst_OldRecords::fullPath()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, full);
    TestFolder node;
    node.path = path;
    node.name = name;
    QCOMPARE(node.fullPath(), full);
}

void tst_OldRecords::schedule_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("days");
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("duration");
    QTest::newRow("whole") << QByteArray("<s><days>Monday,Friday</days><start>22:30</start>"
                                         "<maxduration>06:00</maxduration></s>")
                           << QStringList({ "Monday", "Friday" }) << QTime(22, 30) << QTime(6, 0);
    // Splitting must keep the gap between the two commas, which gives three entries. The days also
    // sit one level deeper than in the first row, so depth must not matter.
    QTest::newRow("empty part kept") << QByteArray("<s><x><days>Monday,,Friday</days></x></s>")
                                     << QStringList({ "Monday", "", "Friday" }) << QTime() << QTime();
    // Values that are not in the file stay at their defaults, an empty list and a null QTime.
    QTest::newRow("start only") << QByteArray("<a><start>22:00</start></a>") << QStringList() << QTime(22, 0)
                                << QTime();
    // The nested 02:15:30 is read after 01:00 and replaces it; this row also covers times with
    // seconds.
    QTest::newRow("later wins") << QByteArray("<a><start>01:00</start><b><start>02:15:30</start></b></a>")
                                << QStringList() << QTime(2, 15, 30) << QTime();
    // The text stops inside a tag. What was read before that point is kept, and parse() still has
    // to return NoError.
    QTest::newRow("broken off") << QByteArray("<a><days>Sunday</days><start>23:00</start><maxdur")
                                << QStringList({ "Sunday" }) << QTime(23, 0) << QTime();
    // 25 is not an hour and "abc" is no time at all; both leave a null QTime instead of causing an
    // error.
    QTest::newRow("not a time") << QByteArray("<a><start>25:00</start><maxduration>abc</maxduration></a>")
                                << QStringList() << QTime() << QTime();
}

void tst_OldRecords::schedule()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, days);
    QFETCH(QTime, start);
    QFETCH(QTime, duration);
    QTemporaryDir dir;
    QFile file(dir.path() + "/schedule.xml");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(xml);
    // Closing writes out the buffered bytes before parse() opens the file by name.
    file.close();
    Old::Schedule schedule;
    QCOMPARE(schedule.parse(file.fileName()).code(), Error::NoError);
    QCOMPARE(schedule.days, days);
    QCOMPARE(schedule.start, start);
    QCOMPARE(schedule.maxDuration, duration);
}

void tst_OldRecords::missingAndUnreadableSchedules()
{
    QTemporaryDir dir;
    Old::Schedule schedule;
    QCOMPARE(schedule.parse(dir.path() + "/schedule.xml").code(), Error::DoesNotExist);
    QVERIFY(QDir().mkpath(dir.path() + "/folder.xml"));
    // A folder exists but cannot be opened for reading, which keeps this code apart from
    // DoesNotExist. The patcher tests use the same trick to make a step fail.
    QCOMPARE(schedule.parse(dir.path() + "/folder.xml").code(), Error::NotOpen);
    schedule.days = QStringList({ "Saturday", "Sunday" });
    // describe() prints both the number of days and this text, so the test fills the two fields by
    // hand, as parse() is not involved.
    schedule.daysText = "Saturday,Sunday";
    schedule.start = QTime(22, 0);
    // With no maximum duration set the text stops after the start, which is then in quotes; with
    // one set the quotes go and the run time follows.
    QCOMPARE(schedule.describe(), QStringLiteral("2 days (Saturday,Sunday) - Start @ '22:00:00'"));
    schedule.maxDuration = QTime(10, 30);
    QCOMPARE(schedule.describe(),
        QStringLiteral("2 days (Saturday,Sunday) - Start @ 22:00:00 , run for 10:30:00"));
}

QTEST_GUILESS_MAIN(tst_OldRecords)
#include "tst_oldrecords.moc"
