/*
 * Runs a real BackupManager in a thread of its own against the fixture's service. Each test gets a
 * new coordinator and a new FakeFolderModel, while the backup thread and the fixture serve the
 * whole run. Calls go from the test's thread to the coordinator, mostly through a backupwrapper,
 * and answers come back through the test's event loop, so the checks wait with QTRY macros that
 * keep the loop turning. The hooks given in BackupModels tie the model to the folder manager once
 * the engine has made one.
 */
#include "../../api/hfstestfixture.h"
#include "coordinator/backupengineparts.h"
#include "coordinator/backupmanager.h"
#include "folders/backupwrapper.h"
#include "folders/mountpoint.h"
#include "folders/mountpointmanager.h"
#include "hcsettings.h"
#include "hftpworker.h"

#include <QtTest>

namespace {

const QString kUser = QStringLiteral("alice");

// The backup-folder model of the interface, as far as the engine talks to it.
class FakeFolderModel : public QObject
{
    Q_OBJECT

public:
    QList<QPair<Mountpoint, Error>> addedFolders;
    QList<Mountpoint> listed;
    QHash<QString, int> statuses;

    // What the interface's model hooks up of these, by the manager's types.
    void follow(MountpointManager *folders)
    {
        // The model lives in the test's thread, so signals the manager emits from another thread
        // are queued and the slots run where the tests read the lists. That is why these lists
        // need no lock, unlike m_hooked.
        connect(this, &FakeFolderModel::add, folders, &MountpointManager::add);
        connect(folders, &MountpointManager::added, this, &FakeFolderModel::added);
        connect(folders, &MountpointManager::list, this, &FakeFolderModel::list);
        connect(folders, &MountpointManager::updated, this, &FakeFolderModel::updated);
    }

signals:
    void add(QString path, QString name);

public slots:
    void added(Mountpoint mp, Error err) { addedFolders.append({ mp, err }); }
    void list(QList<Mountpoint> folders) { listed = folders; }
    void updated(Mountpoint mp) { statuses.insert(mp.name, mp.status); }
    // Created on the service and handed to the scans.
    bool started(const QString &name) const
    {
        const int status = statuses.value(name);
        return status != Mountpoint::InvalidStatus && status != Mountpoint::Added
            && status != Mountpoint::AddingRemotely && status != Mountpoint::Ready;
    }
};

} // namespace

class tst_BackupManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void stopBeforeStartIsAnswered();
    void modelsAreHookedOnceToTheManagersThere();
    void foldersAddedThroughTheEngineReachTheService();

private:
    hfstest::Fixture m_fx;
    QThread m_backupThread;
    std::unique_ptr<QTemporaryDir> m_folders;
    // One per test: an engine of an earlier test stays hooked to its own.
    std::unique_ptr<FakeFolderModel> m_model;
    // The hooks that ran, in the backup thread.
    QStringList m_hooked;
    // Guards m_hooked, which the backup thread fills and the test's thread clears and compares.
    QMutex m_hookedLock;
    BackupManager *m_coordinator = nullptr;
};

void tst_BackupManager::initTestCase()
{
    QVERIFY(m_fx.start());
    Hftp::NetworkRequest::setSecondLength(1000);
    Hftp::start_worker();
    // The checks ask the service's model for folders of kUser on "PC1", so both settings have to
    // agree with them.
    HCSettings::instance()->setUname(kUser);
    HCSettings::instance()->setDevName(QStringLiteral("PC1"));
    // Folders of an earlier run of this program would take the names.
    QDir(app_dir_path() + QStringLiteral("/db")).removeRecursively();
    m_backupThread.setObjectName(QStringLiteral("backup"));
    m_backupThread.start();
}

void tst_BackupManager::cleanupTestCase()
{
    // The thread has to be over before this object goes, because destroying a QThread that still
    // runs ends the program.
    m_backupThread.quit();
    QVERIFY(m_backupThread.wait(10000));
}

void tst_BackupManager::init()
{
    m_fx.reset();
    m_folders = std::make_unique<QTemporaryDir>();
    {
        QMutexLocker locked(&m_hookedLock);
        m_hooked.clear();
    }
    const auto hooked = [this](const char *name) {
        QMutexLocker locked(&m_hookedLock);
        m_hooked << QLatin1String(name);
    };
    BackupModels models;
    m_model = std::make_unique<FakeFolderModel>();
    // The raw pointer is captured by value, so the hook keeps to this test's model even though
    // m_model changes later. It has to run before cleanup() deletes that model.
    models.folders = [model = m_model.get(), hooked](MountpointManager *folders) {
        hooked("folders");
        model->follow(folders);
    };
    models.uploadErrors = [hooked](PublishSubscribe *) { hooked("uploadErrors"); };
    models.downloads = [hooked](PublishSubscribe *) { hooked("downloads"); };
    models.restoreJobs = [hooked](PublishSubscribe *) { hooked("restoreJobs"); };
    // Made without a parent, since Qt does not move an object that has one to another thread, and
    // moved from the test's thread, where it was created.
    m_coordinator = new BackupManager(models, std::make_shared<BackupEngineParts>());
    m_coordinator->moveToThread(&m_backupThread);
    // Posted rather than called, so prepare() runs in the backup thread. Events for one receiver
    // keep their order, so it comes before a start or stop the test posts afterwards.
    QMetaObject::invokeMethod(
        m_coordinator, [c = m_coordinator] { c->prepare(); }, Qt::QueuedConnection);
}

void tst_BackupManager::cleanup()
{
    // The managers live on; only their threads are ended by the stop.
    m_coordinator = nullptr;
    // Destroying the model also drops its connections, so a manager that lives on no longer
    // reaches it.
    m_model.reset();
}

void tst_BackupManager::stopBeforeStartIsAnswered()
{
    // Received on the test's thread: the coordinator emits on the backup thread.
    QList<Error> answers;
    connect(m_coordinator, &BackupManager::stopped, this, [&answers](Error err) { answers << err; });
    // Goes past backupwrapper, which answers an idle stop itself, so that the coordinator's own
    // answer is what gets tested.
    QMetaObject::invokeMethod(
        m_coordinator, [c = m_coordinator] { c->stop(); }, Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 10000);
    QCOMPARE(answers.first().code(), Error::InvalidState);
    QVERIFY(!m_coordinator->mountpointManager());
    // The lambda writes to a local list through a reference, so the connection must not outlast
    // this method.
    disconnect(m_coordinator, nullptr, this, nullptr);
}

void tst_BackupManager::modelsAreHookedOnceToTheManagersThere()
{
    // These parts make none of the upload-error, download and restore-job managers.
    backupwrapper wrapper(m_coordinator);
    QList<Error> answers;
    for (int run = 1; run <= 2; ++run) {
        wrapper.start([&answers](Error err) { answers << err; });
        // Each run adds one answer for the start and one for the stop: run 1 waits for 1 and then
        // 2 answers, run 2 for 3 and then 4.
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2 * run - 1, 10000);
        QCOMPARE(answers.last().code(), Error::NoError);
        wrapper.stop([&answers](Error err) { answers << err; });
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2 * run, 30000);
        QCOMPARE(answers.last().code(), Error::NoError);
    }
    QMutexLocker locked(&m_hookedLock);
    // Two starts ran, yet the list holds one entry: the second start did not hook the folders
    // again, and the three other hooks were not called.
    QCOMPARE(m_hooked, QStringList { QStringLiteral("folders") });
}

void tst_BackupManager::foldersAddedThroughTheEngineReachTheService()
{
    backupwrapper wrapper(m_coordinator);
    QList<Error> answers;
    wrapper.start([&answers](Error err) { answers << err; });
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 10000);
    QCOMPARE(answers.first().code(), Error::NoError);

    for (const char *name : { "Papers", "Pictures" }) {
        const QString path = m_folders->path() + QLatin1Char('/') + QLatin1String(name);
        QVERIFY(QDir().mkpath(path));
        // No name is given, and the service is expected to know the folder by the last part of its
        // path, "Papers" or "Pictures".
        emit m_model->add(path, QString());
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_model->addedFolders.size(), 2, 15000);
    for (const auto &entry : qAsConst(m_model->addedFolders))
        QCOMPARE(entry.second.code(), Error::NoError);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_fx.model->mountpointState(kUser, "PC1", "Papers"), QStringLiteral("live"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_fx.model->mountpointState(kUser, "PC1", "Pictures"), QStringLiteral("live"), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(m_model->started("Papers") && m_model->started("Pictures"), 15000);

    // Every stop caller hears back, also the one whose stop found the engine idle.
    wrapper.stop([&answers](Error err) { answers << err; });
    // Made before the event loop turns again, so the first stop is still unanswered. With the
    // start's answer, the two stops bring the list to 3.
    wrapper.stop([&answers](Error err) { answers << err; });
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, 30000);
    QCOMPARE(answers.at(1).code(), Error::NoError);
    QCOMPARE(answers.at(2).code(), Error::NoError);
    wrapper.stop([&answers](Error err) { answers << err; });
    // Checked without a wait: an idle wrapper answers inside the call, which makes this the fourth
    // answer, and the start below brings the fifth.
    QCOMPARE(answers.last().code(), Error::InvalidState);

    // A second start reuses the engine and finds both folders in mm.db.
    wrapper.start([&answers](Error err) { answers << err; });
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 5, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_model->listed.size(), 2, 10000);
    wrapper.stop([&answers](Error err) { answers << err; });
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 6, 30000);
    QCOMPARE(answers.last().code(), Error::NoError);
}

QTEST_GUILESS_MAIN(tst_BackupManager)
#include "tst_backupmanager.moc"
