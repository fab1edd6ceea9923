/*
 * Checks the waits between attempts to open a database, first on OpenBackoff alone and then inside
 * the two workers that use it. BrokenFolder makes the database folder unusable and later repairs
 * it, while a clock held by the test replaces real time. The worker has its own thread, but the
 * test asks for its steps one by one through stepAt(). Its failure signal counts failed attempts,
 * and the error hub's signals count what is reported. The worker is connected and set up before it
 * starts, then stepped while broken and again after the repair.
 */
#include "diskwriteerror.h"
#include "errorhub.h"
#include "jobs/downloadjobdescription.h"
#include "jobs/jobmanagerworker.h"
#include "ownmountnamespace.h"
#include "temptree.h"
#include "worker/downloadmanagerworker.h"
#include "worker/openbackoff.h"

#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <sys/mount.h>

namespace {

// The data folder's "db" that the workers cannot open, and its repair.
class BrokenFolder
{
public:
    enum Kind { FileInTheWay, ReadOnlyMount };

    BrokenFolder(const TempTree &tree, Kind kind)
        : m_kind(kind)
        , m_folder(tree.path(QStringLiteral("db")))
    {
        if (kind == FileInTheWay) {
            tree.write(QStringLiteral("db"), "not a folder");
            return;
        }
        // The mount is made only in a mount namespace of the test's own. Where none could be had,
        // the reason is kept and the test is skipped with it instead of failing.
        if (!testmounts::ownNamespace.refusal.isEmpty()) {
            m_refusal = testmounts::ownNamespace.refusal;
            return;
        }
        tree.mkdir(QStringLiteral("db"));
        const QByteArray folder = QFile::encodeName(m_folder);
        if (::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=1m") != 0) {
            m_refusal = QStringLiteral("cannot mount a tmpfs (errno %1)").arg(errno);
            return;
        }
        // Set before the remount is tried, so the destructor takes the mount away even when that
        // second step fails.
        m_mounted = true;
        // Read-only even for root, unlike a folder without write bits.
        if (::mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            m_refusal = QStringLiteral("cannot remount read-only (errno %1)").arg(errno);
    }

    // MNT_DETACH takes the mount out of the folder tree even while a file in it is open. The test
    // declares its TempTree before this object, so the unmount comes before the tree is destroyed.
    ~BrokenFolder()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }

    QString refusal() const { return m_refusal; }
    QString folder() const { return m_folder; }

    // Once the file is removed nothing stands at the path, and the worker has to make the folder
    // itself. In the other case the folder is there, and a remount without MS_RDONLY makes it
    // writable.
    bool repair()
    {
        if (m_kind == FileInTheWay)
            return QFile::remove(m_folder);
        return ::mount(nullptr, QFile::encodeName(m_folder).constData(), nullptr, MS_REMOUNT, nullptr) == 0;
    }

private:
    Kind m_kind;
    QString m_folder;
    QString m_refusal;
    bool m_mounted = false;
};

} // namespace

class TestOpenBackoff : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void delaysDoubleUpToTheCap();
    void workersBackOffAndTellOnce_data();
    void workersBackOffAndTellOnce();
};

void TestOpenBackoff::initTestCase()
{
    DownloadJobDescription::registerMetaTypes();
    Error::registerMetaType();
}

void TestOpenBackoff::delaysDoubleUpToTheCap()
{
    qint64 now = 5000;
    OpenBackoff backoff(1000, 5000, [&now] { return now; });
    QVERIFY(backoff.due());
    QCOMPARE(backoff.delay(), qint64(0));
    // Doubling 4000 would give 8000, which the cap cuts to 5000. Each round tests both sides of
    // the limit: after the failure at 5000 nothing is due at 5999, and at 6000 it is.
    const QList<qint64> delays { 1000, 2000, 4000, 5000, 5000 };
    for (int i = 0; i < delays.size(); ++i) {
        // Only the first failure of the spell is told.
        QCOMPARE(backoff.failed(), i == 0);
        QCOMPARE(backoff.delay(), delays.at(i));
        now += delays.at(i) - 1;
        QVERIFY(!backoff.due());
        now += 1;
        QVERIFY(backoff.due());
    }
    // Success ends the spell without a wait: an attempt is due at once, the next failure is told
    // again, and its delay starts over at 1000.
    backoff.succeeded();
    QVERIFY(backoff.due());
    QVERIFY(backoff.failed());
    QCOMPARE(backoff.delay(), qint64(1000));
}

void TestOpenBackoff::workersBackOffAndTellOnce_data()
{
    QTest::addColumn<bool>("jobs");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("told");
    // A plain file where the folder must be: the open's own error is told.
    QTest::newRow("dl.db, file in the way")
        << false << int(BrokenFolder::FileInTheWay) << int(Error::DoesNotExist);
    QTest::newRow("jobs.db, file in the way")
        << true << int(BrokenFolder::FileInTheWay) << int(Error::InvalidState);
    // A read-only disk is told as such (by the errno of a write).
    QTest::newRow("dl.db, read-only")
        << false << int(BrokenFolder::ReadOnlyMount) << int(Error::PermissionDenied);
    QTest::newRow("jobs.db, read-only")
        << true << int(BrokenFolder::ReadOnlyMount) << int(Error::PermissionDenied);
}

void TestOpenBackoff::workersBackOffAndTellOnce()
{
    QFETCH(bool, jobs);
    QFETCH(int, kind);
    QFETCH(int, told);
    TempTree tree;
    BrokenFolder broken(tree, BrokenFolder::Kind(kind));
    if (!broken.refusal().isEmpty())
        QSKIP(qPrintable(broken.refusal()));

    // Reports of the error hub, heard in the worker's thread.
    std::atomic<int> reports { 0 };
    std::atomic<int> reportedCode { 0 };
    const auto hear = [&](const Error &err, const QString &context) {
        if (context != diskerror::DataFolderContext)
            return;
        reportedCode = err.code();
        ++reports;
    };
    const auto hub = Errorhub::instance();
    QObject guard;
    // Both signals are counted, so an error the hub treats as a repeat would still show as a
    // second report. The direct connection runs the handler in the thread that emits, which is why
    // the counters are atomic.
    connect(hub.get(), &Errorhub::new_error, &guard, hear, Qt::DirectConnection);
    connect(hub.get(), &Errorhub::repeat_error, &guard, hear, Qt::DirectConnection);

    std::atomic<qint64> now { 0 };
    const OpenBackoff backoff(1000, 4000, [&now] { return now.load(); });
    std::unique_ptr<AbstractManagerWorker> worker;
    std::atomic<int> attempts { 0 };
    const auto failed = [&attempts](const Error &) { ++attempts; };
    if (jobs) {
        auto *w = new JobmanagerWorker(broken.folder());
        w->setOpenBackoff(backoff);
        connect(w, &JobmanagerWorker::failure, &guard, failed, Qt::DirectConnection);
        worker.reset(w);
    } else {
        auto *w = new DownloadmanagerWorker(6, 0, broken.folder());
        w->setOpenBackoff(backoff);
        connect(w, &DownloadmanagerWorker::failure, &guard, failed, Qt::DirectConnection);
        worker.reset(w);
    }
    // Work steps only when the test asks for one.
    worker->setTickInterval(24 * 3600 * 1000);
    worker->start();
    // Also when a check fails: a running thread must not be destroyed.
    const auto stop = qScopeGuard([&worker] { worker->stop(true); });
    // Sets the clock, then runs one step in the worker's thread. The blocking call returns only
    // when tick() is done, so the count read next includes that step. It would deadlock if the
    // worker object lived in the calling thread.
    const auto stepAt = [&](qint64 ms) {
        now = ms;
        QMetaObject::invokeMethod(
            worker.get(), [w = worker.get()] { w->tick(); }, Qt::BlockingQueuedConnection);
        return attempts.load();
    };

    QCOMPARE(stepAt(0), 1);
    QCOMPARE(reports.load(), 1);
    QCOMPARE(reportedCode.load(), told);
    // The steps in between try nothing; each wait doubles, up to the cap.
    QCOMPARE(stepAt(0), 1);
    QCOMPARE(stepAt(999), 1);
    // The failures fall at 0, 1000, 3000, 7000 and 11000: waits of 1000, 2000 and 4000, then 4000
    // again where doubling would give 8000.
    QCOMPARE(stepAt(1000), 2);
    QCOMPARE(stepAt(2999), 2);
    QCOMPARE(stepAt(3000), 3);
    QCOMPARE(stepAt(6999), 3);
    QCOMPARE(stepAt(7000), 4);
    QCOMPARE(stepAt(10999), 4);
    QCOMPARE(stepAt(11000), 5);
    QCOMPARE(stepAt(14999), 5);
    // Told once for the whole spell.
    QCOMPARE(reports.load(), 1);

    // Repaired: the next due attempt opens the database, and nothing fails after.
    QVERIFY(broken.repair());
    // The wait that began at 11000 ends at 15000. The counter holds failures only, so 5 alone
    // would also fit a step that tried nothing; the database file looked for below shows that the
    // attempt was made.
    QCOMPARE(stepAt(15000), 5);
    QCOMPARE(stepAt(15001), 5);
    QVERIFY(QFile::exists(broken.folder() + (jobs ? QStringLiteral("/jobs.db") : QStringLiteral("/dl.db"))));
    QCOMPARE(reports.load(), 1);
}

QTEST_GUILESS_MAIN(TestOpenBackoff)
#include "tst_openbackoff.moc"
