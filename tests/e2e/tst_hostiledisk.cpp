// The HarvoClient program on ground that gives way: a data folder on a full
// disk, a sync folder on a full disk, a read-only data or runtime folder, an
// installer's set-up record whose password is wrong, and a file whose name
// is no text. The disks are real: file systems mounted
// in this test's own mount namespace, which the programs it starts share.
#include "backupfiles.h"
#include "clientprocess.h"
#include "fakeserviceprocess.h"
#include "ownmountnamespace.h"
#include "syncharness.h"

#include <QDirIterator>
#include <QSettings>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Mounts of one test, undone (lazily, files may still be open) when it ends.
class Mounts
{
public:
    ~Mounts()
    {
        for (int i = m_points.size() - 1; i >= 0; --i)
            ::umount2(m_points.at(i).constData(), MNT_DETACH);
    }

    // Empty, or why the folder could not be mounted.
    QString tmpfs(const QString &folder, const QByteArray &size)
    {
        if (!testmounts::ownNamespace.refusal.isEmpty())
            return testmounts::ownNamespace.refusal;
        const QByteArray point = QFile::encodeName(folder);
        if (::mount("tmpfs", point.constData(), "tmpfs", 0, "size=" + size) != 0)
            return QStringLiteral("cannot mount a tmpfs on %1 (errno %2)").arg(folder).arg(errno);
        m_points << point;
        return {};
    }

    // The folder as it is, read-only even for root.
    QString readOnly(const QString &folder)
    {
        if (!testmounts::ownNamespace.refusal.isEmpty())
            return testmounts::ownNamespace.refusal;
        const QByteArray point = QFile::encodeName(folder);
        if (::mount(point.constData(), point.constData(), nullptr, MS_BIND, nullptr) != 0)
            return QStringLiteral("cannot bind %1 (errno %2)").arg(folder).arg(errno);
        m_points << point;
        if (::mount(nullptr, point.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return QStringLiteral("cannot make %1 read-only (errno %2)").arg(folder).arg(errno);
        return {};
    }

private:
    QList<QByteArray> m_points;
};

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(
        from, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(source, target))
            return false;
    }
    return true;
}

// Every file of the tree with its size and content, to compare two moments.
QStringList treeState(const QString &root)
{
    QStringList entries;
    QDirIterator it(
        root, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QByteArray digest;
        if (file.open(QIODevice::ReadOnly))
            digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
        entries << file.fileName().mid(root.size()) + QLatin1Char(' ') + QString::fromLatin1(digest);
    }
    entries.sort();
    return entries;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class tst_HostileDisk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void wrongPasswordLeavesTheInstallation();
    void fullDataFolderKeepsTheClientRunning();
    void fullSyncFolderKeepsItsStateFile();
    void readOnlyDataFolderIsToldAndRetriedSlowly();
    void readOnlyRuntimeFolderIsNoOtherInstance();
    void undecodableNameIsToldNotBackedUp();

private:
    // The client's merged output until it holds text, or the deadline.
    bool waitForOutput(QProcess &client, QByteArray &output, const QByteArray &text, int ms);

    FakeServiceProcess m_service;
};

void tst_HostileDisk::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    QVERIFY(m_service.start());
}

bool tst_HostileDisk::waitForOutput(QProcess &client, QByteArray &output, const QByteArray &text, int ms)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        output += client.readAll();
        if (output.contains(text))
            return true;
        if (clock.elapsed() > ms || client.state() == QProcess::NotRunning)
            return false;
        client.waitForReadyRead(200);
    }
}

void tst_HostileDisk::wrongPasswordLeavesTheInstallation()
{
    ClientHome home;
    QCOMPARE(home.setUpUnattended(m_service.host()), 0);
    const QString settingsFile = home.path(QStringLiteral("config/Harvo/HarvoClient.ini"));
    const QString data = home.path(QStringLiteral("data/Harvo/HarvoClient"));
    const QByteArray settingsBefore = fileBytes(settingsFile);
    const QStringList dataBefore = treeState(data);
    QVERIFY(dataBefore.join('\n').contains(QStringLiteral("/db/mm.db ")));

    // The installer's record with a mistyped password.
    const QByteArray record
        = R"({"email":"demo","token":"demo-passwort","device-name":"e2e-pc","default-folders":["documents"]})";
    QProcess setup;
    home.startClient(setup, { QStringLiteral("--autosetup"), QString::fromLatin1(record.toBase64()) });
    QVERIFY(setup.waitForFinished(120000));
    QCOMPARE(setup.exitStatus(), QProcess::NormalExit);
    QVERIFY2(setup.exitCode() != 0, setup.readAll().right(4000).constData());

    // Nothing of the installation is gone, and nothing was added to it.
    QCOMPARE(fileBytes(settingsFile), settingsBefore);
    QCOMPARE(treeState(data), dataBefore);
    QSettings settings(settingsFile, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("setup/completed")).toBool(), true);
    QVERIFY(!settings.contains(QStringLiteral("location/appdir")));
    QVERIFY(QFile::exists(data + QStringLiteral("/db/mm.db")));
}

void tst_HostileDisk::fullDataFolderKeepsTheClientRunning()
{
    ClientHome home;
    QCOMPARE(home.setUpUnattended(m_service.host()), 0);
    const QString data = home.path(QStringLiteral("data/Harvo/HarvoClient"));
    const QString kept = home.path(QStringLiteral("data-kept"));
    QVERIFY(QDir().rename(data, kept));
    QVERIFY(QDir().mkpath(data));
    Mounts mounts;
    const QString refusal = mounts.tmpfs(data, "16m");
    if (!refusal.isEmpty())
        SKIP_UNLESS_ROOT(qPrintable(refusal));
    QVERIFY(copyTree(kept, data));
    // Filled to the last byte.
    QFile filler(data + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    while (filler.write(QByteArray(64 * 1024, 'f')) > 0) { }
    while (filler.write(QByteArray(1, 'f')) > 0) { }
    filler.close();

    QProcess client;
    home.startClient(client);
    QVERIFY(client.waitForStarted(10000));
    QByteArray output;
    // The user is told, once, through the tray.
    QVERIFY2(waitForOutput(client, output, "Notification The disk is full", 30000),
        output.right(6000).constData());
    // And the client runs on.
    QVERIFY2(!client.waitForFinished(5000), output.right(6000).constData());
    output += client.readAll();
    QCOMPARE(output.count("Notification The disk is full"), 1);
    QVERIFY(!output.contains("terminate called"));

    client.terminate();
    QVERIFY(client.waitForFinished(30000));
    output += client.readAll();
    QVERIFY2(client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0,
        output.right(6000).constData());
}

// The client saves the sync folder's state file when it stops; with the
// folder's disk full, the file it had stays whole.
void tst_HostileDisk::fullSyncFolderKeepsItsStateFile()
{
    SyncHarness sync;
    const QString root = sync.home.path(QStringLiteral("Sync"));
    QVERIFY(QDir().mkpath(root));
    Mounts mounts;
    const QString refusal = mounts.tmpfs(root, "2m");
    if (!refusal.isEmpty())
        SKIP_UNLESS_ROOT(qPrintable(refusal));
    sync.setUp(root);
    if (QTest::currentTestFailed())
        return;
    sync.start();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY2_WITH_TIMEOUT(sync.home.log().contains("sync started"), qPrintable(sync.report()), 60000);
    const QString statePath = root + QStringLiteral("/.harvoboxsyncstate");
    const QByteArray state = fileBytes(statePath);
    QVERIFY2(state.contains("\"username\": \"demo\""), state.constData());
    // Filled to the last byte, by a name sync never takes up.
    QFile filler(root + QStringLiteral("/filler.part"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    while (filler.write(QByteArray(64 * 1024, 'f')) > 0) { }
    while (filler.write(QByteArray(1, 'f')) > 0) { }
    filler.close();

    sync.stop();
    QCOMPARE(fileBytes(statePath), state);
    QVERIFY2(sync.home.log().contains("Unable to save syncstate on close"), qPrintable(sync.report()));
}

void tst_HostileDisk::readOnlyDataFolderIsToldAndRetriedSlowly()
{
    ClientHome home;
    QCOMPARE(home.setUpUnattended(m_service.host()), 0);
    Mounts mounts;
    const QString refusal = mounts.readOnly(home.path(QStringLiteral("data/Harvo/HarvoClient")));
    if (!refusal.isEmpty())
        SKIP_UNLESS_ROOT(qPrintable(refusal));

    QProcess client;
    home.startClient(client);
    QVERIFY(client.waitForStarted(10000));
    QByteArray output;
    QVERIFY2(waitForOutput(client, output, "Notification The data folder cannot be written", 30000),
        output.right(6000).constData());
    // A while later: still running, told once, and the databases were not
    // tried four times a second (the waits grow from one second).
    QVERIFY2(!client.waitForFinished(8000), output.right(6000).constData());
    output += client.readAll();
    QCOMPARE(output.count("Notification The data folder cannot be written"), 1);
    const int downloadQueue = output.count("DLM - Failure detected");
    const int restoreJobs = output.count("JMW - unable to open database");
    QVERIFY2(downloadQueue >= 1 && downloadQueue <= 6, qPrintable(QString::number(downloadQueue)));
    QVERIFY2(restoreJobs >= 1 && restoreJobs <= 6, qPrintable(QString::number(restoreJobs)));

    client.terminate();
    QVERIFY(client.waitForFinished(30000));
}

void tst_HostileDisk::readOnlyRuntimeFolderIsNoOtherInstance()
{
    ClientHome home;
    QCOMPARE(home.setUpUnattended(m_service.host()), 0);
    Mounts mounts;
    const QString refusal = mounts.readOnly(home.path(QStringLiteral("runtime")));
    if (!refusal.isEmpty())
        SKIP_UNLESS_ROOT(qPrintable(refusal));

    // No instance runs: the client says why it cannot start, and fails.
    QProcess client;
    home.startClient(client);
    QVERIFY(client.waitForFinished(30000));
    const QByteArray output = client.readAll();
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QVERIFY2(client.exitCode() != 0, output.right(4000).constData());
    QVERIFY2(output.contains("Cannot take the single-instance lock"), output.right(4000).constData());
    QVERIFY2(output.contains("read-only"), output.right(4000).constData());
    QVERIFY(!output.contains("Cannot launch already existing application"));
}

void tst_HostileDisk::undecodableNameIsToldNotBackedUp()
{
    ClientHome home;
    const QString root = home.path(QStringLiteral("Documents"));
    writeFile(root + QStringLiteral("/good.txt"), "backed up\n");
    const QByteArray bad = QFile::encodeName(root) + "/bad\xff\xfe.txt";
    const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "never sent\n", 11), ssize_t(11));
    ::close(fd);
    QCOMPARE(home.setUpUnattended(m_service.host()), 0);

    QProcess client;
    home.startClient(client);
    QVERIFY(client.waitForStarted(10000));
    const QString query = QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents");
    const QMap<QString, QString> good { { QStringLiteral("/good.txt"),
        md5Of(root + QStringLiteral("/good.txt")) } };
    QTRY_COMPARE_WITH_TIMEOUT(treeFiles(m_service.view(query)), good, 120000);
    // The tray's word on the backup: never "Backup completed" as if all were done.
    QByteArray output;
    QVERIFY2(waitForOutput(client, output, "Notification Some files were not backed up", 30000)
            || output.contains("Backup completed - "),
        output.right(6000).constData());
    QVERIFY2(!output.contains("Backup completed - "), output.right(6000).constData());
    QVERIFY(output.contains("1 file(s) could not be backed up"));
    // The log names the file, escaped, never with its raw bytes.
    const QByteArray log = home.log();
    const QByteArray named = "Skipping [undecodable name] " + QFile::encodeName(root) + "/bad\\xFF\\xFE.txt";
    QVERIFY2(log.contains(named), log.right(6000).constData());
    QVERIFY(!log.contains("bad\xff\xfe") && !output.contains("bad\xff\xfe"));
    // The service holds the good file alone: no mangled name came to it.
    QCOMPARE(treeFiles(m_service.view(query)), good);
    for (const QString &line : m_service.view(QStringLiteral("/_fake/uploads")))
        QVERIFY2(!line.contains(QStringLiteral("bad")), qPrintable(line));

    // Given a name of text, the file goes up and the backup is complete.
    QCOMPARE(
        ::rename(bad.constData(), QFile::encodeName(root + QStringLiteral("/renamed.txt")).constData()), 0);
    QMap<QString, QString> all = good;
    all.insert(QStringLiteral("/renamed.txt"), md5Of(root + QStringLiteral("/renamed.txt")));
    QTRY_COMPARE_WITH_TIMEOUT(treeFiles(m_service.view(query)), all, 120000);
    QVERIFY2(waitForOutput(client, output, "Backup completed - ", 30000), output.right(6000).constData());

    client.terminate();
    QVERIFY(client.waitForFinished(30000));
}

QTEST_GUILESS_MAIN(tst_HostileDisk)
#include "tst_hostiledisk.moc"
