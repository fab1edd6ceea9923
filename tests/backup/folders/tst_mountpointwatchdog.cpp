/*
 * Checks that a MountpointWatchdog asks its callback what is missing, logs the answer and keeps
 * looking while anything is. The callbacks count their calls, and the logged text is read back
 * from a real log file in a temporary directory. That file grows through the whole run, so init
 * notes its size before each test and loggedLines reads from there on.
 */
#include "folders/mountpointwatchdog.h"

#include "logger.h"
#include "logging.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString Separator = QStringLiteral("-----------------------------");
}

class tst_MountpointWatchdog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void lookLogsWhatIsMissing_data();
    void lookLogsWhatIsMissing();
    void looksAgainUntilNothingIsMissing();
    void eachArmLooksOnItsOwn();
    void goneOwnerLooksNoMore();

private:
    // The log's lines written since the test began, without their prefixes.
    QStringList loggedLines() const;
    // Lets every timer due now fire.
    static void settle();

    QTemporaryDir m_logs;
    qint64 m_logStart = 0;
};

void tst_MountpointWatchdog::initTestCase()
{
    QVERIFY(
        setup_logging(1, 10485760, m_logs.filePath(QStringLiteral("mm.log")), 64, hlog::RollingFileAppender));
}

void tst_MountpointWatchdog::cleanupTestCase()
{
    setup_logging(1, 10485760, m_logs.filePath(QStringLiteral("mm.log")), 255, 0);
}

void tst_MountpointWatchdog::init()
{
    m_logStart = QFileInfo(m_logs.filePath(QStringLiteral("mm.log"))).size();
}

QStringList tst_MountpointWatchdog::loggedLines() const
{
    QFile file(m_logs.filePath(QStringLiteral("mm.log")));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_logStart))
        return {};
    QStringList lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        // Lines without the tag are skipped. Of the others, all text after the first " - " behind
        // the tag is kept, so a message holding " -- false" stays whole.
        const int tag = text.indexOf(QLatin1String("MPM"));
        if (tag >= 0)
            lines.append(text.mid(tag + 3).section(QLatin1String(" - "), 1));
    }
    return lines;
}

void tst_MountpointWatchdog::settle()
{
    // Should the wait below time out, marker dies with this function and cancels the timer, so the
    // lambda cannot write to a fired that no longer exists.
    QObject marker;
    bool fired = false;
    QTimer::singleShot(0, &marker, [&fired] { fired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(fired, 10000);
}

void tst_MountpointWatchdog::lookLogsWhatIsMissing_data()
{
    QTest::addColumn<QStringList>("missing");
    QTest::newRow("nothing missing") << QStringList();
    QTest::newRow("one acknowledgement")
        << QStringList { QStringLiteral("Not started owner: Message::ScanManager -- false") };
    QTest::newRow("two, in their order")
        << QStringList { QStringLiteral("Not stopped[3] owner: Message::NetworkManager -- false"),
               QStringLiteral("Not stopped[1] owner: Message::ScanManager -- false") };
}

void tst_MountpointWatchdog::lookLogsWhatIsMissing()
{
    QFETCH(QStringList, missing);
    QObject owner;
    MountpointWatchdog watchdog(&owner, [missing] { return missing; });
    // One call of check both reports whether something is missing and, if so, arms the next look.
    // With nothing missing, no look stays armed and not even the separator is logged.
    QCOMPARE(watchdog.check(), !missing.isEmpty());
    QCOMPARE(watchdog.armedLooks(), missing.isEmpty() ? 0 : 1);
    const QStringList expected = missing.isEmpty() ? QStringList() : QStringList { Separator } + missing;
    QCOMPARE(loggedLines(), expected);
}

void tst_MountpointWatchdog::looksAgainUntilNothingIsMissing()
{
    QObject owner;
    int looks = 0;
    MountpointWatchdog watchdog(&owner, [&looks] {
        ++looks;
        // The first three looks find something and each arms another. The fourth finds nothing and
        // ends the chain, hence four looks but only three logged blocks.
        return looks <= 3 ? QStringList { QStringLiteral("look %1").arg(looks) } : QStringList();
    });
    watchdog.setIntervalMs(0);
    watchdog.arm();
    QCOMPARE(watchdog.armedLooks(), 1);
    // Arming does not look at once: even with an interval of 0 the look waits for the event loop,
    // which first runs in the wait below.
    QCOMPARE(looks, 0);
    QTRY_COMPARE_WITH_TIMEOUT(looks, 4, 10000);
    QCOMPARE(watchdog.armedLooks(), 0);
    QCOMPARE(loggedLines(),
        QStringList({ Separator, QStringLiteral("look 1"), Separator, QStringLiteral("look 2"), Separator,
            QStringLiteral("look 3") }));
}

void tst_MountpointWatchdog::eachArmLooksOnItsOwn()
{
    QObject owner;
    int looks = 0;
    MountpointWatchdog watchdog(&owner, [&looks] {
        ++looks;
        return QStringList();
    });
    watchdog.setIntervalMs(0);
    watchdog.arm();
    watchdog.arm();
    // A second arm neither replaces nor merges with the first: two looks are pending, and each
    // calls the callback once.
    QCOMPARE(watchdog.armedLooks(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(looks, 2, 10000);
    QCOMPARE(watchdog.armedLooks(), 0);
    QVERIFY(loggedLines().isEmpty());
}

void tst_MountpointWatchdog::goneOwnerLooksNoMore()
{
    int looks = 0;
    // Held by pointer so that the owner can be destroyed while a look is armed and the watchdog
    // itself lives on.
    auto owner = std::make_unique<QObject>();
    MountpointWatchdog watchdog(owner.get(), [&looks] {
        ++looks;
        return QStringList { QStringLiteral("missing") };
    });
    watchdog.setIntervalMs(0);
    watchdog.arm();
    owner.reset();
    settle();
    QCOMPARE(looks, 0);
}

QTEST_GUILESS_MAIN(tst_MountpointWatchdog)
#include "tst_mountpointwatchdog.moc"
