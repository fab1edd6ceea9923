/*
 * Checks how a hold keeps back events of freshly written files and passes them to a callback
 * later. One case waits for the timed release, one offers events that take() must turn down, and
 * one frees held events early through releaseAt(). The quiet and poll times are process-wide
 * defaults set before the first case, because the holds are built without any timing of their own.
 * The files lie in one temporary directory, under a different subfolder for each case.
 */
#include "pipeline/quietgate.h"
#include "pipeline/quiethold.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using HSync::QuietGate;
using HSync::QuietHold;

namespace {

// A file whose time lies ahead of the clock: held however slow the machine.
QString writeNow(const QString &path)
{
    // QFile creates a file but not its missing parent folders, so open() would fail without this.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // An empty path as the result stands for a file that could not be opened or did not take all
    // five bytes.
    if (!file.open(QIODevice::WriteOnly) || file.write("bytes") != 5)
        return QString();
    file.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime);
    return path;
}

} // namespace

class tst_QuietHold : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void heldUntilItStandsStill();
    void passesWhatNeedsNoWait_data();
    void passesWhatNeedsNoWait();
    void anotherEventOfThePathLetsItGoFirst_data();
    void anotherEventOfThePathLetsItGoFirst();

private:
    QTemporaryDir m_dir;
};

// Qt Test runs this before the other slots. A quiet time of 300 ms, polled every 20 ms, lets the
// timed release come well within the 10 s that its case allows.
void tst_QuietHold::initTestCase()
{
    QuietGate::Timing timing;
    timing.quietMs = 300;
    timing.pollMs = 20;
    QuietGate::setDefaultTiming(timing);
}

void tst_QuietHold::heldUntilItStandsStill()
{
    const QString path = writeNow(m_dir.filePath(QStringLiteral("held/rec.bin")));
    QVERIFY(!path.isEmpty());
    QList<std::shared_ptr<Event>> released;
    // The callback needs the hold that it is itself passed to, so it captures this pointer by
    // reference and the pointer is set once the hold exists. A QVERIFY failing inside the callback
    // leaves only the callback, but still fails the test.
    QuietHold *hold = nullptr;
    QuietHold owner([&](const std::shared_ptr<Event> &e) {
        released << e;
        // Handed on as a new event: not held a second time.
        QVERIFY(!hold->take(e));
    });
    hold = &owner;
    const auto added = make_event(Event::Added, path, false);
    QVERIFY(owner.take(added));
    // The second event of a path is taken as well but adds no entry: held() stays at 1, and what
    // comes out later is the first event, the Added one.
    QVERIFY(owner.take(make_event(Event::Updated, path, false)));
    QCOMPARE(owner.held(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(released.size(), 1, 10000);
    // Compares shared pointers, so it must be the very same event object and not an equal copy.
    QCOMPARE(released.first(), added);
    QCOMPARE(owner.held(), 0);
}

void tst_QuietHold::passesWhatNeedsNoWait_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("dir");
    QTest::addColumn<bool>("old");
    QTest::newRow("a file last written long ago") << int(Event::Updated) << false << true;
    QTest::newRow("a folder") << int(Event::Added) << true << false;
    QTest::newRow("a delete") << int(Event::Deleted) << false << false;
    QTest::newRow("a move") << int(Event::Moved) << false << false;
}

void tst_QuietHold::passesWhatNeedsNoWait()
{
    QFETCH(int, type);
    QFETCH(bool, dir);
    QFETCH(bool, old);
    // The folder row gets a plain file here too; only the flag given to make_event() makes its
    // event one of a folder.
    const QString path = writeNow(m_dir.filePath(QStringLiteral("pass/%1").arg(QTest::currentDataTag())));
    QVERIFY(!path.isEmpty());
    // Sixty seconds back is far beyond the 300 ms of quiet time.
    if (old) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    int released = 0;
    QuietHold hold([&](const std::shared_ptr<Event> &) { ++released; });
    QVERIFY(!hold.take(
        make_event(type, path, dir, type == Event::Moved ? path + QStringLiteral("2") : QString())));
    // An event that is turned down is neither kept nor passed to the callback: it stays with the
    // caller.
    QCOMPARE(hold.held(), 0);
    QCOMPARE(released, 0);
}

void tst_QuietHold::anotherEventOfThePathLetsItGoFirst_data()
{
    QTest::addColumn<QString>("at"); // relative to the case's folder
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QStringList>("first"); // released at once, in the order held
    QTest::newRow("the file") << QStringLiteral("a/x") << false << QStringList { "a/x" };
    QTest::newRow("its folder") << QStringLiteral("a") << true << QStringList { "a/x", "a/y", "a/xx/z" };
    // A folder whose name only begins like theirs is another one.
    QTest::newRow("a folder of a longer name") << QStringLiteral("a/x") << true << QStringList { "a/x" };
    QTest::newRow("another file") << QStringLiteral("b/z") << false << QStringList();
}

void tst_QuietHold::anotherEventOfThePathLetsItGoFirst()
{
    QFETCH(QString, at);
    QFETCH(bool, folder);
    QFETCH(QStringList, first);
    const QString base = m_dir.filePath(QStringLiteral("order/%1/").arg(QTest::currentDataTag()));
    QStringList released;
    // base ends in a slash, so cutting it off leaves the short names used in the rows, such as
    // a/x.
    QuietHold hold([&](const std::shared_ptr<Event> &e) { released << e->path.mid(base.size()); });
    for (const char *name : { "a/x", "a/y", "a/xx/z" })
        QVERIFY(hold.take(make_event(Event::Updated, writeNow(base + QLatin1String(name)), false)));
    // The result is compared without running the event loop, so the releases must happen inside
    // this call.
    hold.releaseAt(base + at, folder);
    QCOMPARE(released, first);
    // What was not released stays held: 3 - 1 = 2 for the file alone, 3 - 3 = 0 for its folder.
    QCOMPARE(hold.held(), 3 - first.size());
}

QTEST_GUILESS_MAIN(tst_QuietHold)
#include "tst_quiethold.moc"
