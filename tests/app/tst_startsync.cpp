// The application sets sync up at start and starts it beside backup: the
// sync folder an unattended set-up prepared is started against the fake
// service's API and push endpoint, a database left at another place is
// brought back to the default one, a download the service cannot serve
// becomes a row of the sync-problem window, and at exit the sync thread has
// ended.
#include "blocktexts.h"
#include "config/syncdata.h"
#include "fakepushserver.h"
#include "front/sync.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "main/windowmanager.h"
#include "setup/setupsteps.h"
#include "setup/syncsetupsteps.h"
#include "shelltestsupport.h"
#include "transformmodeliteminterface.h"
#include "tray/hcsystemtray.h"
#include "tray/transformwidget.h"

#include <QTableView>
#include <QtTest>

class tst_StartSync : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void theSetUpSyncFolderStarts();
    void accountNoticesAskForTheAccount();
    void aFailedDownloadIsASyncProblem_data();
    void aFailedDownloadIsASyncProblem();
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

void tst_StartSync::aFailedDownloadIsASyncProblem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("status"); // of the download; 0: the service holds no bytes (404)
    QTest::addColumn<int>("blockType");
    QTest::newRow("gone from the service") << QStringLiteral("gone.txt") << 0 << 5;
    QTest::newRow("service error") << QStringLiteral("broken.txt") << 500 << 6;
}

// A file another device stored cannot be downloaded: the user finds it in
// the sync-problem window, with the words for that kind of failure.
void tst_StartSync::aFailedDownloadIsASyncProblem()
{
    QFETCH(QString, name);
    QFETCH(int, status);
    QFETCH(int, blockType);
    QVERIFY(m_client);
    HSync::Sync *sync = m_client->syncFrontEnd();
    QTRY_VERIFY_WITH_TIMEOUT(sync->isStarted(), 30000);
    const QString remote = QStringLiteral("/alice/Harvo/Sync/") + name;
    if (status != 0) {
        // Only the download fails; the listing and the details are the model's.
        const auto hfs = std::make_shared<FakeHfsHandler>(m_model);
        m_service.route("GET", QStringLiteral("/hfs") + remote, [hfs, status](const FakeRequest &request) {
            FakeReply reply = FakeReply::withStatus(404);
            if (request.queryItem(QStringLiteral("mode")) == QLatin1String("bin"))
                return FakeReply::withStatus(status);
            hfs->handle(request, &reply);
            return reply;
        });
    }
    const QByteArray bytes = name.toUtf8();
    m_model->addFile(QStringLiteral("alice"), QStringLiteral("Harvo"), QStringLiteral("Sync"),
        QLatin1Char('/') + name,
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()), bytes.size());

    WindowManager *windows = m_client->windowManager();
    QVERIFY(windows);
    windows->showSyncProblems();
    TransformWidget *window = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<TransformWidget *>(widget))
            window = found;
    }
    QVERIFY(window);
    QAbstractItemModel *rows = window->table()->model();
    const auto rowOf = [rows, remote] {
        for (int row = 0; row < rows->rowCount(); ++row) {
            const QModelIndex index = rows->index(row, 0);
            const auto *item = static_cast<const transformmodeliteminterface *>(index.internalPointer());
            if (item
                && item->data(transformmodeliteminterface::PathColumn, Qt::DisplayRole).toString() == remote)
                return row;
        }
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(rowOf() >= 0, 30000);
    const auto *item
        = static_cast<const transformmodeliteminterface *>(rows->index(rowOf(), 0).internalPointer());
    const HarvoLinks links = tray_icon() ? tray_icon()->links() : HarvoLinks();
    QCOMPARE(item->data(transformmodeliteminterface::LongTextColumn, Qt::DisplayRole).toString(),
        blocktexts::longText(blockType, WhiteLabel::instance()->productName(), links.link(1), links.link(2)));
    QVERIFY(!QFileInfo::exists(m_folder + QLatin1Char('/') + name));
}

void tst_StartSync::cleanupTestCase()
{
    if (!m_client)
        return;
    QVERIFY(shelltest::stopClient(*m_client));
    QVERIFY(!m_client->syncFrontEnd()->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->syncFrontEnd()->threadRunning(), 20000);
}

QTEST_MAIN(tst_StartSync)
#include "tst_startsync.moc"
