// The download task against real file-system faults: a small tmpfs that
// fills up in the middle of a download, and a partial file on a read-only
// bind mount. Both are mounted in the test's own mount namespace, so nothing
// outside the test sees them; without the right to mount, the tests skip.
#include "apitestsupport.h"
#include "downloadtask.h"
#include "hnetworkaccessmanager.h"
#include "taskfactory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace Hftp;
using apitest::waitFinished;

namespace {

const QString RemotePath = QStringLiteral("/alice/Dev/Docs/big.bin");
const QString ServicePath = QStringLiteral("/hfs/alice/Dev/Docs/big.bin");

// Set up in main(), before any thread exists: a namespace is per thread.
struct Mounts
{
    QString root;
    QString small; // tmpfs of 16 MiB
    QString writable; // a plain folder ...
    QString readOnly; // ... and the same folder bound read-only
    QString skipReason;
} mounts;

void prepareMounts()
{
    const auto failed = [](const char *step) {
        mounts.skipReason = QStringLiteral("%1 failed (errno %2); mounting needs root in a mount namespace")
                                .arg(QLatin1String(step))
                                .arg(errno);
    };
    if (::unshare(CLONE_NEWNS) != 0)
        return failed("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("making mounts private");
    QByteArray base = QDir::tempPath().toLocal8Bit() + "/harvo-diskfaults.XXXXXX";
    if (!::mkdtemp(base.data()))
        return failed("mkdtemp");
    const QString root = QString::fromLocal8Bit(base);
    mounts.root = root; // removed at the end even when a later step fails
    for (const char *name : { "small", "writable", "readonly" })
        QDir(root).mkdir(QLatin1String(name));
    const QByteArray small = QFile::encodeName(root + "/small");
    const QByteArray writable = QFile::encodeName(root + "/writable");
    const QByteArray readOnly = QFile::encodeName(root + "/readonly");
    if (::mount("tmpfs", small.constData(), "tmpfs", 0, "size=16m,mode=0700") != 0)
        return failed("mounting a tmpfs");
    if (::mount(writable.constData(), readOnly.constData(), nullptr, MS_BIND, nullptr) != 0
        || ::mount(nullptr, readOnly.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return failed("binding read-only");
    mounts.small = root + "/small";
    mounts.writable = root + "/writable";
    mounts.readOnly = root + "/readonly";
}

QByteArray content(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7 + i / 13) % 26);
    return data;
}

FileMetaData record(const QString &path, const QByteArray &data)
{
    FileMetaData file;
    file.localPath = path;
    file.size = data.size();
    file.checksum = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    file.modified = 1600000000;
    file.revision = 3;
    return file;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Takes the rest of the file system's room.
void fillUp(const QString &folder)
{
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    const QByteArray block(1 << 16, 'f');
    while (filler.write(block) == block.size()) { }
}

} // namespace

class TestDownloadDiskFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void fullDiskMidDownload();
    void failingDiskHoldsNoOtherDownload();
    void readOnlyPartialFile();

private:
    FakeService m_service;
    std::unique_ptr<HNetworkAccessManager> m_access;
};

void TestDownloadDiskFaults::initTestCase()
{
    if (!mounts.skipReason.isEmpty())
        QSKIP(qPrintable(mounts.skipReason));
    QVERIFY(apitest::trustTestCa());
    QVERIFY(m_service.start());
    apitest::installTokenSource();
    set_user_agent("Desktop_Harvo 1.0 TestOS");
    set_device_name("My PC");
    apitest::pointRootsAt(m_service.baseUrl());
}

void TestDownloadDiskFaults::init()
{
    m_service.clearRoutes();
    m_service.clearRequests();
    m_access = std::make_unique<HNetworkAccessManager>();
}

void TestDownloadDiskFaults::fullDiskMidDownload()
{
    // 1 MiB passes the free-space check (size and margin); the disk fills once bytes arrive.
    const QByteArray data = content(1 << 20);
    m_service.route("GET", ServicePath,
        FakeReply::ok(data, "application/octet-stream").ignoringRange().chunked(1 << 15, 10));
    const QString path = mounts.small + "/big.bin" + DownloadTask::TemporarySuffix;
    std::unique_ptr<DownloadTask> task(start_task<DownloadTask>(
        RemotePath, record(path, data), 0, ServerPath(), m_access.get(), nullptr, nullptr));
    bool filled = false;
    connect(task.get(), &NetworkRequest::progress, this, [&filled] {
        if (!std::exchange(filled, true))
            fillUp(mounts.small);
    });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(waitFinished(task.get(), 30000));
    QFile::remove(mounts.small + QStringLiteral("/filler"));
    QVERIFY(filled);
    QCOMPARE(task->lastError().code(), Error::NoSpaceOnDevice);
    // What was kept is a true prefix, ready for a resume once there is room.
    if (QFileInfo::exists(path)) {
        const QByteArray kept = readFile(path);
        QVERIFY(kept.size() < data.size());
        QCOMPARE(kept, data.left(kept.size()));
        QFile::remove(path);
    }
    // A full disk ends the task; it does not retry the writes for ever.
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
}

void TestDownloadDiskFaults::failingDiskHoldsNoOtherDownload()
{
    // The free-space check sees room, so the failed writes are retried for a while.
    DownloadTask::setFreeSpaceProbe([](const QString &) { return qint64(1) << 40; });
    const auto resetProbe = qScopeGuard([] { DownloadTask::setFreeSpaceProbe(nullptr); });
    const QByteArray data = content(1 << 20);
    const QByteArray other = content(1 << 18).toUpper();
    const QString otherRemote = QStringLiteral("/alice/Dev/Docs/other.bin");
    m_service.route("GET", ServicePath,
        FakeReply::ok(data, "application/octet-stream").ignoringRange().chunked(1 << 15, 1));
    m_service.route("GET", QStringLiteral("/hfs") + otherRemote, FakeReply::ok(other, "application/octet-stream"));

    const QString path = mounts.small + "/big.bin" + DownloadTask::TemporarySuffix;
    const QString otherPath = mounts.writable + "/other.bin" + DownloadTask::TemporarySuffix;
    std::unique_ptr<DownloadTask> task(start_task<DownloadTask>(
        RemotePath, record(path, data), 0, ServerPath(), m_access.get(), nullptr, nullptr));
    // The disk fills under the first download; the second one runs while its writes fail,
    // and the room comes back only once the second one is in.
    std::unique_ptr<DownloadTask> second;
    connect(task.get(), &NetworkRequest::progress, this, [&] {
        if (second)
            return;
        fillUp(mounts.small);
        second.reset(start_task<DownloadTask>(
            otherRemote, record(otherPath, other), 0, ServerPath(), m_access.get(), nullptr, nullptr));
        connect(second.get(), &NetworkRequest::finished, this,
            [] { QFile::remove(mounts.small + QStringLiteral("/filler")); });
    });
    QVERIFY(waitFinished(task.get(), 30000));
    QFile::remove(mounts.small + QStringLiteral("/filler"));
    QVERIFY(second);
    QTRY_VERIFY_WITH_TIMEOUT(second->isFinished(), 10000);
    QCOMPARE(second->lastError().code(), Error::NoError);
    QCOMPARE(readFile(otherPath), other);
    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(readFile(path), data);
    QFile::remove(path);
    QFile::remove(otherPath);
}

void TestDownloadDiskFaults::readOnlyPartialFile()
{
    const QByteArray data = content(200000);
    const QString name = "big.bin" + DownloadTask::TemporarySuffix;
    QFile partial(mounts.writable + "/" + name);
    QVERIFY(partial.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(partial.write(data.left(5000)), qint64(5000));
    partial.close();
    m_service.route("GET", ServicePath, FakeReply::ok(data, "application/octet-stream"));

    const QString path = mounts.readOnly + "/" + name;
    std::unique_ptr<DownloadTask> task(start_task<DownloadTask>(
        RemotePath, record(path, data), 0, ServerPath(), m_access.get(), nullptr, nullptr));
    QVERIFY(waitFinished(task.get(), 30000));
    QCOMPARE(task->lastError().code(), Error::CannotCreate);
    QCOMPARE(readFile(path), data.left(5000));
    QVERIFY(m_service.requestCount() <= 1);
}

int main(int argc, char **argv)
{
    prepareMounts();
    QCoreApplication app(argc, argv);
    TestDownloadDiskFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int rc = QTest::qExec(&test, argc, argv);
    if (!mounts.root.isEmpty()) {
        for (const char *name : { "/readonly", "/small" })
            ::umount2(QFile::encodeName(mounts.root + QLatin1String(name)).constData(), MNT_DETACH);
        QDir(mounts.root).removeRecursively();
    }
    return rc;
}

#include "tst_downloaddiskfaults.moc"
