/*
 * Checks checksum jobs at three levels: the state read from a path, ChecksumThread called
 * directly, and Checksummer with its queue, signals and callbacks. The direct tests build a
 * request, alter the file before or during the read and look at the error the job ends with. The
 * queue tests need the event loop for results, so whatever they assert right after enqueue or
 * cancel comes before any result is delivered. Each test gets a temporary folder of its own.
 */
#include "checksummer.h"
#include "checksumstate.h"
#include "checksumthread.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Hftp;

namespace {

// Without the i / 4093 term the bytes would repeat every 256, all blocks of 65536 would be equal,
// and a block read twice in place of another would leave the checksum unchanged. With it, byte 0
// is 0 and byte 65536 is 16. The size must fit an int.
QByteArray content(qint64 size)
{
    QByteArray data(int(size), Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 31 + i / 4093) & 0xff);
    return data;
}

QString md5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// Append keeps the old bytes, the default drops them. The file is closed on return, so a look at
// its size or time afterwards sees the write.
bool writeFile(const QString &path, const QByteArray &data, QIODevice::OpenMode mode = QIODevice::Truncate)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | mode) && f.write(data) == data.size();
}

// ReadWrite, because WriteOnly alone would empty the file; setFileTime needs the file open.
bool setTime(const QString &path, const QDateTime &time)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(time, QFileDevice::FileModificationTime);
}

// A request as the checksummer would queue it, for driving the thread directly.
ChecksumRequest requestFor(const QString &path, int id)
{
    // A missing file gives 0 for size and both times. Otherwise the two times are one instant in
    // two units: half a second past 1600000000 gives modified 1600000000 and modifiedMs
    // 1600000000500.
    const QFileInfo info(path);
    ChecksumRequest r;
    r.id = id;
    r.path = path;
    r.size = info.exists() ? info.size() : 0;
    r.modified = info.exists() ? quint32(info.lastModified().toSecsSinceEpoch()) : 0;
    r.modifiedMs = info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0;
    return r;
}

// What a job in the thread ended with.
struct Outcome
{
    Error error;
    QString checksum;
    // Counts progress signals, not bytes.
    int progress = 0;
};

// The job runs in the calling thread here, so the connected lambdas have filled outcome by the
// time startChecksumming returns. onFirstProgress is called from inside the job, which lets a test
// change the file while it is being read. The context object is destroyed before outcome and takes
// its connections with it, so none is left pointing at a dead outcome.
Outcome runDirect(ChecksumThread &thread, ChecksumRequest &r, std::function<void()> onFirstProgress = {})
{
    Outcome outcome;
    QObject context;
    QObject::connect(
        &thread, &ChecksumThread::progress, &context, [&](ChecksumRequest *, qlonglong, qlonglong) {
            // The count before the increment is 0 just once, so the hook runs a single time
            // however many signals follow.
            if (outcome.progress++ == 0 && onFirstProgress)
                onFirstProgress();
        });
    QObject::connect(
        &thread, &ChecksumThread::completed, &context, [&](ChecksumRequest *, Error e, QString sum) {
            outcome.error = e;
            outcome.checksum = sum;
        });
    thread.startChecksumming(&r);
    return outcome;
}

// Rows (kind, error code, text with %1 for the path) of files no job can read.
void addUnreadableRows()
{
    QTest::newRow("never there") << "missing" << int(Error::UnkownError)
                                 << "File does not exist. Cannot checksum %1";
    // Opening a pipe would wait for a writer for ever.
    // The system's text for the errno, in the locale the test runs in.
    const QString invalid = QString::fromLocal8Bit(std::strerror(EINVAL));
    // The 22 is the number of EINVAL, whose text stands in the second bracket.
    QTest::newRow("a pipe") << "fifo" << int(Error::NotOpen)
                            << "[22][" + invalid + "] Unable to open file for checksum : %1";
}

} // namespace

class TestChecksummer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void checksums_data();
    void checksums();
    void callbackOrSignal();
    void changedBeforeReading_data();
    void changedBeforeReading();
    void changedWhileReading_data();
    void changedWhileReading();
    void stateIsAsFileInfoGivesIt_data();
    void stateIsAsFileInfoGivesIt();
    void smallFileThroughTheChecksummer_data();
    void smallFileThroughTheChecksummer();
    void cancelWaitingJob();
    void cancelRunningJob();
    void cancellingOneJobNeverRunsTwo();
    void repeatedCancelOfAWaitingJobKeepsTheRunningCancel();

private:
    // Replaced before each test, which deletes the folder of the test before and everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestChecksummer::initTestCase()
{
    // The setter is static: one call covers the whole run, not a single thread object.
    ChecksumThread::setZeroReadPauseMs(1);
}

void TestChecksummer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestChecksummer::checksums_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("progress");
    // With nothing to read, the job completes without a progress signal.
    QTest::newRow("empty file") << qint64(0) << false;
    QTest::newRow("one byte") << qint64(1) << true;
    QTest::newRow("exactly one block") << qint64(65536) << true;
    // 196625 bytes: three full blocks, then a short one of 17.
    QTest::newRow("several blocks and a tail") << qint64(3 * 65536 + 17) << true;
}

void TestChecksummer::checksums()
{
    QFETCH(qint64, size);
    QFETCH(bool, progress);
    // The two escaped bytes are one non-ASCII letter in UTF-8, so the path also has to survive the
    // conversion to the file system's encoding.
    const QString path = m_dir->filePath(QString::fromUtf8("d\xc3\xa4ta.bin"));
    const QByteArray data = content(size);
    QVERIFY(writeFile(path, data));

    Checksummer checksummer;
    QSignalSpy started(&checksummer, &Checksummer::started);
    QSignalSpy progressed(&checksummer, &Checksummer::progress);
    QSignalSpy completed(&checksummer, &Checksummer::completed);
    const int id = checksummer.enqueue(path);
    QCOMPARE(id, 2); // the first job of a checksummer
    QTRY_COMPARE(completed.count(), 1);
    const auto result = completed.at(0).at(1).value<ChecksumResult>();
    QCOMPARE(result.id, id);
    QCOMPARE(result.error.code(), Error::NoError);
    QCOMPARE(result.checksum, md5(data));
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toString(), path);
    // How many signals come is left open; there must be some or none, and the last one must report
    // the full size.
    QCOMPARE(!progressed.isEmpty(), progress);
    if (progress)
        QCOMPARE(progressed.last().at(1).toLongLong(), size);
    // The job has left the running table once its completion has been seen.
    QCOMPARE(checksummer.runningCount(), 0);
}

void TestChecksummer::callbackOrSignal()
{
    const QString a = m_dir->filePath("a");
    const QString b = m_dir->filePath("b");
    QVERIFY(writeFile(a, "alpha"));
    QVERIFY(writeFile(b, "beta"));
    Checksummer checksummer;
    QSignalSpy completed(&checksummer, &Checksummer::completed);
    QList<ChecksumResult> called;
    // A job given a callback reports through it and emits no completed signal, while the enqueued
    // one does the reverse.
    const int first = checksummer.request(a, [&called](ChecksumResult r) { called.append(r); });
    const int second = checksummer.enqueue(b);
    QCOMPARE(second, first + 1);
    // Job b waits behind a, so its signal arrives after a's callback. Had a emitted completed as
    // well, the first entry would carry a's id and the id check below would fail.
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(called.size(), 1);
    QCOMPARE(called.at(0).id, first);
    QCOMPARE(called.at(0).checksum, md5("alpha"));
    QCOMPARE(completed.at(0).at(0).toInt(), second);
    QCOMPARE(completed.at(0).at(1).value<ChecksumResult>().checksum, md5("beta"));
}

void TestChecksummer::changedBeforeReading_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // %2 is the file's time after the append, known only when the test runs.
    QTest::newRow("written to") << "append" << int(Error::DataChanged)
                                << "File %1 changed before checksum. 1600000000 >> %2 modified ts";
    // With the time put back to the queued one, only the comparison of sizes, 1000 against 10, can
    // notice the change.
    QTest::newRow("size changed, time kept")
        << "resize" << int(Error::DataChanged) << "File changed before checksum. 1000 >> 10 bytes";
    addUnreadableRows();
}

void TestChecksummer::changedBeforeReading()
{
    QFETCH(QString, change);
    QFETCH(int, code);
    QFETCH(QString, text);
    const QString path = m_dir->filePath("f.bin");
    const QDateTime queued = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
    if (change == "fifo") {
        // The request is taken from the pipe itself, so size and time agree and the job has to
        // refuse it for what it is.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (change != "missing") {
        QVERIFY(writeFile(path, content(1000)));
        QVERIFY(setTime(path, queued));
    }
    // Must come before the change below: the request holds the state at queueing, and the job
    // compares the file with that.
    ChecksumRequest r = requestFor(path, 5);
    qint64 now = 0;
    if (change == "append") {
        QVERIFY(writeFile(path, "more", QIODevice::Append));
        now = QFileInfo(path).lastModified().toSecsSinceEpoch();
    } else if (change == "resize") {
        QVERIFY(QFile::resize(path, 10));
        QVERIFY(setTime(path, queued));
    }
    ChecksumThread thread;
    const Outcome outcome = runDirect(thread, r);
    QCOMPARE(int(outcome.error.code()), code);
    // Each arg() fills the lowest placeholder left, so the number of calls has to match the text:
    // two for the append row, one for the unreadable files, none for the resize row, whose text
    // holds plain numbers.
    QCOMPARE(outcome.error.message(),
        text.contains("%2")       ? text.arg(path).arg(now)
            : text.contains("%1") ? text.arg(path)
                                  : text);
    QVERIFY(outcome.checksum.isEmpty());
    // No progress signal means the job gave up before it reported any bytes as read.
    QCOMPARE(outcome.progress, 0);
}

void TestChecksummer::changedWhileReading_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("text");
    QTest::newRow("grows") << "append"
                           << "File changed during checksum. %1 >> %2 modified ts";
    // The numbers do not follow the order in the sentence: %3, the path, comes first in the text
    // but is filled last, after the two sizes.
    QTest::newRow("truncated, time put back") << "truncate"
                                              << "File %3 changed during checksum. %1 >> %2 bytes";
    // Same size, same second: only the finer clock tells.
    QTest::newRow("rewritten within the second") << "rewrite"
                                                 << "File changed during checksum. %1 >> %2 modified ts";
}

void TestChecksummer::changedWhileReading()
{
    QFETCH(QString, change);
    QFETCH(QString, text);
    const QString path = m_dir->filePath("f.bin");
    // 2621440 bytes in 40 blocks, so plenty is left to read when the first progress signal
    // triggers the change.
    const qint64 size = 40 * 65536;
    QVERIFY(writeFile(path, content(size)));
    // The half second makes the two times in the request differ in precision: 1600000000 in
    // seconds, 1600000000500 in milliseconds.
    const QDateTime queued = QDateTime::fromMSecsSinceEpoch(1600000000500, Qt::UTC);
    QVERIFY(setTime(path, queued));
    ChecksumRequest r = requestFor(path, 9);
    // A file system that stores whole seconds only would stop the test here, before the job runs.
    QCOMPARE(r.modifiedMs, queued.toMSecsSinceEpoch());

    ChecksumThread thread;
    const Outcome outcome = runDirect(thread, r, [&] {
        if (change == "append") {
            writeFile(path, "more", QIODevice::Append);
        } else if (change == "truncate") {
            QFile::resize(path, size / 2);
            // Resizing stamps the file with the present time; putting the old one back leaves the
            // size, 2621440 >> 1310720, as the only difference.
            setTime(path, queued);
        } else {
            QFile f(path);
            f.open(QIODevice::ReadWrite);
            // Seven bytes written 100 before the end stay inside the file, so its size does not
            // change.
            f.seek(size - 100);
            f.write("changed");
            f.setFileTime(
                QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC), QFileDevice::FileModificationTime);
        }
    });
    QCOMPARE(outcome.error.code(), Error::DataChanged);
    // Read after the job, because the change made during it decides the time that the message
    // quotes.
    const qint64 now = QFileInfo(path).lastModified().toSecsSinceEpoch();
    const QString expected
        = change == "truncate" ? text.arg(size).arg(size / 2).arg(path) : text.arg(1600000000).arg(now);
    QCOMPARE(outcome.error.message(), expected);
    QVERIFY2(outcome.checksum.isEmpty(), "a changing file gets no checksum");
}

void TestChecksummer::stateIsAsFileInfoGivesIt_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<qint64>("nanoseconds");
    QTest::newRow("whole second") << "file" << qint64(1600000000) << qint64(0);
    // Must come out as 999 milliseconds of the same second, not be rounded up into the next one.
    QTest::newRow("last nanosecond of a second") << "file" << qint64(1600000000) << qint64(999999999);
    // The nanoseconds count forward from the second, so this is -1.5 s, or -1500 ms. The negative
    // seconds wrap when cast to the unsigned 32-bit field, and both sides have to wrap alike.
    QTest::newRow("before 1970, with a fraction") << "file" << qint64(-2) << qint64(500000000);
    QTest::newRow("a link to a file") << "link" << qint64(1600000000) << qint64(250000000);
    QTest::newRow("a folder") << "folder" << qint64(1600000000) << qint64(250000000);
    QTest::newRow("missing") << "missing" << qint64(0) << qint64(0);
}

void TestChecksummer::stateIsAsFileInfoGivesIt()
{
    QFETCH(QString, kind);
    QFETCH(qint64, seconds);
    QFETCH(qint64, nanoseconds);
    const QString target = m_dir->filePath("target");
    const QString path = m_dir->filePath("f");
    if (kind != "missing") {
        QVERIFY(writeFile(target, content(300)));
        // The first entry is the access time, which UTIME_OMIT leaves alone; the second sets the
        // modification time. QFile::setFileTime takes a QDateTime and so could not go below a
        // millisecond.
        struct timespec times[2] = { { 0, UTIME_OMIT }, { time_t(seconds), long(nanoseconds) } };
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0) == 0);
    }
    // Renaming keeps the modification time just set, and a link is followed to the target that has
    // it.
    if (kind == "file")
        QVERIFY(QFile::rename(target, path));
    else if (kind == "link")
        QVERIFY(QFile::link(target, path));
    else if (kind == "folder")
        QVERIFY(QDir().mkdir(path));
    const ChecksumFileState state = checksumStateOf(path);
    // A link does not count as plain even when it leads to a regular file, although its size and
    // times are the target's.
    QCOMPARE(state.plain, kind == "file");
    // The job's request and its checks before and after the read agree with
    // what a QFileInfo of the path says, to the millisecond.
    const ChecksumRequest expected = requestFor(path, 1);
    QCOMPARE(state.size, expected.size);
    QCOMPARE(state.modified, expected.modified);
    QCOMPARE(state.modifiedMs, expected.modifiedMs);
}

void TestChecksummer::smallFileThroughTheChecksummer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("small file") << "file" << int(Error::NoError) << QString();
    QTest::newRow("a link to a small file") << "link" << int(Error::NoError) << QString();
    // One visible name, two spellings: the request has the letter as a single code point, the disk
    // has an "a" followed by a combining mark. The names differ byte for byte, and the job must
    // still find the file.
    QTest::newRow("asked by its composed name, stored decomposed")
        << "nfd" << int(Error::NoError) << QString();
    QTest::newRow("a folder") << "folder" << int(Error::NotOpen)
                              << "[22][" + QString::fromLocal8Bit(std::strerror(EINVAL))
            + "] Unable to open file for checksum : %1";
    addUnreadableRows();
}

void TestChecksummer::smallFileThroughTheChecksummer()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    QFETCH(QString, text);
    const QString composed = QString::fromUtf8("sm\xc3\xa4ll");
    // In the nfd case this is the spelling that is not on the disk.
    const QString path = m_dir->filePath(kind == "nfd" ? composed : QStringLiteral("small"));
    if (kind == "file")
        QVERIFY(writeFile(path, "small"));
    else if (kind == "fifo")
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    else if (kind == "link")
        QVERIFY(
            writeFile(m_dir->filePath("target"), "small") && QFile::link(m_dir->filePath("target"), path));
    else if (kind == "nfd")
        QVERIFY(writeFile(m_dir->filePath(composed.normalized(QString::NormalizationForm_D)), "small"));
    else if (kind == "folder")
        QVERIFY(QDir().mkdir(path));
    Checksummer checksummer;
    QSignalSpy progressed(&checksummer, &Checksummer::progress);
    QList<ChecksumResult> called;
    // Stays -1 if the callback never runs, which a count of 0 would not tell apart from a callback
    // without progress before it.
    int progressedBefore = -1;
    const int id = checksummer.request(path, [&](ChecksumResult r) {
        // Taken inside the callback to pin the order: 1 means the progress signal came ahead of
        // the result.
        progressedBefore = progressed.size();
        called.append(r);
    });
    // The caller has the job's id before any result, whatever became of the job.
    QVERIFY(called.isEmpty());
    QTRY_COMPARE(called.size(), 1);
    QCOMPARE(called.at(0).id, id);
    QCOMPARE(int(called.at(0).error.code()), code);
    if (code == Error::NoError) {
        QCOMPARE(called.at(0).checksum, md5("small"));
        QCOMPARE(progressedBefore, 1);
        QCOMPARE(progressed.size(), 1);
        // The five bytes of "small", reported in one signal.
        QCOMPARE(progressed.at(0).at(1).toLongLong(), qint64(5));
    } else {
        QCOMPARE(called.at(0).error.message(), text.arg(path));
        QVERIFY(called.at(0).checksum.isEmpty());
    }
    QCOMPARE(checksummer.runningCount(), 0);
}

void TestChecksummer::cancelWaitingJob()
{
    const QString big = m_dir->filePath("big");
    const QString small = m_dir->filePath("small");
    // 8 MiB keep the first job busy, so the second has to wait.
    QVERIFY(writeFile(big, content(8 << 20)));
    QVERIFY(writeFile(small, "x"));
    Checksummer checksummer;
    QSignalSpy started(&checksummer, &Checksummer::started);
    QSignalSpy completed(&checksummer, &Checksummer::completed);
    const int a = checksummer.enqueue(big);
    const int b = checksummer.enqueue(small);
    QCOMPARE(checksummer.waitingCount(), 1);
    QCOMPARE(checksummer.cancel(small).code(), Error::NoError);
    // The cancelled job is announced as started too, and before cancel() returns: no event loop
    // has run since.
    QCOMPARE(started.count(), 2);
    QCOMPARE(started.at(1).at(1).toInt(), b);
    QTRY_COMPARE(completed.count(), 2);
    // Keyed by id, since this test does not fix which of the two completes first.
    QMap<int, ChecksumResult> results;
    for (const auto &args : qAsConst(completed))
        results.insert(args.at(0).toInt(), args.at(1).value<ChecksumResult>());
    QCOMPARE(results.value(b).error.code(), Error::Cancelled);
    QVERIFY(results.value(b).checksum.isEmpty());
    QCOMPARE(results.value(a).error.code(), Error::NoError);

    // Once the job has completed there is nothing left to find, and a cancel reports that as an
    // error.
    const Error again = checksummer.cancel(small);
    QCOMPARE(again.code(), Error::DoesNotExist);
    QCOMPARE(again.message(), QStringLiteral("There was no such checksum job to cancel"));
}

void TestChecksummer::cancelRunningJob()
{
    const QString big = m_dir->filePath("big");
    // The event loop does not run between enqueue and cancel, so no completion can be delivered in
    // between; the 32 MiB leave the cancel time to stop the read.
    QVERIFY(writeFile(big, content(32 << 20)));
    Checksummer checksummer;
    QSignalSpy completed(&checksummer, &Checksummer::completed);
    checksummer.enqueue(big);
    QCOMPARE(checksummer.cancel(big).code(), Error::NoError);
    QTRY_COMPARE(completed.count(), 1);
    const auto result = completed.at(0).at(1).value<ChecksumResult>();
    QCOMPARE(result.error.code(), Error::Cancelled);
    // Compared with an Error built here, so the wording is not fixed by the test.
    QVERIFY(result.error.message() == Error(Error::Cancelled, QString()).message());
    QVERIFY(result.checksum.isEmpty());
}

void TestChecksummer::cancellingOneJobNeverRunsTwo()
{
    const QString a = m_dir->filePath("a");
    const QString b = m_dir->filePath("b");
    const QString c = m_dir->filePath("c");
    QVERIFY(writeFile(a, content(8 << 20)));
    QVERIFY(writeFile(b, "b"));
    QVERIFY(writeFile(c, "c"));
    Checksummer checksummer;
    QMap<int, int> runningAtStart;
    QList<int> order;
    // The slot runs inside the emission, so the count is the one at that very moment, with the
    // starting job included.
    connect(&checksummer, &Checksummer::started, this,
        [&](QString, int id) { runningAtStart.insert(id, checksummer.runningCount()); });
    connect(&checksummer, &Checksummer::completed, this, [&](int id, ChecksumResult) { order.append(id); });
    const int ia = checksummer.enqueue(a);
    const int ib = checksummer.enqueue(b);
    const int ic = checksummer.enqueue(c);
    QCOMPARE(checksummer.cancel(b).code(), Error::NoError);
    QTRY_COMPARE(order.size(), 3);
    // The cancelled job has nothing to read and overtakes a, while c keeps its place behind a.
    QCOMPARE(order, QList<int>({ ib, ia, ic }));
    // b passes through the running table while a runs; c is handed over only after a ended.
    QCOMPARE(runningAtStart.value(ib), 2);
    QCOMPARE(runningAtStart.value(ic), 1);
    QCOMPARE(checksummer.runningCount(), 0);
}

void TestChecksummer::repeatedCancelOfAWaitingJobKeepsTheRunningCancel()
{
    const QString a = m_dir->filePath("a");
    const QString b = m_dir->filePath("b");
    QVERIFY(writeFile(a, content(16 << 20)));
    QVERIFY(writeFile(b, "b"));
    Checksummer checksummer;
    QMap<int, Error> results;
    connect(&checksummer, &Checksummer::completed, this,
        [&](int id, ChecksumResult r) { results.insert(id, r.error); });
    const int ia = checksummer.enqueue(a);
    const int ib = checksummer.enqueue(b);
    // The order matters: a is cancelled while running, then b twice while a's cancel is still
    // pending. If the second cancel of b replaced or cleared that one, a would read to its end and
    // complete without an error.
    QCOMPARE(checksummer.cancel(a).code(), Error::NoError);
    QCOMPARE(checksummer.cancel(b).code(), Error::NoError);
    QCOMPARE(checksummer.cancel(b).code(), Error::NoError); // still on its way to completion
    QTRY_COMPARE(results.size(), 2);
    QCOMPARE(results.value(ib).code(), Error::Cancelled);
    QCOMPARE(results.value(ia).code(), Error::Cancelled);
}

QTEST_GUILESS_MAIN(TestChecksummer)
#include "tst_checksummer.moc"
