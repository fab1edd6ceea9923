// The main window's sync controls, answered by the real application object:
// sync turned off and on, and the sync folder moved into another folder of
// the same file system and onto another file system. After every request
// the disk holds every file at exactly one place, the settings name that
// place, and sync goes on there.
#include "ownmountnamespace.h"

#include "backup/mountpointmodel.h"
#include "config/syncdata.h"
#include "diskspace.h"
#include "fakepushserver.h"
#include "fakeuploadhandler.h"
#include "folders/mountpoint.h"
#include "front/sync.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "main/backupfolderspage.h"
#include "main/hcgui.h"
#include "main/settingspage.h"
#include "main/syncfolderbox.h"
#include "main/windowmanager.h"
#include "setup/setupsteps.h"
#include "setup/syncsetupsteps.h"
#include "shelltestsupport.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <sys/mount.h>

namespace {

struct TmpfsMount
{
    QString at;
    ~TmpfsMount() { unmount(); }
    QString mount(const QString &path, const char *size)
    {
        if (!QDir().mkpath(path))
            return QStringLiteral("cannot make %1").arg(path);
        const QByteArray options = QByteArray("size=") + size;
        if (::mount("harvo-test", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) != 0)
            return QStringLiteral("mounting a tmpfs at %1 refused (errno %2)").arg(path).arg(errno);
        at = path;
        return QString();
    }
    void unmount()
    {
        if (!at.isEmpty())
            ::umount2(QFile::encodeName(at).constData(), MNT_DETACH);
        at.clear();
    }
};

// Relative path -> content of every file below root, the state file aside.
QMap<QString, QByteArray> filesBelow(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (relative == QLatin1String(".harvoboxsyncstate"))
            continue;
        QFile file(path);
        files.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class tst_SyncMove : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void syncTurnsOffAndOn();
    void refusedPlacesChangeNothing_data();
    void refusedPlacesChangeNothing();
    void movesWithinOneFileSystem();
    void anInterruptedCopyLeavesTheFolderWhereItWas();
    void movesOntoAnotherFileSystem();
    void cleanupTestCase();

private:
    QString root() const { return HCSettings::instance()->syncFolderLocation(); }
    bool heldByService(const QString &name) const;
    // Sync runs at the settings' place and a new file there goes up.
    void syncGoesOnAt(const QString &folder, const QString &probe);
    // Asks for a move through the window manager and waits for its answer.
    void requestMove(const QString &parent);

    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::shared_ptr<FakeUploadHandler> m_uploads;
    std::unique_ptr<FakePushServer> m_push;
    std::unique_ptr<HarvoClient> m_client;
    SyncFolderBox *m_box = nullptr;
    QStringList m_told;
    QMap<QString, QByteArray> m_files;
};

void tst_SyncMove::initTestCase()
{
    QVERIFY(shelltest::serveSetUpComputer(m_service, m_model));
    // What the sync folder uploads becomes the account's, as on the service.
    m_uploads = std::make_shared<FakeUploadHandler>(m_service.baseUrl());
    m_uploads->onStored([model = m_model](const QString &remotePath, const QString &md5, qint64 bytes) {
        const QString prefix = QStringLiteral("/alice/Harvo/Sync/");
        if (remotePath.startsWith(prefix))
            model->addFile(QStringLiteral("alice"), QStringLiteral("Harvo"), QStringLiteral("Sync"),
                remotePath.mid(prefix.size() - 1), md5, bytes);
    });
    m_service.addHandler(m_uploads);
    m_push = std::make_unique<FakePushServer>(&m_service);
    m_push->setModel(m_model);
    qputenv("HARVO_PUSH_HOST", QByteArray("127.0.0.1:") + QByteArray::number(m_service.webSocketPort()));

    HCSettings *settings = HCSettings::instance();
    const QString folder = QDir::homePath() + QStringLiteral("/Harvo Sync");
    HSync::SyncSetupSteps::install();
    hauth::syncsetupdata data { QStringLiteral("/alice/Harvo/Sync"), folder, QStringLiteral("alice"),
        app_dir_path() + QStringLiteral("/db"), settings->defaultSyncDbPath() };
    QCOMPARE(hauth::setupsteps::current()->setup_sync(data).code(), Error::NoError);
    QVERIFY(data.save(hauth::syncstate_file_path(folder)));
    settings->setSyncSetup(true);
    settings->setSyncEnabled(true);
    settings->setSyncFolderLocation(folder);
    for (const char *name : { "a.txt", "Docs/b.txt", "Docs/Deep/c.bin" })
        QVERIFY(writeFile(folder + QLatin1Char('/') + QLatin1String(name), QByteArray(name).repeated(50)));
    m_files = filesBelow(folder);

    m_client = std::make_unique<HarvoClient>();
    m_client->start();
    HSync::Sync *sync = m_client->syncFrontEnd();
    QVERIFY(sync);
    QTRY_VERIFY_WITH_TIMEOUT(sync->isStarted(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(heldByService(QStringLiteral("Docs/Deep/c.bin")), 30000);

    // The answers reach the window while it is open.
    WindowManager *windows = m_client->windowManager();
    QVERIFY(windows);
    windows->showMainWindow();
    QVERIFY(windows->mainWindow());
    m_box = windows->mainWindow()->settingsPage()->syncFolderBox();
    m_box->setTell([this](const QString &title, const QString &text) { m_told << title + ": " + text; });
}

bool tst_SyncMove::heldByService(const QString &name) const
{
    const QString line = QStringLiteral("F /%1 ").arg(name);
    const QStringList tree
        = m_model->tree(QStringLiteral("alice"), QStringLiteral("Harvo"), QStringLiteral("Sync"));
    return std::any_of(
        tree.cbegin(), tree.cend(), [&line](const QString &entry) { return entry.startsWith(line); });
}

void tst_SyncMove::syncGoesOnAt(const QString &folder, const QString &probe)
{
    HSync::Sync *sync = m_client->syncFrontEnd();
    QTRY_VERIFY_WITH_TIMEOUT(sync->isStarted(), 30000);
    QCOMPARE(sync->currentConfiguration()->local, folder);
    QCOMPARE(root(), folder);
    const auto state = HSync::syncdata::load(folder + QStringLiteral("/.harvoboxsyncstate"));
    QVERIFY(state);
    QCOMPARE((*state)->local, folder);
    QCOMPARE((*state)->databasepath, HCSettings::instance()->syncDbPath());
    QVERIFY(QFileInfo(HCSettings::instance()->syncDbPath()).isFile());
    QVERIFY(writeFile(folder + QLatin1Char('/') + probe, probe.toUtf8()));
    m_files.insert(probe, probe.toUtf8());
    QTRY_VERIFY_WITH_TIMEOUT(heldByService(probe), 30000);
}

void tst_SyncMove::requestMove(const QString &parent)
{
    m_told.clear();
    QVERIFY(!m_box->isWaiting());
    // As the box does when the user picked the folder.
    m_box->setChooser([parent] { return parent; });
    m_box->moveButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_box->isWaiting(), 60000);
}

void tst_SyncMove::syncTurnsOffAndOn()
{
    HSync::Sync *sync = m_client->syncFrontEnd();
    WindowManager *windows = m_client->windowManager();
    HCSettings *settings = HCSettings::instance();
    m_told.clear();

    emit windows->sync_toggled(false);
    QTRY_VERIFY_WITH_TIMEOUT(!sync->isRunning(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!settings->isSyncEnabled(), 10000);
    QVERIFY(!m_box->enabledBox()->isChecked());
    // Off is kept: the next start of the engines leaves sync alone.
    QVERIFY(writeFile(root() + QStringLiteral("/while-off.txt"), "off"));
    m_files.insert(QStringLiteral("while-off.txt"), "off");

    emit windows->sync_toggled(true);
    QTRY_VERIFY_WITH_TIMEOUT(settings->isSyncEnabled(), 30000);
    QVERIFY(m_box->enabledBox()->isChecked());
    QVERIFY(m_told.isEmpty());
    syncGoesOnAt(root(), QStringLiteral("after-on.txt"));
    // What changed while sync was off goes up once it is on again.
    QTRY_VERIFY_WITH_TIMEOUT(heldByService(QStringLiteral("while-off.txt")), 30000);
    QCOMPARE(filesBelow(root()), m_files);
}

void tst_SyncMove::refusedPlacesChangeNothing_data()
{
    QTest::addColumn<QString>("parent"); // "@": the sync folder, "~": home
    QTest::newRow("into itself") << "@/Docs";
    QTest::newRow("where it is") << "~";
    QTest::newRow("a folder of that name is there") << "~/Taken";
    QTest::newRow("inside a backup folder") << "~/Backed/Inner";
}

// Refused before sync stops: the folder, its files, the settings and the
// running sync stay as they were, and the user reads why.
void tst_SyncMove::refusedPlacesChangeNothing()
{
    QFETCH(QString, parent);
    const QString before = root();
    parent.replace(QLatin1Char('@'), before).replace(QLatin1Char('~'), QDir::homePath());
    QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/Taken/Harvo Sync")));
    QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/Backed")));
    auto *folders = qobject_cast<MountpointModel *>(
        m_client->windowManager()->mainWindow()->backupFoldersPage()->table()->model());
    QVERIFY(folders);
    // As the backup engine reports a folder it backs up.
    Mountpoint backed(
        QStringLiteral("Backed"), QDir::homePath() + QStringLiteral("/Backed"), Mountpoint::BackupFolder);
    backed.id = 7;
    folders->added(backed, Error());
    QTRY_VERIFY(folders->localPaths().contains(backed.path));

    requestMove(parent);
    QCOMPARE(m_told.size(), 1);
    QVERIFY2(m_told.first().startsWith(QStringLiteral("The sync folder was not moved: ")),
        qPrintable(m_told.first()));
    QCOMPARE(root(), before);
    QCOMPARE(filesBelow(before), m_files);
    QVERIFY(QDir(QDir::homePath() + QStringLiteral("/Taken/Harvo Sync")).isEmpty());
    QVERIFY(!QFileInfo::exists(QDir::homePath() + QStringLiteral("/Backed/Inner")));
    QVERIFY(m_client->syncFrontEnd()->isStarted());
    QCOMPARE(m_client->syncFrontEnd()->currentConfiguration()->local, before);
}

void tst_SyncMove::movesWithinOneFileSystem()
{
    const QString before = root();
    const QString parent = QDir::homePath() + QStringLiteral("/Moved/Here");
    requestMove(parent);
    QVERIFY2(m_told.isEmpty(), qPrintable(m_told.join('\n')));
    const QString moved = parent + QStringLiteral("/Harvo Sync");
    QVERIFY(!QFileInfo::exists(before));
    QCOMPARE(filesBelow(moved), m_files);
    syncGoesOnAt(moved, QStringLiteral("after-move.txt"));
}

// The copy onto the other file system runs out of room half way: what was
// copied goes, the original stays, and sync goes on there.
void tst_SyncMove::anInterruptedCopyLeavesTheFolderWhereItWas()
{
    if (!testmounts::ownNamespace.refusal.isEmpty())
        QSKIP(qPrintable(testmounts::ownNamespace.refusal));
    const QString before = root();
    const QString small = QDir::homePath() + QStringLiteral("/small");
    TmpfsMount mount;
    const QString refusal = mount.mount(small, "1m");
    if (!refusal.isEmpty())
        QSKIP(qPrintable(refusal));
    QByteArray big(3 << 20, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 4096);
    QVERIFY(writeFile(before + QStringLiteral("/Docs/big.bin"), big));
    m_files.insert(QStringLiteral("Docs/big.bin"), big);
    QTRY_VERIFY_WITH_TIMEOUT(heldByService(QStringLiteral("Docs/big.bin")), 30000);
    // The file system says it has room; the writes find out it has not.
    platform::setFreeBytesFunction([](const QString &) { return qint64(1) << 40; });
    requestMove(small);
    platform::setFreeBytesFunction({});
    QCOMPARE(m_told.size(), 1);
    QCOMPARE(root(), before);
    QCOMPARE(filesBelow(before), m_files);
    QVERIFY(QDir(small).isEmpty());
    syncGoesOnAt(before, QStringLiteral("after-failed-move.txt"));
}

void tst_SyncMove::movesOntoAnotherFileSystem()
{
    if (!testmounts::ownNamespace.refusal.isEmpty())
        QSKIP(qPrintable(testmounts::ownNamespace.refusal));
    const QString before = root();
    const QString drive = QDir::homePath() + QStringLiteral("/drive");
    // Room for the files and the buffer a move across file systems keeps free.
    static TmpfsMount mount;
    const QString refusal = mount.mount(drive, "1g");
    if (!refusal.isEmpty())
        QSKIP(qPrintable(refusal));
    requestMove(drive);
    QVERIFY2(m_told.isEmpty(), qPrintable(m_told.join('\n')));
    const QString moved = drive + QStringLiteral("/Harvo Sync");
    QVERIFY(!QFileInfo::exists(before));
    QCOMPARE(filesBelow(moved), m_files);
    syncGoesOnAt(moved, QStringLiteral("on-the-drive.txt"));
}

void tst_SyncMove::cleanupTestCase()
{
    if (!m_client)
        return;
    QVERIFY(shelltest::stopClient(*m_client));
    QVERIFY(!m_client->syncFrontEnd()->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->syncFrontEnd()->threadRunning(), 20000);
}

QTEST_MAIN(tst_SyncMove)
#include "tst_syncmove.moc"
