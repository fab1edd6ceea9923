// The whole road of a backup: the fake service program and the real client,
// set up unattended, back up a tree of files; what the service then holds is
// compared with the disk.
#include "backupfiles.h"
#include "clientprocess.h"
#include "fakeserviceprocess.h"
#include "ownmountnamespace.h"

#include <QSettings>

#include <cerrno>
#include <csignal>
#include <sys/mount.h>

namespace {

// The upload view's lines as "relative path -> md5", for paths inside the backup folder named folder.
QMap<QString, QString> serviceFiles(const QStringList &lines, const QString &folder)
{
    QMap<QString, QString> files;
    const QString marker = QLatin1Char('/') + folder + QLatin1Char('/');
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() < 3)
            continue;
        const QString path = parts.mid(2).join(QLatin1Char(' '));
        const int at = path.indexOf(marker);
        if (at >= 0)
            files.insert(path.mid(at + marker.size() - 1), parts.at(0));
    }
    return files;
}

} // namespace

class tst_BackupFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void treeIsBackedUp();
    void changesAreFollowed();
    void killedMidUploadResumes();
    void replacedDriveKeepsItsBackup();
    void cleanupTestCase();

private:
    // "relative path -> md5" of the live files the service holds for the demo folder.
    QMap<QString, QString> held(bool withDeleted = false);
    qint64 uploadStat(const char *name);
    qint64 dataBytes();
    void startClient();
    void stopClient();

    FakeServiceProcess m_service;
    ClientHome m_home;
    QProcess m_client;
    QString m_root;
    bool m_engine = false;
    // Mounted by the tests, gone before the home is.
    QStringList m_mounts;
};

void tst_BackupFlow::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    QVERIFY(m_service.start());
    m_root = m_home.path(QStringLiteral("Documents"));
    QDir().mkpath(m_root);

    const int code = m_home.setUpUnattended(m_service.host());
    QVERIFY(code != -1); // set-up timed out or crashed
    QSettings ini(m_home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
    QVERIFY2(code == 0 && ini.value(QStringLiteral("setup/completed")).toBool(),
        qPrintable(QStringLiteral("the unattended set-up did not complete (exit %1)\n%2")
                       .arg(code)
                       .arg(QString::fromUtf8(m_home.log().right(6000)))));
    // The set-up made the device and the demo folder's backup folder on the service.
    QCOMPARE(
        m_service.view(QStringLiteral("/_fake/devices?user=demo")), QStringList { QStringLiteral("e2e-pc") });
    QCOMPARE(m_service.view(QStringLiteral("/_fake/mountpoints?user=demo&device=e2e-pc")),
        QStringList { QStringLiteral("Documents live") });
}

QMap<QString, QString> tst_BackupFlow::held(bool withDeleted)
{
    QString query = QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents");
    if (withDeleted)
        query += QStringLiteral("&deleted=1");
    return treeFiles(m_service.view(query));
}

qint64 tst_BackupFlow::uploadStat(const char *name)
{
    const QString prefix = QLatin1String(name) + QLatin1Char(' ');
    for (const QString &line : m_service.view(QStringLiteral("/_fake/uploadstats"))) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).toLongLong();
    }
    return -1;
}

qint64 tst_BackupFlow::dataBytes()
{
    return uploadStat("data-bytes");
}

void tst_BackupFlow::startClient()
{
    const int before = m_home.log().count("Starting ");
    m_home.startClient(m_client);
    QVERIFY(m_client.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(m_home.log().count("Starting ") > before, 20000);
}

void tst_BackupFlow::stopClient()
{
    if (m_client.state() == QProcess::NotRunning)
        return;
    m_client.terminate();
    QVERIFY2(m_client.waitForFinished(20000), m_home.log().right(6000).constData());
    // A crash in its teardown is a fault too.
    QVERIFY2(m_client.exitStatus() == QProcess::NormalExit && m_client.exitCode() == 0,
        m_home.log().right(6000).constData());
}

void tst_BackupFlow::treeIsBackedUp()
{
    QByteArray big(50 * 1024 * 1024, '\0');
    for (int i = 0; i < big.size(); i += 4096)
        big[i] = char(i / 4096);
    writeFile(m_root + QStringLiteral("/a/b/c/deep.txt"), "deep\n");
    writeFile(m_root + QStringLiteral("/empty.txt"), QByteArray());
    writeFile(m_root + QStringLiteral("/big.bin"), big);
    writeFile(m_root + QStringLiteral("/Fotos Ærø/blåbær – søt.txt"), "non-ASCII names\n");
    writeFile(m_root + QStringLiteral("/a/notes.md"), "# notes\n");

    startClient();
    // The start gate opens once the account has been read; then the engines start.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_home.log().contains("no backup engine in this build") || m_home.log().contains("starting backup"),
        60000);
    QVERIFY2(!m_home.log().contains("no backup engine in this build"), "the client has no backup engine");
    m_engine = true;

    const QMap<QString, QString> expected = diskFiles(m_root);
    QTRY_COMPARE_WITH_TIMEOUT(
        serviceFiles(m_service.view(QStringLiteral("/_fake/uploads")), QStringLiteral("Documents")), expected,
        180000);
    QTRY_COMPARE_WITH_TIMEOUT(held(), expected, 30000);
}

void tst_BackupFlow::changesAreFollowed()
{
    QVERIFY2(m_engine, "the first backup did not run");
    writeFile(m_root + QStringLiteral("/a/notes.md"), "# notes, changed\n");
    writeFile(m_root + QStringLiteral("/a/b/new.txt"), "added later\n");
    const QString gone = md5Of(m_root + QStringLiteral("/a/b/c/deep.txt"));
    QVERIFY(QFile::remove(m_root + QStringLiteral("/a/b/c/deep.txt")));

    const QMap<QString, QString> expected = diskFiles(m_root);
    QTRY_COMPARE_WITH_TIMEOUT(held(), expected, 180000);
    // The service keeps what was deleted, marked.
    QCOMPARE(held(true).value(QStringLiteral("/a/b/c/deep.txt")), gone + QStringLiteral(" deleted"));
}

void tst_BackupFlow::killedMidUploadResumes()
{
    QVERIFY2(m_engine, "the first backup did not run");
    // A slow line, so the client can be caught in the middle of the file.
    stopClient();
    {
        QSettings ini(m_home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("network/uploadrate"), 8 * 1024 * 1024);
    }
    startClient();

    const qint64 size = 96 * 1024 * 1024;
    const qint64 allocatesBefore = uploadStat("allocates");
    {
        QFile file(m_root + QStringLiteral("/huge.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray block(1024 * 1024, '\0');
        for (qint64 i = 0; i < size / block.size(); ++i) {
            block[0] = char(i);
            block[1] = char(i >> 8);
            QCOMPARE(file.write(block), qint64(block.size()));
        }
    }
    const qint64 start = dataBytes();
    const qint64 arrivedBefore = uploadStat("data-bytes-arrived");
    // Killed once a third of the file has arrived: a resend from the start
    // would then cost far more than the margin allowed below.
    QTRY_VERIFY_WITH_TIMEOUT(uploadStat("allocates") > allocatesBefore, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(uploadStat("data-bytes-arrived") - arrivedBefore >= size / 3, 60000);
    QVERIFY(::kill(pid_t(m_client.processId()), SIGKILL) == 0);
    QVERIFY(m_client.waitForFinished(20000));
    // The cut body is counted once the service sees the connection close.
    QTRY_COMPARE_WITH_TIMEOUT(dataBytes() - start, uploadStat("data-bytes-arrived") - arrivedBefore, 20000);
    const qint64 beforeRestart = dataBytes() - start;
    QVERIFY2(beforeRestart < size, "the upload finished before the client could be killed");
    QVERIFY2(
        beforeRestart >= size / 3, qPrintable(QStringLiteral("only %1 bytes arrived").arg(beforeRestart)));

    {
        QSettings ini(m_home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
        ini.remove(QStringLiteral("network/uploadrate"));
    }
    startClient();
    QTRY_COMPARE_WITH_TIMEOUT(held(), diskFiles(m_root), 300000);
    // What had arrived was not sent again, and nothing else was resent.
    const qint64 sent = dataBytes() - start;
    QVERIFY2(sent < size + 4 * 1024 * 1024,
        qPrintable(QStringLiteral("%1 bytes sent for a file of %2 (%3 before the kill)")
                       .arg(sent)
                       .arg(size)
                       .arg(beforeRestart)));
}

// A drive mounted inside a backup folder is replaced, while the client is
// stopped, by a new empty one at the same place: that is not the user
// deleting its files. The backup keeps them, and the folder is backed up
// again once its drive is back.
void tst_BackupFlow::replacedDriveKeepsItsBackup()
{
    QVERIFY2(m_engine, "the first backup did not run");
    if (!testmounts::ownNamespace.refusal.isEmpty())
        SKIP_UNLESS_ROOT(qPrintable(testmounts::ownNamespace.refusal));
    const auto tmpfs = [](const QString &at) {
        return ::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, "size=8m") == 0;
    };
    const auto move = [](const QString &from, const QString &to) {
        return ::mount(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), nullptr,
                   MS_MOVE, nullptr)
            == 0;
    };
    const QString nas = m_root + QStringLiteral("/nas");
    const QString kept = m_home.path(QStringLiteral("kept-nas"));
    QVERIFY(QDir().mkpath(nas) && QDir().mkpath(kept));
    // Whether a tmpfs mounts at all is found out before the client is touched,
    // so that a skip never stands for a step that ran.
    if (!tmpfs(kept))
        SKIP_UNLESS_ROOT(qPrintable(QStringLiteral("a tmpfs cannot be mounted here (errno %1)").arg(errno)));
    QVERIFY(::umount2(QFile::encodeName(kept).constData(), 0) == 0);
    stopClient();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(tmpfs(nas));
    m_mounts << nas;
    for (const char *name : { "photo1.jpg", "photo2.jpg", "photo3.jpg" })
        writeFile(nas + QLatin1Char('/') + QLatin1String(name), QByteArray("the picture ") + name);
    startClient();
    const QMap<QString, QString> expected = diskFiles(m_root);
    QVERIFY(expected.contains(QStringLiteral("/nas/photo3.jpg")));
    QTRY_COMPARE_WITH_TIMEOUT(held(), expected, 180000);
    stopClient();

    // The drive goes elsewhere; a new, empty one is mounted in its place.
    QVERIFY(move(nas, kept));
    m_mounts.prepend(kept);
    QVERIFY(tmpfs(nas));
    const int before = m_home.log().count("keeping what it held");
    const int scans = m_home.log().count("Scan done in");
    startClient();
    QTRY_VERIFY2_WITH_TIMEOUT(m_home.log().count("keeping what it held") > before,
        qPrintable(
            m_service
                .view(QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents&deleted=1"))
                .join(QLatin1Char('\n'))),
        60000);
    QTRY_VERIFY_WITH_TIMEOUT(m_home.log().count("Scan done in") > scans, 60000);
    // What the scan found has gone out once the client has fallen quiet.
    QElapsedTimer total;
    total.start();
    QElapsedTimer still;
    still.start();
    for (qint64 size = m_home.log().size(); still.elapsed() < 4000 && total.elapsed() < 90000;) {
        QTest::qWait(250);
        if (m_home.log().size() != size) {
            size = m_home.log().size();
            still.restart();
        }
    }
    QCOMPARE(held(), expected);

    // Back in its place while the client runs: backed up as before, nothing removed.
    QVERIFY(::umount2(QFile::encodeName(nas).constData(), MNT_DETACH) == 0);
    QVERIFY(move(kept, nas));
    m_mounts.removeAll(kept);
    QTRY_VERIFY_WITH_TIMEOUT(m_home.log().contains("is back on its file system, scanning it again"), 60000);
    writeFile(nas + QStringLiteral("/photo4.jpg"), "the picture photo4.jpg");
    QTRY_COMPARE_WITH_TIMEOUT(held(), diskFiles(m_root), 120000);
    QVERIFY(held().contains(QStringLiteral("/nas/photo1.jpg")));
}

void tst_BackupFlow::cleanupTestCase()
{
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(20000))
            m_client.kill();
    }
    for (const QString &point : qAsConst(m_mounts))
        ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
}

QTEST_GUILESS_MAIN(tst_BackupFlow)
#include "tst_backupflow.moc"
