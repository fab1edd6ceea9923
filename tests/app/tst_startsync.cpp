// The application sets sync up at start and starts it beside backup: the
// sync folder an unattended set-up prepared is started against the fake
// service's API and push endpoint, a database left at another place is
// brought back to the default one, and at exit the sync thread has ended.
#include "config/syncdata.h"
#include "fakepushserver.h"
#include "front/sync.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "setup/setupsteps.h"
#include "setup/syncsetupsteps.h"
#include "shelltestsupport.h"

#include <QtTest>

class tst_StartSync : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void theSetUpSyncFolderStarts();
    void accountNoticesAskForTheAccount();
    void cleanupTestCase();

private:
    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::unique_ptr<FakePushServer> m_push;
    std::unique_ptr<HarvoClient> m_client;
    QString m_folder;
};

void tst_StartSync::initTestCase()
{
    QVERIFY(shelltest::serveSetUpComputer(m_service, m_model));
    m_push = std::make_unique<FakePushServer>(&m_service);
    m_push->setModel(m_model);
    qputenv("HARVO_PUSH_HOST", QByteArray("127.0.0.1:") + QByteArray::number(m_service.webSocketPort()));

    // As the unattended set-up leaves it, with the database at a custom place.
    HCSettings *settings = HCSettings::instance();
    m_folder = QDir::homePath() + QStringLiteral("/Harvo Sync");
    const QString custom = app_dir_path() + QStringLiteral("/db/custom.db");
    settings->setSyncDbPath(custom);
    HSync::SyncSetupSteps::install();
    hauth::syncsetupdata data { QStringLiteral("/alice/Harvo/Sync"), m_folder, QStringLiteral("alice"),
        app_dir_path() + QStringLiteral("/db"), custom };
    QCOMPARE(hauth::setupsteps::current()->setup_sync(data).code(), Error::NoError);
    QVERIFY(data.save(hauth::syncstate_file_path(m_folder)));
    settings->setSyncSetup(true);
    settings->setSyncEnabled(true);
    settings->setSyncFolderLocation(m_folder);
    QVERIFY(QFileInfo(custom).isFile());
}

void tst_StartSync::theSetUpSyncFolderStarts()
{
    m_client = std::make_unique<HarvoClient>();
    m_client->start();
    HSync::Sync *sync = m_client->syncFrontEnd();
    QVERIFY(sync);
    QVERIFY(sync->threadRunning());
    QTRY_VERIFY_WITH_TIMEOUT(sync->isStarted(), 30000);
    QCOMPARE(sync->currentConfiguration()->local, m_folder);
    // The session subscribed to the account's push notifications.
    QTRY_VERIFY_WITH_TIMEOUT(m_push->subscriptionCount() > 0, 20000);

    HCSettings *settings = HCSettings::instance();
    const QString standard = settings->defaultSyncDbPath();
    QCOMPARE(settings->syncDbPath(), standard);
    QVERIFY(QFileInfo(standard).isFile());
    QVERIFY(!QFileInfo::exists(standard + QStringLiteral(".save")));
    QVERIFY(!QFileInfo::exists(app_dir_path() + QStringLiteral("/db/custom.db")));
    const auto state = HSync::syncdata::load(hauth::syncstate_file_path(m_folder));
    QVERIFY(state);
    QCOMPARE((*state)->databasepath, standard);
}

// An account notice on the push channel has the account poller read the
// account at once.
void tst_StartSync::accountNoticesAskForTheAccount()
{
    QVERIFY(m_client);
    const QString account = QStringLiteral("/hfs/alice");
    const auto accountReads = [this, account] {
        int n = 0;
        for (const FakeRequest &request : m_service.requests())
            n += request.method == "GET" && request.path == account;
        return n;
    };
    const auto meta = [](const char *subtype) {
        return QJsonObject { { QStringLiteral("T"), QStringLiteral("META") },
            { QStringLiteral("ST"), QString::fromLatin1(subtype) },
            { QStringLiteral("A"), QStringLiteral("alice") }, { QStringLiteral("D"), QJsonObject() } };
    };
    // The start reads the account once; the poller's first read is a minute
    // away. Each notice then brings a read of its own.
    QTRY_VERIFY_WITH_TIMEOUT(m_client->startedOk() && accountReads() >= 1, 30000);
    for (const char *subtype : { "ACCOUNT_READ_LOCKED", "ACCOUNT_UNLOCKED" }) {
        const int before = accountReads();
        m_push->push(QStringLiteral("alice"), meta(subtype));
        QTRY_VERIFY_WITH_TIMEOUT(accountReads() > before, 20000);
    }
}

void tst_StartSync::cleanupTestCase()
{
    if (!m_client)
        return;
    QEventLoop loop;
    QTimer::singleShot(20000, &loop, [&loop] { loop.exit(99); });
    connect(qApp, &QCoreApplication::aboutToQuit, &loop, [&loop] { loop.exit(0); });
    QTimer::singleShot(0, m_client.get(), [this] { m_client->stop(); });
    loop.exec();
    QVERIFY(!m_client->syncFrontEnd()->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->syncFrontEnd()->threadRunning(), 20000);
}

QTEST_MAIN(tst_StartSync)
#include "tst_startsync.moc"
