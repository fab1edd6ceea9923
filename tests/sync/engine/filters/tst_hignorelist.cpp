#include "filters/hignorelist.h"

#include <QtTest>

using HSync::HIgnoreList;

class tst_HIgnoreList : public QObject
{
    Q_OBJECT

private slots:
    void consumedOnce_data();
    void consumedOnce();
    void namesNeverShareAnEntry();
    void renamePairs();
    void newestReleasedUuid();
    void registrationsLapse();
    void uploadHeldWhileItRuns();
    void ownWriteEcho_data();
    void ownWriteEcho();
    void ownWriteLapses();
    void ownFolderEcho_data();
    void ownFolderEcho();
    void deleteEchoOnlyWhileGone();

private:
    QTemporaryDir m_dir;
};

void tst_HIgnoreList::consumedOnce_data()
{
    QTest::addColumn<int>("registered");
    QTest::addColumn<QString>("checkedPath");
    QTest::addColumn<int>("checked");
    QTest::addColumn<bool>("matches");

    const QString path = QStringLiteral("/home/u/Sync/a.txt");
    QTest::newRow("same path and kind")
        << int(HSync::BusyLocalFolder) << path << int(HSync::BusyLocalFolder) << true;
    QTest::newRow("other kind") << int(HSync::BusyLocalFolder) << path << int(HSync::BusyLocalDelete)
                                << false;
    QTest::newRow("other case") << int(HSync::BusyUpload) << path.toUpper() << int(HSync::BusyUpload)
                                << false;
    QTest::newRow("prefix") << int(HSync::BusyLocalDelete) << path.left(path.size() - 1)
                            << int(HSync::BusyLocalDelete) << false;
}

void tst_HIgnoreList::consumedOnce()
{
    QFETCH(int, registered);
    QFETCH(QString, checkedPath);
    QFETCH(int, checked);
    QFETCH(bool, matches);
    HIgnoreList list;
    const QString path = QStringLiteral("/home/u/Sync/a.txt");
    list.addBusyPath(path, HSync::BusyType(registered));
    // Registering twice before the echo still silences one event.
    list.addBusyPath(path, HSync::BusyType(registered));
    QCOMPARE(list.checkShouldIgnoreAndRelease(checkedPath, HUuid(), HSync::BusyType(checked)), matches);
    QVERIFY(!list.checkShouldIgnoreAndRelease(checkedPath, HUuid(), HSync::BusyType(checked)));
    // What did not match is still there for its own echo.
    QCOMPARE(list.checkShouldIgnoreAndRelease(path, HUuid(), HSync::BusyType(registered)), !matches);
}

void tst_HIgnoreList::namesNeverShareAnEntry()
{
    HIgnoreList list;
    list.addBusyPath(QString::fromUtf8("/home/u/Sync/файл.txt"), HSync::BusyLocalFolder);
    QVERIFY(!list.checkShouldIgnoreAndRelease(
        QString::fromUtf8("/home/u/Sync/цанр.txt"), HUuid(), HSync::BusyLocalFolder));
    // A path ending in a digit next to the kind's number.
    list.addBusyPath(QStringLiteral("/home/u/Sync/a1"), HSync::BusyLocalFolder);
    QVERIFY(
        !list.checkShouldIgnoreAndRelease(QStringLiteral("/home/u/Sync/a"), HUuid(), HSync::BusyType(17)));
    QVERIFY(list.checkShouldIgnoreAndRelease(
        QString::fromUtf8("/home/u/Sync/файл.txt"), HUuid(), HSync::BusyLocalFolder));
}

void tst_HIgnoreList::renamePairs()
{
    HIgnoreList list;
    list.addBusyPaths(QStringLiteral("/a"), QStringLiteral("/b"));
    QVERIFY(!list.checkShouldIgnoreAndReleaseRename(QStringLiteral("/b"), QStringLiteral("/a"), HUuid()));
    // The pair's halves joined differently are another pair.
    QVERIFY(!list.checkShouldIgnoreAndReleaseRename(QStringLiteral("/a/"), QStringLiteral("b"), HUuid()));
    QVERIFY(!list.checkShouldIgnoreAndRelease(QStringLiteral("/a"), HUuid(), HSync::BusyLocalDelete));
    QVERIFY(list.checkShouldIgnoreAndReleaseRename(QStringLiteral("/a"), QStringLiteral("/b"), HUuid()));
    QVERIFY(!list.checkShouldIgnoreAndReleaseRename(QStringLiteral("/a"), QStringLiteral("/b"), HUuid()));
}

void tst_HIgnoreList::newestReleasedUuid()
{
    const HUuid older(QStringLiteral("{6f1c1e5a-0f0e-11ee-8000-000000000001}"));
    const HUuid newer(QStringLiteral("{7f1c1e5a-0f0e-11ee-8000-000000000001}"));
    QVERIFY(uuidTimeMs(newer) > uuidTimeMs(older));
    HIgnoreList list;
    for (const char *path : { "/1", "/2", "/3", "/4" })
        list.addBusyPath(QLatin1String(path), HSync::BusyUpload);
    QVERIFY(list.checkShouldIgnoreAndRelease(QStringLiteral("/1"), older, HSync::BusyUpload));
    QCOMPARE(list.newestReleasedUuid(), older);
    QVERIFY(list.checkShouldIgnoreAndRelease(QStringLiteral("/2"), newer, HSync::BusyUpload));
    QVERIFY(list.checkShouldIgnoreAndRelease(QStringLiteral("/3"), older, HSync::BusyUpload));
    QVERIFY(list.checkShouldIgnoreAndRelease(QStringLiteral("/4"), HUuid(), HSync::BusyUpload));
    QCOMPARE(list.newestReleasedUuid(), newer);
    // No match, no change.
    QVERIFY(!list.checkShouldIgnoreAndRelease(QStringLiteral("/5"), older, HSync::BusyUpload));
    QCOMPARE(list.newestReleasedUuid(), newer);
}

void tst_HIgnoreList::registrationsLapse()
{
    qint64 now = 1000;
    HIgnoreList list(5000, [&now] { return now; });
    list.addBusyPath(QStringLiteral("/a"), HSync::BusyLocalDelete);
    list.addBusyPaths(QStringLiteral("/x"), QStringLiteral("/y"));
    now += 3000;
    list.addBusyPath(QStringLiteral("/b"), HSync::BusyLocalDelete);
    now += 1999;
    QVERIFY(list.checkShouldIgnoreAndRelease(QStringLiteral("/a"), HUuid(), HSync::BusyLocalDelete));
    now += 1;
    // The pair's echo never came; /b was registered later and stays.
    QVERIFY(!list.checkShouldIgnoreAndReleaseRename(QStringLiteral("/x"), QStringLiteral("/y"), HUuid()));
    QCOMPARE(list.size(), 1);
    // Registering again renews the deadline.
    list.addBusyPath(QStringLiteral("/b"), HSync::BusyLocalDelete);
    now += 4000;
    QVERIFY(list.checkShouldIgnoreAndRelease(QStringLiteral("/b"), HUuid(), HSync::BusyLocalDelete));
    QCOMPARE(list.size(), 0);
}

void tst_HIgnoreList::uploadHeldWhileItRuns()
{
    qint64 now = 1000;
    HIgnoreList list(5000, [&now] { return now; });
    const QString path = QStringLiteral("/Sync/big.bin");
    list.addBusyPath(path, HSync::BusyUpload);
    list.addBusyPath(QStringLiteral("/Sync/other.bin"), HSync::BusyUpload);
    // Far past the lapse, the transfer still runs: the mark stays.
    now += 50 * 5000;
    QVERIFY(list.isBusy(path, HSync::BusyUpload));
    list.endWork(path, HSync::BusyUpload);
    list.endWork(path, HSync::BusyUpload);
    now += 4999;
    QVERIFY(list.isBusy(path, HSync::BusyUpload));
    now += 1;
    // Its echo never came; the other transfer still runs.
    QVERIFY(!list.isBusy(path, HSync::BusyUpload));
    QVERIFY(list.isBusy(QStringLiteral("/Sync/other.bin"), HSync::BusyUpload));
    // An end without a running transfer starts nothing.
    list.endWork(path, HSync::BusyUpload);
    QVERIFY(!list.isBusy(path, HSync::BusyUpload));
    // A new transfer of the path is held again, with no checksum of the last one.
    list.setUploadedChecksum(path, QStringLiteral("0123456789abcdef0123456789abcdef"));
    list.addBusyPath(path, HSync::BusyUpload);
    QVERIFY(list.uploadedChecksum(path).isEmpty());
    now += 50 * 5000;
    QVERIFY(list.checkShouldIgnoreAndRelease(path, HUuid(), HSync::BusyUpload));
    QVERIFY(!list.isBusy(path, HSync::BusyUpload));
}

void tst_HIgnoreList::ownWriteEcho_data()
{
    QTest::addColumn<QString>("change"); // what happens to the file after our write
    QTest::addColumn<bool>("echo");
    QTest::newRow("untouched") << "" << true;
    QTest::newRow("rewritten, other size") << "grow" << false;
    // Same size, another time: a save of the user's.
    QTest::newRow("rewritten, same size") << "same size" << false;
    // Same size and time as written, other bytes: only the content tells.
    QTest::newRow("same size and time, other bytes") << "same time" << false;
    QTest::newRow("deleted") << "delete" << false;
}

void tst_HIgnoreList::ownWriteEcho()
{
    QFETCH(QString, change);
    QFETCH(bool, echo);
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QString::fromUtf8(QTest::currentDataTag()).replace(' ', '_'));
    const QString other = m_dir.filePath(QStringLiteral("elsewhere"));
    const auto write = [](const QString &at, const QByteArray &bytes) {
        QFile file(at);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write(path, "the service's version\n"));
    QVERIFY(write(other, "another file\n"));
    // Just written, as a download whose service time is now leaves it.
    const QDateTime written = QFileInfo(path).lastModified();
    HIgnoreList list;
    list.addOwnWrite(path);
    list.addOwnWrite(other);
    if (change == QLatin1String("grow")) {
        QVERIFY(write(path, "the user's much longer version of the file\n"));
    } else if (change == QLatin1String("same size")) {
        QVERIFY(write(path, "the user's own version\n"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(written.addSecs(7), QFileDevice::FileModificationTime));
    } else if (change == QLatin1String("same time")) {
        QVERIFY(write(path, "the user's own version\n"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(written, QFileDevice::FileModificationTime));
    } else if (change == QLatin1String("delete")) {
        QVERIFY(QFile::remove(path));
    }
    QCOMPARE(list.isOwnWriteEcho(path), echo);
    // A second report of the same state says the same; once the user's
    // change was seen, no later state counts as ours, not even our bytes back.
    if (!echo && change != QLatin1String("delete")) {
        QVERIFY(write(path, "the service's version\n"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(written, QFileDevice::FileModificationTime));
    }
    QCOMPARE(list.isOwnWriteEcho(path), echo);
    // Other paths keep their own registration.
    QVERIFY(list.isOwnWriteEcho(other));
    QVERIFY(!list.isOwnWriteEcho(other + QLatin1Char('x')));
}

void tst_HIgnoreList::ownWriteLapses()
{
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("lapsing"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("bytes\n") == 6);
    file.close();
    qint64 now = 1000;
    HIgnoreList list(5000, [&now] { return now; });
    list.addOwnWrite(path);
    now += 4999;
    QVERIFY(list.isOwnWriteEcho(path));
    QCOMPARE(list.size(), 1);
    now += 1;
    QVERIFY(!list.isOwnWriteEcho(path));
    QCOMPARE(list.size(), 0);
    // A file that is not there leaves no registration.
    list.addOwnWrite(path + QStringLiteral(".missing"));
    QCOMPARE(list.size(), 0);
}

void tst_HIgnoreList::ownFolderEcho_data()
{
    QTest::addColumn<QString>("change"); // what happens to the folder after we made it
    QTest::addColumn<bool>("echo");
    QTest::newRow("untouched") << "" << true;
    // Removed and made again by the user: another folder at the same path.
    QTest::newRow("made again") << "again" << false;
    QTest::newRow("gone") << "remove" << false;
}

void tst_HIgnoreList::ownFolderEcho()
{
    QFETCH(QString, change);
    QFETCH(bool, echo);
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("made_") + QString::fromUtf8(QTest::currentDataTag()));
    // Kept, so that a folder made again cannot take its inode.
    const QString spare = path + QStringLiteral("_spare");
    QVERIFY(QDir().mkpath(path));
    HIgnoreList list;
    list.addOwnFolder(path);
    if (change == QLatin1String("again")) {
        QVERIFY(QDir().rename(path, spare));
        QVERIFY(QDir().mkpath(path));
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QDir().rmdir(path));
    }
    QCOMPARE(list.isOwnFolderEcho(path), echo);
    // One echo only; the registration is gone either way.
    QVERIFY(!list.isOwnFolderEcho(path));
    QCOMPARE(list.size(), 0);
    // The other kinds of registration never match our folder.
    list.addOwnFolder(path);
    QVERIFY(!list.checkShouldIgnoreAndRelease(path, HUuid(), HSync::BusyLocalFolder));
    QVERIFY(!list.checkShouldIgnoreAndRelease(path, HUuid(), HSync::BusyLocalDelete));
}

void tst_HIgnoreList::deleteEchoOnlyWhileGone()
{
    QVERIFY(m_dir.isValid());
    const QString stayed = m_dir.filePath(QStringLiteral("stayed"));
    const QString gone = m_dir.filePath(QStringLiteral("gone"));
    QFile file(stayed);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    HIgnoreList list;
    // A delete that left its path in place owes no echo; one that removed it does.
    list.addBusyPath(stayed, HSync::BusyLocalDelete);
    list.addBusyPath(gone, HSync::BusyLocalDelete);
    list.settleDelete(stayed);
    list.settleDelete(gone);
    QVERIFY(!list.isBusy(stayed, HSync::BusyLocalDelete));
    QVERIFY(list.isBusy(gone, HSync::BusyLocalDelete));
    // Back again: the echo still due is void.
    list.pathIsBack(gone);
    QVERIFY(!list.checkShouldIgnoreAndRelease(gone, HUuid(), HSync::BusyLocalDelete));
}

QTEST_GUILESS_MAIN(tst_HIgnoreList)
#include "tst_hignorelist.moc"
