/*
 * Runs real download tasks against a fake HTTP service and judges them by three things: the error
 * code they end with, the requests the service recorded and the bytes left on disk. A typical test
 * registers a route, describes the expected file in a record, starts a task on both, and spins the
 * event loop until the task finishes. The route has to exist before the loop runs, since the
 * request goes out from there. The service is shared by the whole run, while the network manager
 * and the scratch folder are renewed for each test row. Tasks are locals of the test function, so
 * they are gone before cleanup() destroys the manager they point to.
 */
#include "apitestsupport.h"
#include "downloadratecontroller.h"
#include "downloadtask.h"
#include "fakeproxy.h"
#include "gettask.h"
#include "hnetworkaccessmanager.h"
#include "permissionsbind.h"
#include "taskfactory.h"

#include <QNetworkProxy>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace Hftp;
using apitest::waitFinished;

namespace {

// The path a task is given. The service sees the same path with "/hfs" in front, which is why
// routes are registered under ServicePath.
const QString RemotePath = QStringLiteral("/alice/Dev/Docs/report.bin");
const QString ServicePath = QStringLiteral("/hfs/alice/Dev/Docs/report.bin");
// A fixed time in the past, so a file that merely kept the time of its writing cannot pass the
// modification time checks.
constexpr quint32 Modified = 1600000000;

// Each byte depends on its index alone, so content(40) is a true prefix of content(100), which the
// resume tests rely on. Index 1 gives 7, 'h'; index 13 gives 91 + 1 = 92, and 92 % 26 = 14, 'o'.
// The i / 13 term makes the pattern repeat after 169 bytes instead of 26, so bytes written 26
// places off still show up as a difference.
QByteArray content(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7 + i / 13) % 26);
    return data;
}

// Lower-case hex, the form in which record() puts the checksum into the file's metadata.
QString md5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// Replaces what was there, and counts a partial write as failure. The folder must exist already,
// because opening a file does not create one.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Returns a marker for a file that cannot be opened. A null QByteArray compares equal to an empty
// one, so without the marker a missing file would pass for an empty one.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// How the fake answers the file's GET.
enum class Serve {
    Normal,
    // Answers a ranged request with the whole body, as HTTP allows a server to do.
    IgnoreRange,
    WrongRange,
    NotFound,
    // A 503 without an error document: it says nothing about whether the file still exists.
    ServerError,
    DropMidBody,
    Stall,
    // Announces the full length, sends half of it and closes, so only the count of bytes tells
    // that the body is incomplete.
    ShortBody,
    LongBody,
    // Refuses ranged requests only; the same request without a Range header gets the whole file.
    RangeNotSatisfiable,
    // Sends 11534336 bytes beyond the data. That exceeds the 10485760 bytes of spare room, so the
    // task has to stop by itself instead of waiting for the end.
    Endless,
    // A success status that is nevertheless not the answer to a download, although the body holds
    // the right bytes.
    Created
};

// Aborts, queued, once its first reply is handled: before any retry is sent.
class AbortingDownload : public DownloadTask
{
public:
    using DownloadTask::DownloadTask;

protected:
    // The base class goes first, so its decision to restart is already made when the abort is
    // queued. The abort then runs from the event loop, after this handler has returned, and not in
    // the middle of the task's own processing.
    void afterReply() override
    {
        DownloadTask::afterReply();
        // The exchange lets only the first reply queue an abort. The slot is looked up by name at
        // run time: renaming abort() would still compile, and the call would then fail with no
        // more than a warning.
        if (!std::exchange(m_aborted, true))
            QMetaObject::invokeMethod(this, "abort", Qt::QueuedConnection);
    }

private:
    bool m_aborted = false;
};

} // namespace

// Qt Test calls each private slot as a test and takes the rows from the slot of the same name
// ending in _data. init() and cleanup() run around each row, not just around each function.
class TestDownloadTask : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void download_data();
    void download();
    void failedTransfer_data();
    void failedTransfer();
    void dropThenResumeGivesTheWholeFile();
    void onlyItsOwnFileIsResumedOrRemoved_data();
    void onlyItsOwnFileIsResumedOrRemoved();
    void requestPathFromTheRecord();
    void freeSpace_data();
    void freeSpace();
    void tooLongNameNeverHarmsTheUsersFile_data();
    void tooLongNameNeverHarmsTheUsersFile();
    void abortWhileRehashing();
    void abortBeforeTheRestartSendsNothingMore();
    void targetCannotBeOpened_data();
    void targetCannotBeOpened();
    void refusesPathsThatClimbOut();
    void throttledDownloadsStayWithinTheLimit();
    void smallFileStaysWithinTheLimit();
    void sameOutcomeAsTheApiRequests_data();
    void sameOutcomeAsTheApiRequests();
    void goesThroughTheConfiguredProxy();
    void oversizedReplyHeadersFailTheTransfer();
    void abortStopsAStreamingBody();

private:
    FileMetaData record(const QString &path, const QByteArray &data) const;
    void serve(Serve how, const QByteArray &data);

    // Started once for the whole run; init() wipes its routes and its request log, since tests
    // compare the complete list of requests.
    FakeService m_service;
    // New for each row, so no open connection or other network state carries over from the row
    // before. Tasks hold a plain pointer to it and must not outlive it.
    std::unique_ptr<HNetworkAccessManager> m_access;
    // Destroying it deletes the folder with everything a test left there, so each row starts with
    // an empty one.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A failed check here makes Qt Test skip the tests. The service has to be started in this place
// because init() already asks it for its base URL.
void TestDownloadTask::initTestCase()
{
    QVERIFY(apitest::trustTestCa());
    QVERIFY(m_service.start());
    apitest::installTokenSource();
    set_user_agent("Desktop_Harvo 1.0 TestOS");
    set_device_name("My PC");
    // Real seconds: only a test of a timeout compresses them.
    NetworkRequest::setSecondLength(1000);
}

void TestDownloadTask::init()
{
    // Repeated for each row because some tests point the roots at another host or at a service of
    // their own and do not set them back.
    apitest::pointRootsAt(m_service.baseUrl());
    m_service.clearRoutes();
    m_service.clearRequests();
    m_access = std::make_unique<HNetworkAccessManager>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    DownloadTask::setFreeSpaceProbe(nullptr);
}

// Runs after a failed check as well, though the test function returned early. That is why
// freeSpace() can leave its probe installed: the setting is static and would otherwise reach the
// tests that follow.
void TestDownloadTask::cleanup()
{
    m_access.reset();
    m_dir.reset();
    DownloadTask::setFreeSpaceProbe(nullptr);
}

// Describes data exactly, so a task given this record succeeds if the service sends the same
// bytes. Tests that want a mismatch change the size or the checksum afterwards.
FileMetaData TestDownloadTask::record(const QString &path, const QByteArray &data) const
{
    FileMetaData file;
    file.localPath = path;
    file.size = data.size();
    file.checksum = md5(data);
    file.modified = Modified;
    // Not zero, so that download() can recognise it in the "revision" query item of the requests.
    file.revision = 7;
    return file;
}

// Sets the answer for ServicePath. A second call takes the place of the first, which
// dropThenResumeGivesTheWholeFile() uses to let the service recover between two downloads.
void TestDownloadTask::serve(Serve how, const QByteArray &data)
{
    switch (how) {
    case Serve::Normal:
        m_service.route("GET", ServicePath, FakeReply::ok(data, "application/octet-stream"));
        break;
    case Serve::IgnoreRange:
        m_service.route("GET", ServicePath, FakeReply::ok(data).ignoringRange());
        break;
    case Serve::WrongRange:
        // Claims a partial answer but always starts at byte 0.
        m_service.route("GET", ServicePath, [data](const FakeRequest &r) {
            // The fake's own range handling is switched off, or it would cut the body to the part
            // asked for. For 100 bytes, a request for "bytes=40-99" gets all of them under
            // "Content-Range: bytes 0-99/100". A request without Range gets a plain full answer,
            // so the restart can succeed.
            FakeReply reply = FakeReply::ok(data).ignoringRange();
            if (r.hasHeader("Range")) {
                reply.status = 206;
                reply.header("Content-Range",
                    "bytes 0-" + QByteArray::number(data.size() - 1) + '/' + QByteArray::number(data.size()));
            }
            return reply;
        });
        break;
    case Serve::NotFound:
        m_service.route("GET", ServicePath, FakeReply::xml("<error><code>404</code></error>", 404));
        break;
    case Serve::ServerError:
        m_service.route("GET", ServicePath, FakeReply::withStatus(503, "busy"));
        break;
    case Serve::DropMidBody:
        // The cut grows with the data: 100400 for 200000 bytes and 150400 for 300000. It lies far
        // from both ends, so the file left behind is neither empty nor complete.
        m_service.route("GET", ServicePath, FakeReply::ok(data).droppedAfter(400 + data.size() / 2));
        break;
    case Serve::Stall:
        m_service.route("GET", ServicePath, FakeReply::stalled());
        break;
    case Serve::ShortBody:
        m_service.route("GET", ServicePath,
            FakeReply::ok(data.left(data.size() / 2))
                .header("Content-Length", QByteArray::number(data.size()))
                .closing());
        break;
    case Serve::LongBody:
        // The 300 extra bytes follow the right ones, so the file is correct up to the record's
        // size and wrong only beyond it.
        m_service.route("GET", ServicePath, FakeReply::ok(data + QByteArray(300, 'z')).closing());
        break;
    case Serve::RangeNotSatisfiable:
        m_service.route("GET", ServicePath, [data](const FakeRequest &r) {
            return r.hasHeader("Range") ? FakeReply::withStatus(416) : FakeReply::ok(data);
        });
        break;
    case Serve::Created:
        m_service.route("GET", ServicePath, FakeReply::withStatus(201, data).ignoringRange());
        break;
    case Serve::Endless:
        // Far more than the record's size and the room reserved beyond it.
        m_service.route("GET", ServicePath,
            FakeReply::ok(data + QByteArray(11 << 20, 'z')).ignoringRange().chunked(1 << 16));
        break;
    }
}

// Each row combines what lies on disk, how the service answers and what the record claims with the
// expected error and the exact requests. The ranges column also fixes the number of requests, so a
// needless retry fails the row.
void TestDownloadTask::download_data()
{
    QTest::addColumn<QByteArray>("partial"); // null: no file at the target
    QTest::addColumn<int>("serve");
    QTest::addColumn<int>("sizeDelta"); // added to the record's size
    QTest::addColumn<bool>("wrongMd5");
    QTest::addColumn<int>("options");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("fileKept");
    QTest::addColumn<QByteArrayList>("ranges"); // Range header of each request sent

    // Null, not just empty: download() tests isNull() to decide whether to create a file at all.
    const QByteArray none;
    const int normal = int(Serve::Normal);
    // One entry with an empty value stands for one request without a Range header. An empty list
    // stands for no request at all.
    const QByteArrayList whole { QByteArray() };
    const int ok = Error::NoError;
    QTest::newRow("whole file") << none << normal << 0 << false << 0 << ok << true << whole;
    // The range starts at the first missing byte, the partial's size of 40, and ends at the last
    // index, 100 - 1 = 99.
    QTest::newRow("resume 40 of 100") << content(100).left(40) << normal << 0 << false << 0 << ok << true
                                      << QByteArrayList { "bytes=40-99" };
    // All 100 bytes are there and match the checksum, so the task succeeds without contacting the
    // service.
    QTest::newRow("partial already complete")
        << content(100) << normal << 0 << false << 0 << ok << true << QByteArrayList();
    // A file longer than the record cannot be a prefix of it, so there is nothing to resume and a
    // single full request is expected.
    QTest::newRow("partial longer than the file is dropped")
        << content(100) + "stale tail" << normal << 0 << false << 0 << ok << true << whole;
    QTest::newRow("option 2 starts over") << content(100).left(40) << normal << 0 << false
                                          << int(DownloadTask::FromStart) << ok << true << whole;
    // The body starts at byte 0 although 40 bytes are on disk. The task has to write it from the
    // start: appending would give 140 bytes. No second request is needed, as the whole file is
    // already arriving.
    QTest::newRow("service ignores the range")
        << content(100).left(40) << int(Serve::IgnoreRange) << 0 << false << 0 << ok << true
        << QByteArrayList { "bytes=40-99" };
    // The reply claims to be partial but begins at 0 instead of 40, so its bytes do not fit behind
    // the partial. The task asks again without a range.
    QTest::newRow("range at the wrong offset restarts from 0")
        << content(100).left(40) << int(Serve::WrongRange) << 0 << false << 0 << ok << true
        << QByteArrayList { "bytes=40-99", QByteArray() };
    QTest::newRow("range not satisfiable restarts from 0")
        << content(100).left(40) << int(Serve::RangeNotSatisfiable) << 0 << false << 0 << ok << true
        << QByteArrayList { "bytes=40-99", QByteArray() };
    // The partial has a plausible length but wrong bytes, which shows only when the checksum of
    // the joined file fails. Hence the ranged request comes first and the full one second.
    QTest::newRow("corrupt partial fails its checksum and restarts from 0") << QByteArray(
        40, 'X') << normal << 0 << false << 0 << ok << true << QByteArrayList { "bytes=40-99", QByteArray() };
    // The record says 90 bytes and 100 arrive. The checksum matches the 100, and it outweighs the
    // size, so the download counts as good.
    QTest::newRow("size differs, checksum matches")
        << none << normal << -10 << false << 0 << ok << true << whole;
    QTest::newRow("wrong checksum deletes the file")
        << none << normal << 0 << true << 0 << int(Error::FullTransferChecksumFail) << false << whole;
    // The same failure as in the row above, and the same error; the option changes only what
    // happens to the file.
    QTest::newRow("wrong checksum, option 4 keeps it")
        << none << normal << 0 << true << int(DownloadTask::KeepOnFailure)
        << int(Error::FullTransferChecksumFail) << true << whole;
    // The record says 105 bytes and 100 arrive. With both checks failing, the error is the one for
    // the size, not the one for the checksum.
    QTest::newRow("size and checksum wrong")
        << none << normal << 5 << true << 0 << int(Error::InvalidState) << false << whole;
    QTest::newRow("more bytes than the record")
        << none << int(Serve::LongBody) << 0 << false << 0 << int(Error::InvalidState) << false << whole;
}

// Runs one row of the table. The checks on the requests come before those on the file and apply to
// failed downloads too; content, time and progress are compared only after success.
void TestDownloadTask::download()
{
    QFETCH(QByteArray, partial);
    QFETCH(int, serve);
    QFETCH(int, sizeDelta);
    QFETCH(bool, wrongMd5);
    QFETCH(int, options);
    QFETCH(int, error);
    QFETCH(bool, fileKept);
    QFETCH(QByteArrayList, ranges);

    const QByteArray data = content(100);
    // The suffix marks the file as the task's own partial; without it an existing file would be
    // refused. The folder "sub" is created here only for rows with a partial, so in the others the
    // task has to create it.
    const QString path = m_dir->filePath("sub/report.bin" + DownloadTask::TemporarySuffix);
    if (!partial.isNull()) {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(writeFile(path, partial));
    }
    // The fetched column named serve hides the member function, hence the explicit this.
    this->serve(Serve(serve), data);
    FileMetaData file = record(path, data);
    // Changed after record() has computed the checksum, so size and checksum can be made wrong
    // independently of each other.
    file.size += sizeDelta;
    if (wrongMd5)
        file.checksum = md5("something else");

    std::unique_ptr<DownloadTask> task(
        start_task<DownloadTask>(RemotePath, file, options, ServerPath(), m_access.get(), nullptr, nullptr));
    QSignalSpy progress(task.get(), &NetworkRequest::progress);
    QVERIFY(waitFinished(task.get()));

    QCOMPARE(int(task->lastError().code()), error);
    QByteArrayList sent;
    // Goes through every request, so a restart must carry the mode and the revision just like the
    // first attempt.
    for (const FakeRequest &r : m_service.requests()) {
        QCOMPARE(r.queryItem("mode"), QStringLiteral("bin"));
        QCOMPARE(r.queryItem("revision"), QStringLiteral("7"));
        sent.append(r.header("Range"));
    }
    QCOMPARE(sent, ranges);
    QCOMPARE(QFileInfo::exists(path), fileKept);
    if (error == Error::NoError) {
        QCOMPARE(readFile(path), data);
        QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), qint64(Modified));
        QVERIFY(!progress.isEmpty());
        // Progress counts the bytes already on disk as well: a resume from 40 that fetches 60 ends
        // at 100. The same holds for the complete partial, where nothing is fetched.
        QCOMPARE(progress.last().at(0).toLongLong(), qint64(data.size()));
        QVERIFY(!task->suffixChopped());
        QCOMPARE(task->metaData().localPath, path);
    }
}

// The last column states the rule for partial files: they stay when a later attempt could continue
// them, and go when the file no longer exists or the data has proved wrong. An error of -1 accepts
// any failure, because a broken connection has no single fixed code here.
void TestDownloadTask::failedTransfer_data()
{
    QTest::addColumn<int>("serve");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("partialKept");

    QTest::newRow("404 removes the partial file")
        << int(Serve::NotFound) << int(Error::DoesNotExist) << false;
    QTest::newRow("5xx keeps it") << int(Serve::ServerError) << int(Error::UnkownError) << true;
    QTest::newRow("drop mid-body keeps it") << int(Serve::DropMidBody) << -1 << true;
    QTest::newRow("fewer bytes than announced keeps it") << int(Serve::ShortBody) << -1 << true;
    // The fake accepts the request and stays silent, so only the task's own timeout can end the
    // transfer.
    QTest::newRow("stall times out and keeps it") << int(Serve::Stall) << int(Error::Timeout) << true;
    QTest::newRow("body without end is cut off and removed")
        << int(Serve::Endless) << int(Error::InvalidState) << false;
    // The body of a 201 must not be taken for the file: the task fails, and the partial remains
    // usable.
    QTest::newRow("201 carries no file") << int(Serve::Created) << int(Error::InvalidState) << true;
}

void TestDownloadTask::failedTransfer()
{
    QFETCH(int, serve);
    QFETCH(int, error);
    QFETCH(bool, partialKept);

    const QByteArray data = content(200000);
    const QString path = m_dir->filePath("report.bin" + DownloadTask::TemporarySuffix);
    // Each row starts with a valid partial of 1000 bytes, so the test can tell a kept file from
    // one that was lost or damaged.
    QVERIFY(writeFile(path, data.left(1000)));
    this->serve(Serve(serve), data);
    // Takes effect for the stall row alone, which would otherwise wait for the timeout in real
    // seconds. The other rows keep normal time, so a slow transfer is not mistaken for a stall.
    const apitest::CompressedSeconds fast(serve == int(Serve::Stall), 20);
    std::unique_ptr<DownloadTask> task(start_task<DownloadTask>(
        RemotePath, record(path, data), 0, ServerPath(), m_access.get(), nullptr, nullptr));
    QVERIFY(waitFinished(task.get(), 20000));

    // Checked on its own because the rows with -1 skip the comparison below.
    QVERIFY(task->lastError().code() != Error::NoError);
    if (error >= 0)
        QCOMPARE(int(task->lastError().code()), error);
    QCOMPARE(QFileInfo::exists(path), partialKept);
    // Never more on disk than the room the free-space check reserved.
    QVERIFY(task->bytesWritten() <= data.size() + 10485760);
    if (partialKept) {
        // Whatever was kept is a true prefix of the file, ready for a resume.
        const QByteArray kept = readFile(path);
        // Below 1000 bytes the earlier partial would have been cut back; at the full size the
        // download would not have been a failure.
        QVERIFY(kept.size() >= 1000 && kept.size() < data.size());
        QCOMPARE(kept, data.left(kept.size()));
    }
}

// Uses two separate tasks that share nothing but the file on disk, so the second has to find its
// starting point from that file alone.
void TestDownloadTask::dropThenResumeGivesTheWholeFile()
{
    const QByteArray data = content(300000);
    const QString path = m_dir->filePath("report.bin" + DownloadTask::TemporarySuffix);
    serve(Serve::DropMidBody, data);
    std::unique_ptr<DownloadTask> first(start_task<DownloadTask>(
        RemotePath, record(path, data), 0, ServerPath(), m_access.get(), nullptr, nullptr));
    QVERIFY(waitFinished(first.get()));
    QVERIFY(first->lastError().code() != Error::NoError);
    // Read from disk instead of computed, since how much of the body was written before the drop
    // is not fixed. The checks further down use this value for both the offset and the range.
    const qint64 kept = QFileInfo(path).size();
    QVERIFY(kept > 0 && kept < data.size());

    serve(Serve::Normal, data);
    std::unique_ptr<DownloadTask> second(start_task<DownloadTask>(
        RemotePath, record(path, data), 0, ServerPath(), m_access.get(), nullptr, nullptr));
    QVERIFY(waitFinished(second.get()));
    QCOMPARE(second->lastError().code(), Error::NoError);
    // Shows that the second task continued where the first stopped; a download from the start
    // would also give the right content.
    QCOMPARE(second->resumeOffset(), kept);
    QCOMPARE(m_service.lastRequest().header("Range"),
        "bytes=" + QByteArray::number(kept) + '-' + QByteArray::number(data.size() - 1));
    QCOMPARE(readFile(path), data);
}

// The name decides whose file it is. Under the temporary suffix an existing file is the task's
// partial; under any other name it belongs to the user, and the task ends with AlreadyExists
// without sending a request.
void TestDownloadTask::onlyItsOwnFileIsResumedOrRemoved_data()
{
    QTest::addColumn<bool>("temporaryName"); // the target carries the download suffix
    QTest::addColumn<QByteArray>("existing"); // null: no file there
    QTest::addColumn<int>("options");
    QTest::addColumn<bool>("wrongMd5");
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArrayList>("ranges");

    const QByteArray data = content(100);
    const QByteArrayList none;
    const QByteArrayList whole { QByteArray() };
    const int refused = Error::AlreadyExists;
    // Any other file at the target is left as it is, whatever it looks like.
    QTest::newRow("shorter file: no resume") << false << data.left(40) << 0 << false << refused << none;
    QTest::newRow("prefix with option 2: not deleted")
        << false << data.left(40) << int(DownloadTask::FromStart) << false << refused << none;
    // Its first 100 bytes are those of the download, yet even such a match does not allow the task
    // to shorten it.
    QTest::newRow("longer file: not deleted") << false << content(500) << 0 << false << refused << none;
    // Not even an identical file counts as a finished download.
    QTest::newRow("same bytes: not taken") << false << data << 0 << false << refused << none;
    // Empty but not null, so the test does create the file. With QByteArray() there would be none,
    // as in the next row.
    QTest::newRow("empty file: not taken") << false << QByteArray("") << 0 << false << refused << none;
    // Its own files: one it creates, and its partial under the temporary name.
    QTest::newRow("no file: created") << false << QByteArray() << 0 << false << int(Error::NoError) << whole;
    // The task created this file itself, so it may remove it again after the failed check.
    QTest::newRow("created, failed check: removed")
        << false << QByteArray() << 0 << true << int(Error::FullTransferChecksumFail) << whole;
    QTest::newRow("own partial: resumed")
        << true << data.left(40) << 0 << false << int(Error::NoError) << QByteArrayList { "bytes=40-99" };
    QTest::newRow("own partial, option 2: started over")
        << true << data.left(40) << int(DownloadTask::FromStart) << false << int(Error::NoError) << whole;
}

void TestDownloadTask::onlyItsOwnFileIsResumedOrRemoved()
{
    QFETCH(bool, temporaryName);
    QFETCH(QByteArray, existing);
    QFETCH(int, options);
    QFETCH(bool, wrongMd5);
    QFETCH(int, error);
    QFETCH(QByteArrayList, ranges);

    const QByteArray data = content(100);
    const QString path
        = m_dir->filePath(temporaryName ? QStringLiteral("report.bin") + DownloadTask::TemporarySuffix
                                        : QStringLiteral("report.bin"));
    // Differs from the record's time, so a task that only stamped the user's file would be noticed
    // too.
    const QDateTime userTime = QDateTime::fromSecsSinceEpoch(1500000000);
    if (!existing.isNull()) {
        QVERIFY(writeFile(path, existing));
        // Opened without truncation, because Qt sets file times only through an open file. It is
        // closed at the end of this block, before the task starts.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(userTime, QFileDevice::FileModificationTime));
    }
    serve(Serve::Normal, data);
    FileMetaData file = record(path, data);
    if (wrongMd5)
        file.checksum = md5("something else");
    std::unique_ptr<DownloadTask> task(
        start_task<DownloadTask>(RemotePath, file, options, ServerPath(), m_access.get(), nullptr, nullptr));
    QVERIFY(waitFinished(task.get()));

    QCOMPARE(int(task->lastError().code()), error);
    QByteArrayList sent;
    for (const FakeRequest &r : m_service.requests())
        sent.append(r.header("Range"));
    QCOMPARE(sent, ranges);
    if (error == Error::AlreadyExists) {
        // Byte for byte and with its own time: never opened for writing.
        QCOMPARE(readFile(path), existing);
        QCOMPARE(QFileInfo(path).lastModified(), userTime);
    } else if (error == Error::NoError) {
        QCOMPARE(readFile(path), data);
    } else {
        // Only the row with the failed checksum gets here.
        QVERIFY(!QFileInfo::exists(path));
    }
}

// With an empty remote path the task derives it from the record: the part of the local path below
// root, "/a b.txt", is put behind "/Dev/Docs". The space in the name also checks that the path
// survives the encoding in the URL.
void TestDownloadTask::requestPathFromTheRecord()
{
    const QByteArray data = content(10);
    const QString root = m_dir->filePath("Docs");
    m_service.route("GET", "/hfs/alice/Dev/Docs/a b.txt", FakeReply::ok(data));
    FileMetaData file = record(root + "/a b.txt", data);
    std::unique_ptr<DownloadTask> task(start_task<DownloadTask>(
        QString(), file, 0, ServerPath("Dev", "Docs", root), m_access.get(), nullptr, nullptr));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(task->description(), QStringLiteral("Download /Dev/Docs/a b.txt"));
    QCOMPARE(m_service.lastRequest().header("Authorization"), "Bearer " + apitest::token().toLatin1());
    QCOMPARE(readFile(file.localPath), data);
}

// The room needed is the file's size plus a reserve of 10485760 bytes. For 100 bytes that makes
// 10485860: exactly this much is enough, and 10485859 is refused. A negative answer means the free
// space is not known and does not block the download.
void TestDownloadTask::freeSpace_data()
{
    QTest::addColumn<qint64>("free");
    QTest::addColumn<int>("error");
    QTest::newRow("unknown") << qint64(-1) << int(Error::NoError);
    QTest::newRow("just enough") << qint64(100 + 10485760) << int(Error::NoError);
    QTest::newRow("one byte short") << qint64(99 + 10485760) << int(Error::NoSpaceOnDevice);
}

void TestDownloadTask::freeSpace()
{
    QFETCH(qint64, free);
    QFETCH(int, error);
    DownloadTask::setFreeSpaceProbe([free](const QString &) { return free; });
    const QByteArray data = content(100);
    serve(Serve::Normal, data);
    const QString path = m_dir->filePath("report.bin" + DownloadTask::TemporarySuffix);
    std::unique_ptr<DownloadTask> task(start_task<DownloadTask>(
        RemotePath, record(path, data), 0, ServerPath(), m_access.get(), nullptr, nullptr));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(int(task->lastError().code()), error);
    // The check comes before the request, so a refused download costs no traffic.
    QCOMPARE(m_service.requestCount(), error == Error::NoError ? 1 : 0);
}

// These rows cover a name so long that the temporary file cannot exist under it and the download
// has to end up at the final name, where a user's file may already be.
void TestDownloadTask::tooLongNameNeverHarmsTheUsersFile_data()
{
    QTest::addColumn<QByteArray>("existing"); // the user's file at the final name; null for none
    QTest::addColumn<bool>("wrongMd5");
    QTest::newRow("new file") << QByteArray() << false;
    QTest::newRow("replaces a longer file whole") << content(5000) << false;
    QTest::newRow("failed check keeps the user's file") << content(5000) << true;
}

// The task has to drop the suffix and still leave the user's file intact until the new data has
// passed its checksum. The folder is counted at the end with hidden files included, so a leftover
// helper file would be found under a dotted name too.
void TestDownloadTask::tooLongNameNeverHarmsTheUsersFile()
{
    QFETCH(QByteArray, existing);
    QFETCH(bool, wrongMd5);
    // Fits a file-name component only without the temporary suffix.
    const QString finalPath = m_dir->filePath(QString(250, QLatin1Char('n')));
    // Many file systems limit a name to 255 bytes; 250 leave room for 5 more, which is less than
    // the suffix takes.
    const QString path = finalPath + DownloadTask::TemporarySuffix;
    if (!existing.isNull())
        QVERIFY(writeFile(finalPath, existing));
    const QByteArray data = content(300);
    serve(Serve::Normal, data);
    FileMetaData file = record(path, data);
    if (wrongMd5)
        file.checksum = md5("other");

    std::unique_ptr<DownloadTask> task(
        start_task<DownloadTask>(RemotePath, file, 0, ServerPath(), m_access.get(), nullptr, nullptr));
    QVERIFY(waitFinished(task.get()));
    // Tells the caller that the file already has its final name; metaData() reports the path
    // really used, not the one passed in.
    QVERIFY(task->suffixChopped());
    QCOMPARE(task->metaData().localPath, finalPath);
    if (wrongMd5) {
        QCOMPARE(task->lastError().code(), Error::FullTransferChecksumFail);
        // The old 5000 bytes must survive, so the task cannot have written the download straight
        // over them.
        QCOMPARE(readFile(finalPath), existing);
    } else {
        QCOMPARE(task->lastError().code(), Error::NoError);
        QCOMPARE(readFile(finalPath), data);
        QCOMPARE(QFileInfo(finalPath).lastModified().toSecsSinceEpoch(), qint64(Modified));
    }
    // Nothing but the user's or the downloaded file is left in the folder.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(),
        existing.isNull() && wrongMd5 ? 0 : 1);
}

// Before resuming, the task reads the partial again to continue its checksum, and reports progress
// while doing so. The abort comes from that progress signal, before any request is sent, which the
// request count of 0 confirms.
void TestDownloadTask::abortWhileRehashing()
{
    const QByteArray data = content(2 * 1024 * 1024);
    const QString path = m_dir->filePath("report.bin" + DownloadTask::TemporarySuffix);
    // Only 10 bytes are missing, so nearly all the work is in reading the file from disk.
    QVERIFY(writeFile(path, data.left(data.size() - 10)));
    serve(Serve::Normal, data);
    std::unique_ptr<DownloadTask> task(start_task<DownloadTask>(
        RemotePath, record(path, data), 0, ServerPath(), m_access.get(), nullptr, nullptr));
    // The lambda refers to the local task pointer. That holds because the task is also the
    // connection's context, so the connection ends together with it.
    connect(task.get(), &NetworkRequest::progress, task.get(), [&task] { task->abort(); });
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::Cancelled);
    QCOMPARE(m_service.requestCount(), 0);
    QCOMPARE(QFileInfo(path).size(), qint64(data.size() - 10));
}

// The reply with the wrong offset makes the task plan a restart, and the abort arrives between
// that decision and the second request. The count of 1 shows that the restart was given up.
void TestDownloadTask::abortBeforeTheRestartSendsNothingMore()
{
    const QByteArray data = content(100);
    const QString path = m_dir->filePath("report.bin" + DownloadTask::TemporarySuffix);
    QVERIFY(writeFile(path, data.left(40)));
    serve(Serve::WrongRange, data);
    auto task = std::make_unique<AbortingDownload>(
        RemotePath, record(path, data), 0, ServerPath(), m_access.get(), nullptr, nullptr);
    // Started by hand instead of through start_task, so that the result of start() can be checked
    // separately from the error at the end.
    QCOMPARE(task->start().code(), Error::NoError);
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::Cancelled);
    QCOMPARE(m_service.requestCount(), 1);
    // The restart would have thrown away the partial, so its 40 bytes show that this step did not
    // happen either.
    QCOMPARE(readFile(path), data.left(40));
}

void TestDownloadTask::targetCannotBeOpened_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<int>("error");
    QTest::newRow("a folder at the target") << "folder" << int(Error::CannotCreate);
    QTest::newRow("a folder without write access") << "read-only" << int(Error::PermissionDenied);
}

void TestDownloadTask::targetCannotBeOpened()
{
    QFETCH(QString, obstacle);
    QFETCH(int, error);
    const QString folder = m_dir->filePath("in");
    const QString path = folder + "/report.bin" + DownloadTask::TemporarySuffix;
    // For the first row this creates a folder under the very name of the target; for the other,
    // only the parent folder.
    QVERIFY(QDir().mkpath(obstacle == "folder" ? path : folder));
    if (obstacle == "read-only") {
        // The read-only row needs a system that really denies the write; where that cannot be had,
        // it is skipped with the reason given there.
        if (!testpermissions::bind.refusal.isEmpty())
            QSKIP(qPrintable(testpermissions::bind.refusal));
        // The owner may enter and list the folder but not create files in it.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // Larger than the folder, so it is not taken for a stale longer file.
    const QByteArray data = content(100000);
    serve(Serve::Normal, data);
    std::unique_ptr<DownloadTask> task(start_task<DownloadTask>(
        RemotePath, record(path, data), 0, ServerPath(), m_access.get(), nullptr, nullptr));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(int(task->lastError().code()), error);
    QCOMPARE(m_service.requestCount(), 0);
    // Asks for a regular file, not for mere existence, because in the first row the folder at this
    // path is still there.
    QVERIFY(!QFileInfo(path).isFile());
}

void TestDownloadTask::refusesPathsThatClimbOut()
{
    const QByteArray data = content(10);
    serve(Serve::Normal, data);
    // One ".." cancels "a" and the next leaves the temporary folder, so the file would land beside
    // it.
    const QString path = m_dir->filePath("a/../../escaped.bin");
    std::unique_ptr<DownloadTask> task(start_task<DownloadTask>(
        RemotePath, record(path, data), 0, ServerPath(), m_access.get(), nullptr, nullptr));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::InvalidRequest);
    QCOMPARE(m_service.requestCount(), 0);
    QVERIFY(!QFileInfo::exists(QFileInfo(path).absoluteFilePath()));
}

void TestDownloadTask::throttledDownloadsStayWithinTheLimit()
{
    // Two downloads share one controller: over all its periods they never got
    // more than the per-period budget (plus the minimum grant and the last
    // buffered bytes of each reply).
    const QByteArray a = content(120000);
    const QByteArray b = content(90000);
    m_service.route("GET", "/hfs/alice/a.bin", FakeReply::ok(a).chunked(8192));
    m_service.route("GET", "/hfs/alice/b.bin", FakeReply::ok(b).chunked(8192));
    // Declared before the tasks, which hold a pointer to it, so it is destroyed after them.
    DownloadRateController controller;
    int periods = 0;
    // Each signal marks the start of a new period. The first period is already running when
    // counting begins, hence the periods + 1 in the final check.
    connect(&controller, &DownloadThrottle::starvedDownloadsGogo, this, [&periods] { ++periods; });
    controller.start_period_timer(2000000, 10); // 20000 bytes per 10 ms period

    const QString pa = m_dir->filePath("a.bin");
    const QString pb = m_dir->filePath("b.bin");
    std::unique_ptr<DownloadTask> ta(start_task<DownloadTask>(QStringLiteral("/alice/a.bin"), record(pa, a),
        0, ServerPath(), m_access.get(), &controller, nullptr));
    std::unique_ptr<DownloadTask> tb(start_task<DownloadTask>(QStringLiteral("/alice/b.bin"), record(pb, b),
        0, ServerPath(), m_access.get(), &controller, nullptr));
    // Both downloads have to run side by side to compete for the budget, so the test watches two
    // spies instead of waiting for one task after the other.
    QSignalSpy fa(ta.get(), &NetworkRequest::finished);
    QSignalSpy fb(tb.get(), &NetworkRequest::finished);
    QTRY_VERIFY_WITH_TIMEOUT(fa.count() == 1 && fb.count() == 1, 20000);

    QCOMPARE(ta->lastError().code(), Error::NoError);
    QCOMPARE(tb->lastError().code(), Error::NoError);
    QCOMPARE(readFile(pa), a);
    QCOMPARE(readFile(pb), b);
    // With a budget of 20000 this is 21024 bytes per period. The two files total 210000 bytes, so
    // the check needs at least 9 signals: 10 * 21024 + 2 * 4096 = 218432 is enough, while 9 *
    // 21024 + 8192 = 197408 is not. Finishing in fewer periods means the limit was exceeded.
    const qint64 perPeriod = controller.budget() + 2 * 512;
    QVERIFY2(a.size() + b.size() <= (periods + 1) * perPeriod + 2 * 4096,
        qPrintable(QStringLiteral("%1 periods").arg(periods)));
}

void TestDownloadTask::smallFileStaysWithinTheLimit()
{
    // A file smaller than the network's buffers is held to the budget too:
    // with one period's budget spent the transfer waits, and every byte it
    // took counts against the limit.
    const QByteArray data = content(60000);
    m_service.route("GET", ServicePath, FakeReply::ok(data));
    DownloadRateController controller;
    // 1 byte per second over 3600 seconds. The next period lies an hour away, so a task that has
    // used up its share stays starved until the test ends it.
    controller.start_period_timer(1, 3600000); // one period of 3600 bytes for the whole test
    const QString path = m_dir->filePath("report.bin");
    std::unique_ptr<DownloadTask> task(start_task<DownloadTask>(
        RemotePath, record(path, data), 0, ServerPath(), m_access.get(), &controller, nullptr));
    QSignalSpy finished(task.get(), &NetworkRequest::finished);
    QTRY_VERIFY_WITH_TIMEOUT(controller.isStarved(task->id()), 10000);
    QCOMPARE(finished.count(), 0);
    const qint64 onDisk = QFileInfo(path).size();
    // At most 3600 + 4096 = 7696 of the 60000 bytes may have been written. The lower bound makes
    // sure that the download did start.
    QVERIFY2(onDisk > 0 && onDisk <= controller.budget() + 4096, qPrintable(QString::number(onDisk)));

    // A starved task waits for a grant that will not come, so the abort has to end it without one.
    task->abort();
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::Cancelled);
    // Bytes written without being charged to the controller would make this sum too small.
    QVERIFY2(controller.used() >= task->bytesWritten(), qPrintable(QString::number(controller.used())));
    QCOMPARE(readFile(path), data.left(int(QFileInfo(path).size())));
}

// One expected error for two kinds of request: status rows test how replies are read, and rows
// with another identity test how connection failures are mapped. In the latter the status and body
// matter only if the connection succeeds.
void TestDownloadTask::sameOutcomeAsTheApiRequests_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>(
        "identity"); // of the service; -1 for a port nobody listens on, -2 for a name nobody knows
    QTest::addColumn<int>("expected");

    const int trusted = int(FakeService::Identity::Trusted);
    QTest::newRow("401") << 401 << QByteArray() << trusted << int(Error::AuthenticationError);
    QTest::newRow("404") << 404 << QByteArray("<error><code>404</code></error>") << trusted
                         << int(Error::DoesNotExist);
    QTest::newRow("409") << 409 << QByteArray() << trusted << int(Error::UnkownError);
    QTest::newRow("480 payment lock") << 480 << QByteArray("<error><cause>PAYMENT_LOCK</cause></error>")
                                      << trusted << int(Error::WritePaymentLock);
    // A cause that is not recognised falls back to the general lock error instead of the payment
    // one.
    QTest::newRow("481 unknown lock")
        << 481 << QByteArray("<error><cause>OTHER</cause></error>") << trusted << int(Error::Locked);
    QTest::newRow("507") << 507 << QByteArray() << trusted << int(Error::CapacityError);
    // The error document decides here: a server error with a code in it becomes HfsError, while
    // the 503 without one stays unknown.
    QTest::newRow("service error document")
        << 500 << QByteArray("<error><code>1234</code><message>broken</message></error>") << trusted
        << int(Error::HfsError);
    QTest::newRow("503 without a document")
        << 503 << QByteArray("busy") << trusted << int(Error::UnkownError);
    QTest::newRow("nobody listens") << 200 << QByteArray() << -1 << int(Error::UnkownError);
    QTest::newRow("unknown host") << 200 << QByteArray() << -2 << int(Error::ConnectionError);
    QTest::newRow("unknown CA") << 200 << QByteArray() << int(FakeService::Identity::UnknownCa)
                                << int(Error::UnkownError);
    QTest::newRow("unknown CA with a copy of the root")
        << 200 << QByteArray() << int(FakeService::Identity::UnknownCaWithRoot) << int(Error::UnkownError);
    QTest::newRow("certificate for another host")
        << 200 << QByteArray() << int(FakeService::Identity::WrongHost) << int(Error::UnkownError);
    // The counterpart to the rejected certificates: the chain is longer but valid, so both
    // requests must succeed.
    QTest::newRow("chain through an intermediate")
        << 200 << QByteArray() << int(FakeService::Identity::Intermediate) << int(Error::NoError);
}

void TestDownloadTask::sameOutcomeAsTheApiRequests()
{
    // A download streams on its own transfer path; whatever the service or
    // the network does, it ends with the error an API request gets for it.
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, identity);
    QFETCH(int, expected);

    const QByteArray data = content(5000);
    // Needs its own service, because the identity is chosen at start and m_service is already
    // running with its own.
    FakeService service;
    QUrl base;
    if (identity >= 0) {
        QVERIFY(service.start(FakeService::Scheme::Https, FakeService::Identity(identity)));
        base = service.baseUrl();
        service.route(
            "GET", ServicePath, status == 200 ? FakeReply::ok(data) : FakeReply::withStatus(status, body));
        service.route(
            "GET", "/hfs/alice", status == 200 ? FakeReply::ok("<a/>") : FakeReply::withStatus(status, body));
    } else if (identity == -1) {
        // Started and stopped again only to obtain a port that was free a moment ago, so that
        // connecting to it is refused.
        QVERIFY(service.start());
        base = service.baseUrl();
        service.stop();
    } else {
        // The ".invalid" domain is reserved and does not resolve, so the failure comes from the
        // name lookup.
        base = QUrl(QStringLiteral("https://nobody.invalid:443"));
    }
    apitest::pointRootsAt(base);

    // A small API request sets the reference. Both tasks use the same manager and roots, so a
    // difference in the result can only come from the way they transfer.
    std::unique_ptr<GetTask> api(
        start_task<GetTask>(QStringLiteral("/alice"), m_access.get(), QStringHash()));
    QVERIFY(waitFinished(api.get()));
    const QString path = m_dir->filePath("report.bin");
    std::unique_ptr<DownloadTask> download(start_task<DownloadTask>(
        RemotePath, record(path, data), 0, ServerPath(), m_access.get(), nullptr, nullptr));
    QVERIFY(waitFinished(download.get(), 20000));

    QCOMPARE(int(api->lastError().code()), expected);
    QCOMPARE(int(download->lastError().code()), expected);
    // After success the content is compared. With a rejected certificate the service must have
    // seen no request at all, since nothing may be sent before the TLS handshake has succeeded.
    if (expected == Error::NoError)
        QCOMPARE(readFile(path), data);
    else if (identity >= 0 && identity != int(FakeService::Identity::Trusted))
        QCOMPARE(service.requestCount(), 0);
}

void TestDownloadTask::goesThroughTheConfiguredProxy()
{
    // The program's proxy setting and its credentials hold for the file body too.
    FakeProxy proxy;
    QVERIFY(proxy.listen());
    proxy.setMode(FakeProxy::Mode::Refuse);
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port(), "bob", "s3cret"));
    // The proxy applies to the whole process, so it is reset when the function is left, even
    // through a failed check. Otherwise the remaining tests would go through it.
    const auto restore = qScopeGuard([] { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); });
    // A name only the proxy could reach (a local address is never proxied).
    apitest::pointRootsAt(QUrl(QStringLiteral("https://files.example.net:8443")));
    const QString path = m_dir->filePath("report.bin");
    std::unique_ptr<DownloadTask> task(start_task<DownloadTask>(
        RemotePath, record(path, content(1000)), 0, ServerPath(), m_access.get(), nullptr, nullptr));
    QVERIFY(waitFinished(task.get(), 20000));

    // The proxy refused the tunnel: the request reached it, with the credentials, and nothing else.
    QVERIFY(task->lastError().code() != Error::NoError);
    QCOMPARE(m_service.requestCount(), 0);
    const QList<QByteArray> heads = proxy.heads();
    // Has to come before the use of last(), which requires a list that is not empty.
    QVERIFY(!heads.isEmpty());
    const QByteArray host = "files.example.net:8443";
    QVERIFY2(heads.last().startsWith("CONNECT " + host), heads.last().constData());
    // Basic authentication is the Base64 form of "user:password". Only the last request is
    // examined, so an earlier attempt without credentials would not fail the test.
    QVERIFY(heads.last().contains("Proxy-Authorization: Basic " + QByteArray("bob:s3cret").toBase64()));
}

// The body would be a valid answer, but 200000 bytes in a single header exceed what the transfer
// accepts. It has to fail before any of the body reaches the partial file.
void TestDownloadTask::oversizedReplyHeadersFailTheTransfer()
{
    const QByteArray data = content(4000);
    const QString path = m_dir->filePath("report.bin" + DownloadTask::TemporarySuffix);
    QVERIFY(writeFile(path, data.left(1000)));
    m_service.route("GET", ServicePath, FakeReply::ok(data).header("X-Filler", QByteArray(200000, 'x')));
    std::unique_ptr<DownloadTask> task(start_task<DownloadTask>(
        RemotePath, record(path, data), 0, ServerPath(), m_access.get(), nullptr, nullptr));
    QVERIFY(waitFinished(task.get(), 20000));
    QCOMPARE(task->lastError().code(), Error::UnkownError);
    // The partial file is kept as it was, for a later attempt.
    QCOMPARE(readFile(path), data.left(1000));
}

void TestDownloadTask::abortStopsAStreamingBody()
{
    // The body is on its way (bytes arrived) when the owner gives up: the
    // task ends Cancelled and keeps what arrived.
    const QByteArray data = content(4 << 20);
    // Chunks of 65536 bytes split the 4194304 bytes into 64 pieces. The body must still be under
    // way when the first progress is seen, or the abort would come after the end and test nothing.
    m_service.route("GET", ServicePath, FakeReply::ok(data).chunked(1 << 16, 20));
    const QString path = m_dir->filePath("report.bin" + DownloadTask::TemporarySuffix);
    std::unique_ptr<DownloadTask> task(start_task<DownloadTask>(
        RemotePath, record(path, data), 0, ServerPath(), m_access.get(), nullptr, nullptr));
    QSignalSpy progress(task.get(), &NetworkRequest::progress);
    // Waits for a report above zero, as a first report of 0 would not prove that the body had
    // started.
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toLongLong() > 0, 10000);
    task->abort();
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::Cancelled);
    const QByteArray kept = readFile(path);
    // Some but not all of the data: the abort neither removed the file nor let the transfer run to
    // its end.
    QVERIFY(kept.size() > 0 && kept.size() < data.size());
    QCOMPARE(kept, data.left(kept.size()));
}

// Runs the tests on a QCoreApplication: they need an event loop but no display. The moc file is
// included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDownloadTask)
#include "tst_downloadtask.moc"
