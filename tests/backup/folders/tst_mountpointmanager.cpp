/*
 * Runs a MountpointManager with its worker and a NetworkManager against a local test service, a
 * database in a temporary home and a fake scan manager. A test usually seeds folders in the
 * database, calls startManager to connect the three over the publish-subscribe bus, and then waits
 * until the fake has recorded an expected command or a signal spy has caught a report. Seeding has
 * to come before startManager, as the stored folders are read at the start. Results are then
 * compared in up to three places: the manager's folders, the database rows and the service's
 * model. cleanup stops the managers before the next test replaces the home.
 */
#include "../../api/hfstestfixture.h"
#include "applicationstate.h"
#include "damagedmm.h"
#include "deadmount.h"
#include "folders/mountpointdatabase.h"
#include "folders/mountpointmanager.h"
#include "folders/mountpointmessage.h"
#include "hftpworker.h"
#include "logging.h"
#include "message.h"
#include "scan/scanmanagermessage.h"
#include "serverops/networkmanager.h"
#include "shellcommandcontent.h"

#include <QSqlQuery>
#include <QtTest>

namespace {

const QString kUser = QStringLiteral("alice");

// Stands in for the scan manager: acknowledges folder starts and stops
// (unless told not to) and records the backup-folder manager's commands.
class FakeScanManager : public PublishSubscribe
{
public:
    // One entry for each command taken from the bus, the command's number and the id with a blank
    // between, such as "3 7". The list compares whole entries, so a search for "3 7" does not
    // match "3 70".
    QStringList commands;
    bool acknowledge = true;

    // A folder's counts as the scan engine reports them.
    void report(int id, qint64 files, qint64 bytes, ScanManagerMessage::ScanMountpointStatusReasons reason)
    {
        auto *content = new ScanManagerMessage(ScanManagerMessage::MountpointStatus, id);
        content->counts.files = files;
        content->counts.bytes = bytes;
        content->reason = reason;
        delete publish(new Message(Message::ScanManager, content));
    }
    // What the shell manager passes on of the file manager's menu.
    void shell(int kind, int command, const QString &path)
    {
        delete publish(new Message(Message::ShellManager, new ShellCommandContent(kind, command, path)));
    }

protected:
    void handleMessages() override
    {
        while (Message *message = takeMessage()) {
            // The cast gives null for content of another kind, so both this and the type are
            // checked before the content is read.
            const auto *content = dynamic_cast<const MountpointMessage *>(message->content);
            if (message->type != Message::MountpointMessage || !content)
                continue;
            commands << QStringLiteral("%1 %2").arg(content->command).arg(content->id);
            // The ids to answer for: one for each folder listed in a StartAll, the single id of a
            // Start or Stop. Other commands leave the list empty and are recorded without an
            // answer.
            QList<int> ids;
            if (content->command == MountpointMessage::StartAll) {
                for (const Mountpoint &mp : content->mountpoints())
                    ids << mp.id;
            } else if (content->command == MountpointMessage::Start
                || content->command == MountpointMessage::Stop) {
                ids << content->id;
            }
            // Checked after the recording, so a test can still wait for a command that is never
            // going to be acknowledged.
            if (!acknowledge)
                continue;
            const int kind = content->command == MountpointMessage::Stop ? ScanManagerMessage::Unavailable
                                                                         : ScanManagerMessage::Available;
            for (int id : ids)
                delete publish(new Message(Message::ScanManager, new ScanManagerMessage(kind, id)));
        }
    }
};

} // namespace

class tst_MountpointManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void addedFolderIsCreatedAndStarted();
    void refusedAdds_data();
    void refusedAdds();
    void namesOnTheService();
    void storedFoldersStartAndStop();
    void stopEndsWithoutAcknowledgements();
    void unfinishedAddIsReported();
    void deletion();
    void excludeCoveringARoot();
    void shellCommands();
    void schedules();
    void periodsHoldEveryDayTheyCover_data();
    void periodsHoldEveryDayTheyCover();
    void uploadReports();
    void confirmedFilesAreCountedApart();
    void filesNotBackedUpAreTold();
    void deadMountHoldsUpNothing();
    void damagedDatabaseTakesNoWrites();
    void refusedRowWriteIsLogged();

private:
    // The callback gets the worker before the manager does, which is the place to set a clock, a
    // probe timeout or a presence check that must hold from the first moment of the start.
    void startManager(std::function<void(MountpointWorker *)> configure = {});
    Mountpoint addFolder(const QString &name);
    Mountpoint storeFolder(const QString &name, Mountpoint::StatusName status = Mountpoint::Ready);
    // The folder above the data folder is never backed up: keep the folders beside it.
    QString dbPath() const { return m_home->path() + QStringLiteral("/App/data/db/mm.db"); }

    hfstest::Fixture m_fx;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<NetworkManager> m_network;
    std::unique_ptr<FakeScanManager> m_scan;
    std::unique_ptr<MountpointManager> m_manager;
};

void tst_MountpointManager::initTestCase()
{
    QVERIFY(m_fx.start());
    Hftp::NetworkRequest::setSecondLength(1000);
    Hftp::start_worker();
}

void tst_MountpointManager::init()
{
    // The fixture is started once for the whole run and shared by the tests, so folders and routes
    // set by one test are reset before the next.
    m_fx.reset();
    // Assigning a new directory deletes the old one, which is possible here because cleanup has
    // already stopped and destroyed the managers that used it.
    m_home = std::make_unique<QTemporaryDir>();
    // SQLite creates a database file but not the directories above it.
    QVERIFY(QDir().mkpath(m_home->path() + QStringLiteral("/App/data/db")));
}

void tst_MountpointManager::startManager(std::function<void(MountpointWorker *)> configure)
{
    Harvo::AccountDevice device;
    // The same computer name is given to the manager below, written into stored rows as their
    // device and used in the service's paths, so all of these have to change together.
    device.name = QStringLiteral("PC1");
    m_network = std::make_unique<NetworkManager>(qMakePair(kUser, QString()), device);
    m_network->networkWorker()->setTickInterval(20);
    m_scan = std::make_unique<FakeScanManager>();
    // Handed to the manager as a bare pointer; nothing here deletes it or uses it after that.
    auto *worker = new MountpointWorker;
    worker->setTickInterval(20);
    // Without an argument the function is empty, and calling an empty std::function throws.
    if (configure)
        configure(worker);
    m_manager = std::make_unique<MountpointManager>(dbPath(), QStringLiteral("PC1"), kUser, worker);
    // Every ordered pair of different nodes is connected: three nodes make six subscriptions, and
    // none of them hears itself. This is done before either manager starts, so no early message is
    // lost.
    const QList<PublishSubscribe *> nodes = { m_manager.get(), m_network.get(), m_scan.get() };
    for (PublishSubscribe *a : nodes) {
        for (PublishSubscribe *b : nodes) {
            if (a != b)
                a->subscribe(b);
        }
    }
    m_network->start();
    m_manager->start();
}

// Runs after failed tests too, and a test may fail while still seeding, before startManager has
// made anything; hence the null checks. Both managers are stopped before the first is destroyed,
// because they are subscribed to each other. The resets leave the pointers null for the next
// test's checks.
void tst_MountpointManager::cleanup()
{
    if (m_manager)
        m_manager->stop(1);
    if (m_network)
        m_network->stop(1);
    m_manager.reset();
    m_network.reset();
    m_scan.reset();
}

// Creates the directory under the home and writes its row, as an earlier run of the client would
// have left it. Adding the row fills in the id, which the callers use to build the command texts
// they wait for.
Mountpoint tst_MountpointManager::storeFolder(const QString &name, Mountpoint::StatusName status)
{
    const QString path = m_home->path() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    MountpointDatabase db(dbPath(), QStringLiteral("seed"));
    Mountpoint mp(name, path, Mountpoint::BackupFolder);
    mp.status = status;
    mp.device = QStringLiteral("PC1");
    // A folder not stored has no id, which the callers' checks then meet.
    if (db.open().code() != Error::NoError || db.add(mp).code() != Error::NoError)
        return Mountpoint();
    return mp;
}

// Adds a folder through the running manager and returns the one carried by the first added signal,
// whatever error came with it. A timeout gives a default Mountpoint, so callers that need success
// check for an id above 0. An empty name lets the manager take it from the path: ".../Papers"
// becomes "Papers".
Mountpoint tst_MountpointManager::addFolder(const QString &name)
{
    const QString path = m_home->path() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    QSignalSpy added(m_manager.get(), &MountpointManager::added);
    m_manager->add(path, QString());
    // wait counts only signals that arrive after it is called, so this relies on add reporting
    // later, from the event loop, and not within the call.
    if (!added.wait(10000))
        return Mountpoint();
    return added.first().first().value<Mountpoint>();
}

void tst_MountpointManager::addedFolderIsCreatedAndStarted()
{
    startManager();
    // Set up before the add, since a spy does not see signals emitted earlier.
    QSignalSpy started(m_manager.get(), &MountpointManager::startedManagers);
    const Mountpoint papers = addFolder(QStringLiteral("Papers"));
    QVERIFY(papers.id > 0);
    QCOMPARE(papers.name, QStringLiteral("Papers"));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_fx.model->mountpointState(kUser, "PC1", "Papers"), QStringLiteral("live"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(started.count() >= 1, 10000);
    QVERIFY(m_scan->commands.contains(QStringLiteral("3 %1").arg(papers.id)));
    // The running folder and its row differ here: in memory it has moved on to QueuedForScan after
    // the acknowledged start, while the row checked below says Ready.
    QCOMPARE(int(m_manager->folders().first().status), int(Mountpoint::QueuedForScan));

    MountpointDatabase db(dbPath(), QStringLiteral("check"));
    QCOMPARE(db.open().code(), Error::NoError);
    QCOMPARE(int(db.findByPath(papers.path).status), int(Mountpoint::Ready));
}

void tst_MountpointManager::refusedAdds_data()
{
    // Relative to the temporary home; the test function makes the directory or link that the row
    // needs.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");

    QTest::newRow("missing root") << "missing"
                                  << "" << int(Error::DoesNotExist);
    QTest::newRow("already added") << "Docs"
                                   << "" << int(Error::AlreadyExists);
    QTest::newRow("inside a backup folder") << "Docs/inner"
                                            << "" << int(Error::ConflictError);
    QTest::newRow("inside the sync folder") << "Sync/inner"
                                            << "" << int(Error::ConflictError);
    // One more than the longest name allowed; namesOnTheService has a name of 64 characters
    // accepted.
    QTest::newRow("65 characters") << "Long" << QString(65, QLatin1Char('n')) << int(Error::UnkownError);
    QTest::newRow("control character") << "Ctl"
                                       << "a\tb" << int(Error::InvalidRequest);
    // The same folder under another name: it is kept under the path it leads to.
    QTest::newRow("link to a backup folder") << "DocsLink"
                                             << "" << int(Error::AlreadyExists);
    QTest::newRow("link into a backup folder") << "InnerLink"
                                               << "" << int(Error::ConflictError);
}

void tst_MountpointManager::refusedAdds()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    // With the sync folder stored below, the manager starts with exactly two folders. The last
    // check expects the same two, so a refused folder must not stay in the list.
    storeFolder(QStringLiteral("Docs"));
    {
        const QString sync = m_home->path() + QStringLiteral("/Sync");
        QDir().mkpath(sync + QStringLiteral("/inner"));
        MountpointDatabase db(dbPath(), QStringLiteral("seed"));
        QCOMPARE(db.open().code(), Error::NoError);
        Mountpoint mp(QStringLiteral("Sync"), sync, Mountpoint::SyncFolder);
        QCOMPARE(db.add(mp).code(), Error::NoError);
    }
    const QString full = m_home->path() + QLatin1Char('/') + path;
    // Needed in every row, not just for "Docs/inner": it is what InnerLink points to.
    QDir().mkpath(m_home->path() + QStringLiteral("/Docs/inner"));
    // The two link rows must not reach the mkpath below, which would make a real directory of that
    // name and leave no room for the link. "missing" is the one row for which nothing is created.
    if (path == QLatin1String("DocsLink"))
        QVERIFY(QFile::link(m_home->path() + QStringLiteral("/Docs"), full));
    else if (path == QLatin1String("InnerLink"))
        QVERIFY(QFile::link(m_home->path() + QStringLiteral("/Docs/inner"), full));
    else if (path != QLatin1String("missing"))
        QDir().mkpath(full);
    startManager();

    QSignalSpy added(m_manager.get(), &MountpointManager::added);
    m_manager->add(full, name);
    // Whether the path exists, and where it leads, the worker's probe answers.
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, 10000);
    // Leaves time for a second report of the same add, which the repeated count would then reveal.
    QTest::qWait(50);
    QCOMPARE(added.count(), 1);
    QTEST(int(added.first().at(1).value<Error>().code()), "code");
    QCOMPARE(m_manager->folders().size(), 2);
}

void tst_MountpointManager::namesOnTheService()
{
    // The service already knows "Photos", while "Music" is a stored backup folder of this
    // computer. The first may be taken over by an add, the second may not.
    m_fx.model->addMountpoint(kUser, "PC1", "Photos");
    storeFolder(QStringLiteral("Music"));
    startManager();

    // The service's spelling wins; 64 characters are allowed.
    const QString photos = m_home->path() + QStringLiteral("/photos");
    QDir().mkpath(photos);
    QSignalSpy added(m_manager.get(), &MountpointManager::added);
    // Differs from the service's name in its first letter and by a trailing blank, and still has
    // to end up as "Photos".
    m_manager->add(photos, QStringLiteral("photos "));
    QVERIFY(added.wait(10000));
    QCOMPARE(added.last().at(1).value<Error>().code(), Error::NoError);
    QCOMPARE(added.last().at(0).value<Mountpoint>().name, QStringLiteral("Photos"));

    const QString longName(64, QLatin1Char('x'));
    const QString longPath = m_home->path() + QStringLiteral("/long");
    QDir().mkpath(longPath);
    m_manager->add(longPath, longName);
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 2, 10000);
    QCOMPARE(added.last().at(1).value<Error>().code(), Error::NoError);

    // Another backup folder of this computer has the name in another case.
    QSignalSpy newName(m_manager.get(), &MountpointManager::new_name_please);
    const QString other = m_home->path() + QStringLiteral("/other");
    QDir().mkpath(other);
    m_manager->add(other, QStringLiteral("MUSIC"));
    QVERIFY(newName.wait(10000));
    // A clash of names is no final result: the add stays open without an added signal until a new
    // name arrives, so the count remains at the two earlier adds.
    QCOMPARE(added.count(), 2);
    // The signal's fourth argument is the function that continues the add. It takes the path and
    // the new name, and its result comes through the ordinary added signal.
    auto retry = newName.first().at(3).value<std::function<void(QString, QString)>>();
    retry(other, QStringLiteral("Tunes"));
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 3, 10000);
    QCOMPARE(added.last().at(0).value<Mountpoint>().name, QStringLiteral("Tunes"));

    // A failed check adds nothing.
    m_fx.service.route("GET", "/hfs/alice/PC1", FakeReply::withStatus(500));
    const QString late = m_home->path() + QStringLiteral("/late");
    QDir().mkpath(late);
    m_manager->add(late, QString());
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 4, 10000);
    QCOMPARE(added.last().at(1).value<Error>().code(), Error::UnkownError);
    // The folder in a failed report still carries its path, which tells the receiver which add has
    // failed.
    QCOMPARE(added.last().at(0).value<Mountpoint>().path, late);
    // Music from the database, then Photos, the 64-character name and Tunes; the add whose check
    // failed is not among them.
    QCOMPARE(m_manager->folders().size(), 4);
}

void tst_MountpointManager::storedFoldersStartAndStop()
{
    const Mountpoint docs = storeFolder(QStringLiteral("Docs"));
    const Mountpoint pics = storeFolder(QStringLiteral("Pics"));
    startManager();
    // startManager returns before the folders are started; the commands and signals follow from
    // the event loop, so a spy made here still catches the start.
    QSignalSpy started(m_manager.get(), &MountpointManager::startedManagers);
    QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains("5 -1"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(started.count() >= 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains("15 -1"), 10000);

    QSignalSpy stopped(m_manager.get(), &MountpointManager::stoppedManagers);
    m_manager->stopManagers(true);
    // The stop is reported once the fake has answered the Stop of both folders with Unavailable.
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
    QVERIFY(m_scan->commands.contains("14 0"));
    QVERIFY(m_scan->commands.contains(QStringLiteral("4 %1").arg(docs.id)));
    QVERIFY(m_scan->commands.contains(QStringLiteral("4 %1").arg(pics.id)));
    for (const Mountpoint &mp : m_manager->folders())
        QCOMPARE(int(mp.status), int(Mountpoint::Paused));

    // Stopping what is already stopped must not be reported again; the short wait gives a wrong
    // second signal time to come.
    m_manager->stopManagers(false);
    QTest::qWait(50);
    QCOMPARE(stopped.count(), 1);
}

void tst_MountpointManager::stopEndsWithoutAcknowledgements()
{
    storeFolder(QStringLiteral("Docs"));
    startManager();
    // Commands are still recorded, so the wait below works, but from here on no folder is reported
    // as Available or Unavailable.
    m_scan->acknowledge = false;
    QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains("5 -1"), 10000);
    // The start waits for the scan manager, which never answers.
    m_manager->setStopDeadline(300);
    QSignalSpy stopped(m_manager.get(), &MountpointManager::stoppedManagers);
    m_manager->stopManagers(false);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
}

void tst_MountpointManager::unfinishedAddIsReported()
{
    // The request that creates the folder is never answered, which holds the folder in
    // AddingRemotely until the stop.
    m_fx.service.route("POST", "/hfs/alice/PC1/Slow", FakeReply::stalled());
    startManager();
    const Mountpoint slow = addFolder(QStringLiteral("Slow"));
    QTRY_COMPARE_WITH_TIMEOUT(
        int(m_manager->folders().first().status), int(Mountpoint::AddingRemotely), 10000);

    QSignalSpy deleted(m_manager.get(), &MountpointManager::deleted);
    m_manager->stopManagers(false);
    // Compared without waiting: the unfinished folder has to be reported and dropped within the
    // call to stopManagers. It goes out as a deletion with an error, so that whoever showed the
    // folder removes it again.
    QCOMPARE(deleted.count(), 1);
    QVERIFY(deleted.first().at(1).value<Error>().code() != Error::NoError);
    QVERIFY(m_manager->folders().isEmpty());
}

void tst_MountpointManager::deletion()
{
    m_fx.model->addMountpoint(kUser, "PC1", "Old");
    m_fx.model->addMountpoint(kUser, "PC1", "Kept");
    const Mountpoint old = storeFolder(QStringLiteral("Old"));
    const Mountpoint kept = storeFolder(QStringLiteral("Kept"));
    // The query is part of the route, so it is Kept's deletion request that fails; Old's deletion
    // is answered by the model as usual.
    m_fx.service.route("POST", "/hfs/alice/PC1/Kept?dl=true", FakeReply::withStatus(500));
    startManager();
    QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains("15 -1"), 10000);

    QSignalSpy deleted(m_manager.get(), &MountpointManager::deleted);
    m_manager->del(old);
    m_manager->del(kept);
    QTRY_COMPARE_WITH_TIMEOUT(deleted.count(), 2, 15000);
    // The two deletions may finish in either order, so the results are looked up by name and not
    // by position.
    QMap<QString, int> results;
    for (const QList<QVariant> &args : deleted)
        results.insert(args.at(0).value<Mountpoint>().name, int(args.at(1).value<Error>().code()));
    QCOMPARE(results.value("Old"), int(Error::NoError));
    QVERIFY(results.value("Kept") != int(Error::NoError));
    QCOMPARE(m_fx.model->mountpointState(kUser, "PC1", "Old"), QStringLiteral("deleted"));
    QCOMPARE(m_fx.model->mountpointState(kUser, "PC1", "Kept"), QStringLiteral("live"));

    MountpointDatabase db(dbPath(), QStringLiteral("check"));
    QCOMPARE(db.open().code(), Error::NoError);
    QVERIFY(!db.contains(old.path));
    // A refused deletion leaves the row in place, marked DeleteQueue, whereas the row of the
    // folder that was deleted is gone.
    QCOMPARE(int(db.findByPath(kept.path).status), int(Mountpoint::DeleteQueue));
}

void tst_MountpointManager::excludeCoveringARoot()
{
    const Mountpoint docs = storeFolder(QStringLiteral("Docs"));
    startManager();
    QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains("15 -1"), 10000);

    // Excluding the root path itself takes the whole folder out of the backup. The status changes
    // within the call, while the Stop to the scan manager is waited for.
    m_manager->addExcludes(-1, { docs.path }, false);
    QCOMPARE(int(m_manager->folders().first().status), int(Mountpoint::ExcludedAboveRoot));
    QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains(QStringLiteral("4 %1").arg(docs.id)), 10000);
    QVERIFY(m_scan->commands.contains("9 -1"));

    m_manager->removeExcludes(-1, { docs.path });
    QVERIFY(m_scan->commands.contains("10 -1"));
    // The count covers everything recorded since the start, so this one entry is the restart after
    // the exclude was lifted, and a second start would fail the test.
    QTRY_COMPARE_WITH_TIMEOUT(m_scan->commands.count(QStringLiteral("3 %1").arg(docs.id)), 1, 10000);
    MountpointDatabase db(dbPath(), QStringLiteral("check"));
    QCOMPARE(db.open().code(), Error::NoError);
    QVERIFY(!db.excludes().values(-1).contains(docs.path));
}

void tst_MountpointManager::shellCommands()
{
    const Mountpoint docs = storeFolder(QStringLiteral("Docs"));
    startManager();
    QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains("15 -1"), 10000);
    QSignalSpy added(m_manager.get(), &MountpointManager::added);
    QSignalSpy excluded(m_manager.get(), &MountpointManager::addedExcludes);
    QSignalSpy unexcluded(m_manager.get(), &MountpointManager::removedExcludes);
    QSignalSpy deleted(m_manager.get(), &MountpointManager::deleted);
    // The kind of message that asks for an action; the same command sent as a PathQuery further
    // down must have no effect.
    const int command = ShellCommandContent::Command;

    const QString below = docs.path + QStringLiteral("/sub");
    m_scan->shell(command, ShellCommandContent::Exclude, below);
    QTRY_COMPARE_WITH_TIMEOUT(excluded.count(), 1, 5000);
    // The signal reports the exclude under -1, although the command to the scan manager carries
    // the id of the folder that holds the path.
    QCOMPARE(excluded.first().at(0).toInt(), -1);
    QCOMPARE(excluded.first().at(1).toStringList(), QStringList { below });
    QVERIFY(m_scan->commands.contains(QStringLiteral("9 %1").arg(docs.id)));
    // Outside every folder, or in one whose name only begins like it: nothing.
    m_scan->shell(command, ShellCommandContent::Exclude, m_home->path() + QStringLiteral("/Elsewhere/x"));
    // Gives ".../DocsOld/x", which begins with the text of the Docs path but lies beside that
    // folder.
    m_scan->shell(command, ShellCommandContent::Exclude, docs.path + QStringLiteral("Old/x"));
    // A path question is no command.
    m_scan->shell(ShellCommandContent::PathQuery, ShellCommandContent::Add, m_home->path());
    // Sent after the messages that must be ignored, so they have had their turn by the time this
    // one is reported. The count of one exclude below then shows that they did nothing.
    m_scan->shell(command, ShellCommandContent::Unexclude, below);
    QTRY_COMPARE_WITH_TIMEOUT(unexcluded.count(), 1, 5000);
    QCOMPARE(excluded.count(), 1);
    QVERIFY(m_scan->commands.contains(QStringLiteral("10 %1").arg(docs.id)));

    const QString papers = m_home->path() + QStringLiteral("/Papers");
    QVERIFY(QDir().mkpath(papers));
    m_scan->shell(command, ShellCommandContent::Add, papers);
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, 10000);
    QCOMPARE(added.first().first().value<Mountpoint>().path, papers);

    // Only a folder's own root removes it.
    m_scan->shell(command, ShellCommandContent::Remove, below);
    m_scan->shell(command, ShellCommandContent::Remove, docs.path);
    QTRY_COMPARE_WITH_TIMEOUT(deleted.count(), 1, 15000);
    QCOMPARE(deleted.first().first().value<Mountpoint>().path, docs.path);
    QCOMPARE(m_fx.model->mountpointState(kUser, "PC1", "Docs"), QStringLiteral("deleted"));
    // Still just Papers: the path question about the home directory has added nothing.
    QCOMPARE(added.count(), 1);
}

void tst_MountpointManager::schedules()
{
    const Mountpoint docs = storeFolder(QStringLiteral("Docs"));
    startManager();
    QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains("15 -1"), 10000);

    // A window that is never open now: the folder waits for it.
    HScheduler::HSchedulerPeriod period;
    // Holds the weekday two days ahead, so the window from 01:00 to 02:00 stays closed even if
    // midnight passes during the test. Going through a date also handles the week's end: from a
    // Saturday, 6, it gives Monday, 1, and not 8.
    const int tomorrow = QDate::currentDate().addDays(2).dayOfWeek();
    period.start = { tomorrow, 1, 0 };
    period.end = { tomorrow, 2, 0 };
    QSignalSpy schedules(m_manager.get(), &MountpointManager::schedules);
    m_manager->setSchedules({ period });
    // The signal is emitted within setSchedules, so no wait is needed.
    QCOMPARE(schedules.count(), 1);
    QCOMPARE(schedules.first().at(1).value<Error>().code(), Error::NoError);
    QVERIFY(!m_manager->folders().first().unscheduled);
    // The list is answered through the same signal as a change, hence the look at the last
    // emission.
    m_manager->listSchedules();
    QCOMPARE(schedules.last().at(0).value<QList<HScheduler::HSchedulerPeriod>>().size(), 1);

    // The schedule's end lets every folder back up continuously again.
    m_manager->setSchedules({});
    QVERIFY(m_manager->folders().first().unscheduled);
    MountpointDatabase db(dbPath(), QStringLiteral("check"));
    QCOMPARE(db.open().code(), Error::NoError);
    QVERIFY(db.schedules().isEmpty());
    // The folder was already running, and neither setting the schedule nor clearing it has sent it
    // a Stop.
    QCOMPARE(m_scan->commands.count(QStringLiteral("4 %1").arg(docs.id)), 0);
}

namespace {

// Local times of the week from Monday 2026-06-01, far from any change of
// summer time here or in America.
QDateTime june(int day, int hour, int minute = 0)
{
    // The first is a Monday, so days 1 to 7 of the month are also the weekday numbers used in the
    // periods: june(5, 22) is the Friday on which weekly(5, 22, ...) starts, and june(8) is the
    // Monday after.
    return QDateTime(QDate(2026, 6, day), QTime(hour, minute), Qt::LocalTime);
}

// Builds a period from full hours, with weekdays from 1 for Monday to 7 for Sunday. An end that
// lies earlier in the week than the start belongs to the following week, as in weekly(5, 22, 2,
// 6).
HScheduler::HSchedulerPeriod weekly(int startDay, int startHour, int endDay, int endHour)
{
    HScheduler::HSchedulerPeriod period;
    period.start = { startDay, startHour, 0 };
    period.end = { endDay, endHour, 0 };
    return period;
}

} // namespace

void tst_MountpointManager::periodsHoldEveryDayTheyCover_data()
{
    QTest::addColumn<HScheduler::HSchedulerPeriod>("period");
    QTest::addColumn<QDateTime>("now");
    // Invalid while a period is in force: the start of the next one otherwise.
    QTest::addColumn<QDateTime>("next");

    const auto weekend = weekly(5, 22, 2, 6); // Friday 22:00 to Tuesday 06:00
    // Once the weekend has ended on Tuesday the 9th, the next start is the Friday a week after the
    // 5th.
    const QDateTime following = june(12, 22);
    QTest::newRow("Friday before") << weekend << june(5, 21, 59) << june(5, 22);
    // The start belongs to the period but the end does not: at Friday 22:00 it is in force, at
    // Tuesday 05:59 still, and at Tuesday 06:00 the folder waits again.
    QTest::newRow("Friday at the start") << weekend << june(5, 22) << QDateTime();
    QTest::newRow("Friday evening") << weekend << june(5, 23, 30) << QDateTime();
    QTest::newRow("Saturday midnight") << weekend << june(6, 0) << QDateTime();
    QTest::newRow("Sunday morning") << weekend << june(7, 9) << QDateTime();
    QTest::newRow("Sunday 23:59") << weekend << june(7, 23, 59) << QDateTime();
    QTest::newRow("Monday midnight") << weekend << june(8, 0) << QDateTime();
    QTest::newRow("Tuesday 05:59") << weekend << june(9, 5, 59) << QDateTime();
    QTest::newRow("Tuesday 06:00") << weekend << june(9, 6) << following;
    QTest::newRow("Tuesday 07:00") << weekend << june(9, 7) << following;
    QTest::newRow("Wednesday") << weekend << june(10, 12) << following;

    // An end of day 1, hour 0 is the smallest time of the week, so a plain comparison of start and
    // end would never find Sunday inside. The period must hold up to Sunday 23:59 and be over one
    // minute later.
    const auto toWeeksEnd = weekly(5, 22, 1, 0); // ends at Monday 00:00
    QTest::newRow("to the week's end, Sunday 23:59") << toWeeksEnd << june(7, 23, 59) << QDateTime();
    QTest::newRow("to the week's end, Monday 00:00") << toWeeksEnd << june(8, 0) << following;
    const auto fromWeeksStart = weekly(1, 0, 1, 6);
    QTest::newRow("from the week's start, Monday 00:00") << fromWeeksStart << june(8, 0) << QDateTime();
    // The next start lies across the turn of the week, one minute away, and must not be taken as a
    // week off.
    QTest::newRow("from the week's start, Sunday 23:59") << fromWeeksStart << june(7, 23, 59) << june(8, 0);
    const auto overnight = weekly(2, 22, 3, 2);
    QTest::newRow("overnight, after midnight") << overnight << june(3, 1) << QDateTime();
    QTest::newRow("overnight, before") << overnight << june(2, 21) << june(2, 22);
    const auto workday = weekly(3, 9, 3, 17);
    QTest::newRow("one day, inside") << workday << june(3, 12) << QDateTime();
    QTest::newRow("one day, before") << workday << june(3, 8) << june(3, 9);
    // The start at 09:00 on this day has passed, so the next one is seven days later, on the 10th.
    QTest::newRow("one day, after") << workday << june(3, 18) << june(10, 9);
    // Equal start and end mean a period that is always in force, not an empty one; Saturday 04:00
    // lies inside although both ends are on Wednesday.
    QTest::newRow("the whole week") << weekly(3, 10, 3, 10) << june(6, 4) << QDateTime();
}

void tst_MountpointManager::periodsHoldEveryDayTheyCover()
{
    QFETCH(HScheduler::HSchedulerPeriod, period);
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, next);
    const Mountpoint docs = storeFolder(QStringLiteral("Docs"));
    {
        MountpointDatabase db(dbPath(), QStringLiteral("seed"));
        QCOMPARE(db.open().code(), Error::NoError);
        QMultiMap<int, HScheduler::HSchedulerPeriod> stored;
        // Stored under -1, not under the folder's id, and it still has to govern Docs.
        stored.insert(-1, period);
        QCOMPARE(db.saveSchedules(stored).code(), Error::NoError);
    }
    const qint64 at = now.toMSecsSinceEpoch();
    // The clock stands still at the row's time. Both lambdas copy the value because the worker
    // keeps the clock until cleanup, when this function's variables no longer exist; a reference
    // would dangle.
    startManager([at](MountpointWorker *worker) { worker->setClock([at] { return at; }); });
    const QString start = QStringLiteral("3 %1").arg(docs.id);
    const QString scan = QStringLiteral("7 %1").arg(docs.id);

    if (!next.isValid()) {
        // Started as the client starts inside the period, and "Scan now" is carried out.
        QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains(start), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains("15 -1"), 10000);
        // Asked for after the start has gone through, so that a missing scan command can be blamed
        // on the schedule and not on a start still under way.
        m_manager->scan(docs);
        QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains(scan), 10000);
        QVERIFY(m_manager->folders().first().status != Mountpoint::ScheduleWaiting);
        return;
    }
    // Polled together, since the status and the start of the next window are filled in by the
    // worker some time after startManager returns.
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->folders().first().status == Mountpoint::ScheduleWaiting
            && m_manager->folders().first().nextWindowStart == next,
        10000);
    // Outside the period the request must lead to nothing. The wait gives a wrongly sent start or
    // scan time to reach the fake before its absence is checked.
    m_manager->scan(docs);
    QTest::qWait(200);
    QVERIFY(!m_scan->commands.contains(start));
    QVERIFY(!m_scan->commands.contains(scan));
    QCOMPARE(int(m_manager->folders().first().status), int(Mountpoint::ScheduleWaiting));
}

void tst_MountpointManager::uploadReports()
{
    const Mountpoint docs = storeFolder(QStringLiteral("Docs"));
    startManager();
    QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains("15 -1"), 10000);
    QSignalSpy finished(m_manager.get(), &MountpointManager::backup_finished);

    // The completed part comes first and the total second: 1 file with 10 bytes out of 3 files
    // with 300 bytes.
    m_manager->uploadProgress(docs.id, Count(1, 10), Count(3, 300));
    Mountpoint now = m_manager->folders().first();
    QCOMPARE(int(now.status), int(Mountpoint::Uploading));
    QCOMPARE(now.counters().counts.value(Mountpoint::UploadTotal), Count(3, 300));
    QCOMPARE(now.counters().counts.value(Mountpoint::UploadCompleted), Count(1, 10));
    m_manager->uploadCompleted(docs.id, Count(3, 300));
    // While the folder is still Uploading, a completed upload is kept back and not yet reported as
    // a finished backup.
    QCOMPARE(finished.count(), 0);

    // Nothing left to upload puts the folder in AllGood, and from then on a completed upload
    // finishes the backup.
    m_manager->uploadProgress(docs.id, Count(), Count());
    QCOMPARE(int(m_manager->folders().first().status), int(Mountpoint::AllGood));
    m_manager->uploadCompleted(docs.id, Count(1, 5));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toString(), QStringLiteral("all"));
    // The sum of both completed uploads: 3 + 1 files and 300 + 5 bytes.
    QCOMPARE(finished.first().at(1).value<Count>(), Count(4, 305));

    // Reports for folders the manager does not hold change nothing.
    m_manager->uploadProgress(999, Count(), Count(5, 5));
    m_manager->uploadCompleted(999, Count(5, 5));
    QCOMPARE(finished.count(), 1);
}

void tst_MountpointManager::confirmedFilesAreCountedApart()
{
    const Mountpoint docs = storeFolder(QStringLiteral("Docs"));
    startManager();
    QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains("15 -1"), 10000);
    QSignalSpy updated(m_manager.get(), &MountpointManager::updated);
    // The two reports differ in their reason and their numbers. If the second were stored like the
    // first, it would replace 409 files by 112 and the check of the plain counts would fail.
    m_scan->report(docs.id, 409, 4090, ScanManagerMessage::NoReason);
    m_scan->report(docs.id, 112, 1120, ScanManagerMessage::Confirmed);
    // Fetches the folders anew on each call, because the waiting macro evaluates its expression
    // again and again and needs the present counts.
    const auto counts = [this] { return m_manager->folders().first().counters().counts; };
    QTRY_COMPARE_WITH_TIMEOUT(counts().value(Mountpoint::Confirmed), Count(112, 1120), 10000);
    QCOMPARE(counts().value(5), Count(409, 4090));
    // And the models hear of both.
    QTRY_VERIFY_WITH_TIMEOUT(!updated.isEmpty()
            && updated.last().first().value<Mountpoint>().counters().counts.value(Mountpoint::Confirmed)
                == Count(112, 1120),
        10000);
}

// Files the scans found but cannot back up keep a finished backup from being
// reported as completed, until the scans find none any more.
void tst_MountpointManager::filesNotBackedUpAreTold()
{
    const Mountpoint docs = storeFolder(QStringLiteral("Docs"));
    startManager();
    QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains("15 -1"), 10000);
    // The manager gets no pointer to this object; the test relies on the tray message reaching a
    // hub created beside it.
    Harvo::ApplicationState hub;
    QList<Harvo::TrayMessage> told;
    connect(&hub, &Harvo::ApplicationState::NewTrayMessage, this,
        [&told](const Harvo::TrayMessage &message) { told << message; });
    QSignalSpy finished(m_manager.get(), &MountpointManager::backup_finished);

    m_scan->report(docs.id, 2, 0, ScanManagerMessage::NotBackedUp);
    // Without the files reported above, this call would end in backup_finished; with them, the
    // user gets a notice and the signal stays away.
    m_manager->uploadCompleted(docs.id, Count(3, 300));
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 10000);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(told.first().title, QStringLiteral("Some files were not backed up"));
    QVERIFY2(told.first().message.contains(QStringLiteral("2 file(s) could not be backed up")),
        qPrintable(told.first().message));
    QCOMPARE(told.first().kind, Harvo::TrayMessage::Notice);
    // The counts of the folder are not touched by it.
    QCOMPARE(m_manager->folders().first().counters().counts.value(5), Count());

    // Renamed: the next finished backup is a completed one.
    m_scan->report(docs.id, 0, 0, ScanManagerMessage::NotBackedUp);
    // The bus gives no sign of its delivery: report uploads until one is
    // finished as completed.
    QTRY_VERIFY_WITH_TIMEOUT((m_manager->uploadCompleted(docs.id, Count(1, 5)), !finished.isEmpty()), 10000);
    // The 3 files and 300 bytes that went out with the notice are not carried over into the next
    // completed backup.
    QCOMPARE(finished.first().at(1).value<Count>(), Count(1, 5));
}

void tst_MountpointManager::deadMountHoldsUpNothing()
{
    // A stored folder on a network share whose server does not answer: every
    // stat of it hangs, in the probe and anywhere else.
    deadmount::Installed dead;
    {
        MountpointDatabase db(dbPath(), QStringLiteral("seed"));
        QCOMPARE(db.open().code(), Error::NoError);
        // Written by hand, since storeFolder would create a directory in the home and use that
        // path. It is stored before Docs, which makes it the manager's first folder.
        Mountpoint share(QStringLiteral("Share"), deadmount::root(), Mountpoint::BackupFolder);
        share.status = Mountpoint::Ready;
        share.device = QStringLiteral("PC1");
        QCOMPARE(db.add(share).code(), Error::NoError);
    }
    const Mountpoint docs = storeFolder(QStringLiteral("Docs"));
    // A hanging check lasts 60 seconds while the limits below are 5, so a call that waits for the
    // share itself cannot pass.
    QElapsedTimer clock;
    clock.start();
    startManager([](MountpointWorker *worker) {
        // The probe gives up long before the hanging check returns, and the start can go on
        // without an answer.
        worker->setProbeTimeout(300);
        worker->setPresenceCheck([](const QString &path) {
            // Dead paths hang and the others are really looked up, so Docs must be found present
            // beside the share that is not.
            return deadmount::isDead(path) ? deadmount::hang(60000) : pathExists(path);
        });
    });
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_manager->folders().size(), 2);
    // The start goes on once the probe has given up on the share.
    QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains("5 -1"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_scan->commands.contains("15 -1"), 10000);
    for (const Mountpoint &mp : m_manager->folders())
        QCOMPARE(mp.present, mp.id == docs.id);

    // Adding goes on beside it; a path on the dead server is refused in time.
    const Mountpoint papers = addFolder(QStringLiteral("Papers"));
    QVERIFY(papers.id > 0);
    QSignalSpy added(m_manager.get(), &MountpointManager::added);
    clock.restart();
    m_manager->add(QStringLiteral("/net/dead/other"), QString());
    QVERIFY(clock.elapsed() < 5000);
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, 10000);
    QCOMPARE(added.first().at(1).value<Error>().code(), Error::DoesNotExist);
    // A periodic rescan of the share looks at what the probe found.
    clock.restart();
    // Called by name through the meta-object system, which returns false if there is no such slot.
    // The manager lives in this thread, so the slot runs within the call and the clock measures
    // it. The first folder is the share.
    QVERIFY(QMetaObject::invokeMethod(
        m_manager.get(), "scanRequested", Q_ARG(int, m_manager->folders().first().id)));
    QVERIFY(clock.elapsed() < 5000);

    // And the stop ends at once.
    QSignalSpy stopped(m_manager.get(), &MountpointManager::stoppedManagers);
    clock.restart();
    m_manager->stopManagers(false);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
    // Stops the worker inside the timed part; cleanup calls stop once more, so a repeated stop has
    // to be harmless.
    m_manager->stop(1);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // Only the probe looked at the share; the backup thread never did.
    QCOMPARE(deadmount::looks().load(), 0);
}

void tst_MountpointManager::damagedDatabaseTakesNoWrites()
{
    QVERIFY(makeDamagedMountpointDb(dbPath()));
    // Makes a new QFileInfo each time, as an existing one may keep an old size. A file that does
    // not exist counts as 0, so the check also works without a "-wal" file.
    const auto size = [this](const QString &suffix) { return QFileInfo(dbPath() + suffix).size(); };
    const qint64 file = size(QString());
    startManager();
    QSignalSpy inited(m_manager.get(), &MountpointManager::inited);
    // The start read the damaged list and reported it (again, with a spy).
    m_manager->stop(1);
    m_manager->start();
    QTRY_COMPARE_WITH_TIMEOUT(inited.count(), 1, 10000);
    QVERIFY(inited.first().first().value<Error>().code() != Error::NoError);
    QVERIFY(m_manager->folders().isEmpty());
    // SQLite can put new writes into the write-ahead log and leave the main file as it is, so both
    // sizes are needed to prove that nothing was written. This one is taken after the start,
    // because opening may itself create or change the log.
    const qint64 wal = size(QStringLiteral("-wal"));

    // A later add is refused: nothing goes into the damaged file.
    const QString papers = m_home->path() + QStringLiteral("/Papers");
    QDir().mkpath(papers);
    QSignalSpy added(m_manager.get(), &MountpointManager::added);
    m_manager->add(papers, QString());
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, 10000);
    QVERIFY(added.first().at(1).value<Error>().code() != Error::NoError);
    // Excludes and schedules are saved by paths of their own, so they are tried as well as the
    // add.
    m_manager->addExcludes(-1, { papers + QStringLiteral("/x") }, false);
    m_manager->setSchedules({});
    QTest::qWait(100);
    QVERIFY(m_manager->folders().isEmpty());
    QCOMPARE(size(QString()), file);
    QCOMPARE(size(QStringLiteral("-wal")), wal);
}

// A row write the database refuses is logged with its reason, and the
// folder's creation goes on: its row still reads Added, so a later start
// asks for it again.
void tst_MountpointManager::refusedRowWriteIsLogged()
{
    {
        // Opening creates the tables, and the trigger needs the mountpoints table to exist.
        MountpointDatabase schema(dbPath(), QStringLiteral("seed"));
        QCOMPARE(schema.open().code(), Error::NoError);
        (void)schema.close(); // always no error
        // A connection of its own, kept in this block with its query. Both objects have to be gone
        // before removeDatabase below, since Qt warns about a connection still in use and its
        // queries stop working.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("trigger"));
        db.setDatabaseName(dbPath());
        QVERIFY(db.open());
        QSqlQuery query(db);
        // Fires only for an update that sets the status to AddingRemotely, so the insert and
        // updates to other statuses go through. ABORT undoes the statement and hands its text to
        // the caller as the error, which is how the log can be searched for it.
        QVERIFY(query.exec(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE UPDATE ON mountpoints WHEN NEW.hcc_status = 'AddingRemotely' "
            "BEGIN SELECT RAISE(ABORT, 'no creating rows'); END")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("trigger"));
    const QString logPath = m_home->path() + QStringLiteral("/log/mm.log");
    // Set up before the manager starts, so that the refused write is already logged to this file.
    QVERIFY(setup_logging(1, 10485760, logPath, 64, hlog::RollingFileAppender));
    startManager();
    const Mountpoint papers = addFolder(QStringLiteral("Papers"));
    QVERIFY(papers.id > 0);
    // Reaching "live" on the service shows that the failed row write did not hold up the creation,
    // and that the write lies behind us when the log is read.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_fx.model->mountpointState(kUser, "PC1", "Papers"), QStringLiteral("live"), 10000);
    setup_logging(1, 10485760, logPath, 255, 0);
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(log.readAll());
    // Looks for the manager's own message and for the trigger's text, since a line without the
    // database's reason would not be enough. If either is missing, the end of the log is printed.
    QVERIFY2(lines.contains(
                 QStringLiteral("Unable to update mountpoint Papers after its creation was asked for : "))
            && lines.contains(QStringLiteral("no creating rows")),
        qPrintable(lines.right(4000)));
}

// Spies and waits need an event loop but no display, so an application object without a user
// interface is enough.
QTEST_GUILESS_MAIN(tst_MountpointManager)
#include "tst_mountpointmanager.moc"
