// The shell manager of this build on the bus of a running backup engine:
// path states of a backed-up, an excluded, an outside and a sync path, an
// exclude asked from the file manager's menu and a sync folder file shared from it.
#include "../api/hfstestfixture.h"
#include "../backup/scan/scanfakes.h"
#include "coordinator/backupmanager.h"
#include "folders/backupwrapper.h"
#include "folders/mountpoint.h"
#include "folders/mountpointmanager.h"
#include "hcsettings.h"
#include "hftpworker.h"
#include "shellcommandcontent.h"
#include "shellengineparts.h"
#include "shellmanager.h"
#include "temptree.h"

#include <QtTest>

#include <atomic>

using shellext::net::PathState;

namespace {

const QString kUser = QStringLiteral("alice");

// Plays the part of the application's folder model: it asks the MountpointManager to add a folder
// and keeps the last status told for each folder name.
class FakeFolderModel : public QObject
{
    Q_OBJECT

public:
    QHash<QString, int> statuses;

    void follow(MountpointManager *folders)
    {
        connect(this, &FakeFolderModel::add, folders, &MountpointManager::add);
        connect(folders, &MountpointManager::added, this, &FakeFolderModel::added);
        connect(folders, &MountpointManager::updated, this, &FakeFolderModel::updated);
    }

signals:
    void add(QString path, QString name);

public slots:
    void added(Mountpoint, Error) { }
    void updated(Mountpoint mp) { statuses.insert(mp.name, mp.status); }
};

// The engine's parts of this build, with uploads the test completes itself.
class Parts : public ShellEngineParts
{
public:
    // The caller owns the uploader; the test keeps a plain pointer to it, valid as long as the
    // engine keeps the uploader alive.
    ScanManagerWorker::UploaderFactory scanUploaders() override
    {
        return [this] {
            auto made = std::make_unique<RecordingUploader>();
            uploader = made.get();
            return made;
        };
    }
    void attachUploadObserver(FolderUploadReports *) override { }

    // Atomic because the factory may run on an engine thread while the test polls from its own.
    std::atomic<RecordingUploader *> uploader { nullptr };
};

} // namespace

class tst_ShellManagerOnEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void answersOnTheRunningEngine();

private:
    PathState ask(ShellManager *shell, const QString &path, int waitMs = 10000);
    // Asks again until the answer is the one expected or the time is up.
    PathState waitFor(ShellManager *shell, const QString &path, PathState expected, int timeoutMs);

    hfstest::Fixture m_fx;
    QThread m_backupThread;
};

void tst_ShellManagerOnEngine::initTestCase()
{
    QVERIFY(m_fx.start());
    m_fx.reset();
    Hftp::NetworkRequest::setSecondLength(1000);
    Hftp::start_worker();
    HCSettings::instance()->setUname(kUser);
    HCSettings::instance()->setDevName(QStringLiteral("PC1"));
    m_backupThread.setObjectName(QStringLiteral("backup"));
    m_backupThread.start();
}

void tst_ShellManagerOnEngine::cleanupTestCase()
{
    m_backupThread.quit();
    QVERIFY(m_backupThread.wait(10000));
}

// Turns the asynchronous query into a plain call: it listens for pathState, queues the query and
// runs the event loop until an answer for this path comes. Without one within waitMs it warns and
// returns PathState(-1).
PathState tst_ShellManagerOnEngine::ask(ShellManager *shell, const QString &path, int waitMs)
{
    // The manager answers on the backup thread; the answer is read here.
    QList<PathState> answers;
    // With this as context the lambda runs on the test's thread, so the list needs no lock.
    const auto connection
        = connect(shell, &ShellManager::pathState, this, [&answers, path](QString asked, PathState state) {
              if (asked == path)
                  answers.append(state);
          });
    QMetaObject::invokeMethod(
        shell, [shell, path] { shell->query(path); }, Qt::QueuedConnection);
    if (!QTest::qWaitFor([&answers] { return !answers.isEmpty(); }, waitMs))
        qWarning("No answer for %s", qPrintable(path));
    // The lambda refers to the local list, so a late answer must not reach it after the return.
    disconnect(connection);
    return answers.isEmpty() ? PathState(-1) : answers.first();
}

PathState tst_ShellManagerOnEngine::waitFor(
    ShellManager *shell, const QString &path, PathState expected, int timeoutMs)
{
    // One deadline covers all the asks: with 20000 ms and a first answer after 3000 ms, the next
    // ask gets about 16950 ms, the pause of 50 ms being taken off too.
    QDeadlineTimer deadline(timeoutMs);
    PathState state = ask(shell, path, int(deadline.remainingTime()));
    while (state != expected && !deadline.hasExpired()) {
        QTest::qWait(50);
        state = ask(shell, path, int(qMax<qint64>(deadline.remainingTime(), 0)));
    }
    return state;
}

void tst_ShellManagerOnEngine::answersOnTheRunningEngine()
{
    TempTree tree;
    const QString backedUp = tree.write(QStringLiteral("Papers/a.txt"), "a");
    const QString skipped = tree.write(QStringLiteral("Papers/skip/s.txt"), "s");
    const QString outside = tree.write(QStringLiteral("Elsewhere/o.txt"), "o");
    const QString synced = tree.write(QStringLiteral("Sync/f.txt"), "f");

    FakeFolderModel model;
    BackupModels models;
    models.folders = [&model](MountpointManager *folders) { model.follow(folders); };
    const auto parts = std::make_shared<Parts>();
    // Made without a parent, as moveToThread() requires.
    auto *coordinator = new BackupManager(models, parts);
    coordinator->moveToThread(&m_backupThread);
    // Posted before the wrapper exists, so it runs ahead of calls the wrapper queues to the
    // coordinator.
    QMetaObject::invokeMethod(coordinator, &BackupManager::prepare, Qt::QueuedConnection);
    backupwrapper wrapper(coordinator);
    QList<Error> answers;
    wrapper.start([&answers](Error err) { answers << err; });
    // A failed check still stops the engine's threads.
    const auto stop = qScopeGuard([&wrapper] {
        // After the stop at the end of the test there is nothing left to do; the rest is for a
        // check that returned early.
        if (!wrapper.isRunning())
            return;
        bool stopped = false;
        wrapper.stop([&stopped](Error) { stopped = true; });
        if (!QTest::qWaitFor([&stopped] { return stopped; }, 30000))
            qWarning("The engine did not stop");
    });
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 10000);
    QCOMPARE(answers.first().code(), Error::NoError);
    ShellManager *shell = parts->shellManager();
    QVERIFY(shell);

    emit model.add(tree.path(QStringLiteral("Papers")), QString());
    // The pointer is null until the factory has run, which counts as 0. The 2 are a.txt and
    // skip/s.txt, both below Papers.
    QTRY_COMPARE_WITH_TIMEOUT(parts->uploader.load() ? parts->uploader.load()->pending() : 0, 2, 20000);
    auto requests = parts->uploader.load()->takeRequests();
    for (auto it = requests.cbegin(); it != requests.cend(); ++it) {
        // The upload of s.txt is left open, which is why its state is still Working before the
        // exclude.
        if (it->path != backedUp)
            continue;
        // The result names the upload by its key in the map and describes the file as it is on
        // disk: size 1 for the text a, and its modification time in whole seconds.
        ScanUploadResult result;
        result.upload = it.key();
        result.size = 1;
        result.modified = uint(QFileInfo(backedUp).lastModified().toSecsSinceEpoch());
        result.created = result.modified;
        emit parts->uploader.load()->finished(result);
    }
    QCOMPARE(waitFor(shell, backedUp, PathState::Updated, 20000), PathState::Updated);

    // Excluded from the file manager's menu: the backup folders take the
    // pattern and tell the shell manager.
    QCOMPARE(ask(shell, skipped), PathState::Working);
    // Excludes the folder skip, not the file, and s.txt below it must then read as excluded. The
    // path is copied into the lambda, which runs later on the shell manager's thread.
    QMetaObject::invokeMethod(
        shell,
        [shell, path = tree.path(QStringLiteral("Papers/skip"))] {
            shell->command(ShellCommandContent::Exclude, path);
        },
        Qt::QueuedConnection);
    QCOMPARE(waitFor(shell, skipped, PathState::Excluded, 10000), PathState::Excluded);
    // The new pattern must leave the other file of the same backup folder as it was.
    QCOMPARE(waitFor(shell, backedUp, PathState::Updated, 10000), PathState::Updated);

    QCOMPARE(ask(shell, outside), PathState::None);

    // The sync folder's paths go to the application and back.
    connect(&wrapper, &backupwrapper::sync_path_query, this,
        [&wrapper](QString path) { wrapper.sync_path_query_response(path, PathState::Working); });
    // After this the wrapper passes the path on, and the Working that comes back is the answer
    // given by the lambda above.
    wrapper.set_sync_root(tree.path(QStringLiteral("Sync")));
    QCOMPARE(waitFor(shell, synced, PathState::Working, 10000), PathState::Working);
    // Sharing one of its files from the menu goes to the application too.
    QSignalSpy shares(&wrapper, &backupwrapper::share_file_path);
    QMetaObject::invokeMethod(
        shell, [shell, synced] { shell->command(ShellCommandContent::Share, synced); }, Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(shares.size(), 1, 10000);
    QCOMPARE(shares.first().first().toString(), synced);

    // Its answer joins the one to start() in the same list, hence the 2 below.
    wrapper.stop([&answers](Error err) { answers << err; });
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 30000);
    QCOMPARE(answers.last().code(), Error::NoError);
    // A stopped engine still answers, and backs nothing up.
    QCOMPARE(ask(shell, backedUp), PathState::None);
}

QTEST_GUILESS_MAIN(tst_ShellManagerOnEngine)
#include "tst_shellmanageronengine.moc"
