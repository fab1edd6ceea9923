/*
 * Drives a real HSyncManager against a scripted local service and checks what a share request, a
 * refused request, a deleted share and a stray marker file lead to. Each test calls
 * startManager(), which builds a session fixture and starts a new manager on its config, then
 * watches the manager's signals and its SharedFolderManager. init() installs the process-wide
 * event factory and token fetcher, and cleanup() stops the manager before taking them out again.
 * The service and the log file last for the whole run. The log doubles as a probe: some tests wait
 * for a line in it before they touch the disk.
 */
#include "../../engine/sessionfixture.h"
#include "../../support/syncservice.h"
#include "eventapi/synceventfactory.h"
#include "factory/syncevents.h"
#include "fakehfshandler.h"
#include "legacytoken.h"
#include "logger.h"
#include "logging.h"
#include "manager/hsyncmanager.h"
#include "push/hnote.h"
#include "requestsettings.h"
#include "session/hsynccontext.h"
#include "shares/sharedfoldermanager.h"
#include "shares/sharedfoldermarkers.h"

#include <QSignalSpy>
#include <QtTest>

using HSync::SharedFolder;

class TestSyncManagerShares : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void shareRequestSharesAndOpensThePage();
    void shareRequestErrorsReachTheUser_data();
    void shareRequestErrorsReachTheUser();
    void nestedSharesAreRefusedLocally_data();
    void nestedSharesAreRefusedLocally();
    void deleteOfASharedFolderIsHeldThenCleared();
    void foreignAndCopiedMarkersAreCleared();

private:
    bool startManager();
    // Looked up through the session context on each call, so m_manager must be set.
    HSync::SharedFolderManager *shares() const
    {
        return HSync::SharedFolderManager::of(m_manager->sessionContext());
    }
    // Filters by exact path because the service also records other traffic, such as the push
    // channel's connection. A plain count of requests would depend on timing.
    QList<FakeRequest> shareRequests() const
    {
        QList<FakeRequest> found;
        for (const FakeRequest &request : m_service.service.requests())
            if (request.path == QLatin1String("/rest/webrest/alice/action/initFolderShare"))
                found.append(request);
        return found;
    }
    // Reads the whole file anew on each call, so a polling test sees lines added since the last
    // try. A log that cannot be opened gives an empty string, which a poll treats as "not yet".
    QString logText() const
    {
        QFile file(m_logs.filePath(QStringLiteral("sync.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The manager has taken in the folder's creation from its local events.
    bool folderAddSeen(const QString &folder) const
    {
        // The closing bracket belongs to the match: without it, a search for ".../Team" would also
        // be met by a line about ".../Team copy".
        return logText().contains(QStringLiteral("LOCAL Added dir [%1]").arg(folder));
    }
    // The redirect URL names a foreign host on purpose. The test that uses this reply expects a
    // page on the manager's own host, which shows that this URL is not the one opened.
    static QByteArray shareCreated(const QString &uuid, const QString &path)
    {
        return QStringLiteral("<sharedFolder uuid=\"%1\" title=\"t\" path=\"%2\" host=\"h\">"
                              "<webGuiRedirUrl url=\"https://elsewhere.example/x\"/></sharedFolder>")
            .arg(uuid, path)
            .toUtf8();
    }

    synctest::SyncService m_service;
    // Still needed after startManager() has closed its context: it supplies the config and the
    // local() and remote() path mapping.
    std::unique_ptr<SessionFixture> m_session;
    std::unique_ptr<HSync::HSyncManager> m_manager;
    QTemporaryDir m_logs;
};

void TestSyncManagerShares::initTestCase()
{
    // The service has to be listening first, since HNote::setup() below takes its web socket URL.
    QVERIFY(m_service.start());
    Hftp::set_user_agent("Desktop_Harvo 1.0");
    Hftp::set_device_name("PC1");
    HNote::setup(QStringLiteral("Desktop_Harvo 1.0"), m_service.service.webSocketUrl().toString(), true);
    // Must be the same file that logText() reads, or each wait on folderAddSeen() would run into
    // its timeout.
    QVERIFY(setup_logging(
        1, 10485760, m_logs.filePath(QStringLiteral("sync.log")), 64, hlog::RollingFileAppender));
}

void TestSyncManagerShares::cleanupTestCase()
{
    HNote::shutdown();
    m_service.stop();
    setup_logging(1, 10485760, m_logs.filePath(QStringLiteral("sync.log")), 255, 0);
}

void TestSyncManagerShares::init()
{
    HSync::installSyncEvents();
    // Answers at once, within the call, with the fixed token "lt". The share test looks for that
    // value in the authToken query item.
    Hftp::legacytoken::set_fetch(
        [](int, Hftp::legacytoken::Done done) { done(QStringLiteral("lt"), Error()); });
}

void TestSyncManagerShares::cleanup()
{
    // startManager() can fail before there is a manager or a context. Then there is nothing to
    // stop and only the resets below apply.
    if (m_manager && m_manager->sessionContext()) {
        // stop() reports its end through the callback, so a NoError result is not enough. The wait
        // runs the event loop until the flag is set, and only then may the manager be destroyed.
        bool stopped = false;
        QCOMPARE(m_manager->stop([&stopped] { stopped = true; }).code(), Error::NoError);
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 10000);
    }
    // The manager goes before the session, because it was started on the session's config.
    m_manager.reset();
    m_session.reset();
    HSync::SyncEventFactory::install({});
    HSync::SharedFolders::install({});
    Hftp::legacytoken::set_fetch({});
    // Later tests count share requests from zero, so the record of this test must not carry over.
    m_service.reset();
}

// Returns a bool instead of using QVERIFY, which would only leave this helper. The callers wrap
// the call in QVERIFY so that the test itself ends on failure.
bool TestSyncManagerShares::startManager()
{
    m_session = std::make_unique<SessionFixture>();
    if (!m_session->loaded || !m_session->rooted)
        return false;
    // The fixture comes with an open context of its own. It is closed and released first so that
    // the manager can open its own on the same config.
    m_session->context->close();
    m_session->context.reset();
    m_manager = std::make_unique<HSync::HSyncManager>(
        m_service.service.baseUrl().toString(), QString(), QStringLiteral("www.harvo.test"));
    // A clean start is not sufficient: the tests dereference shares() without a check, so a
    // missing share manager counts as failure here.
    return m_manager->start(m_session->config).code() == Error::NoError && shares();
}

void TestSyncManagerShares::shareRequestSharesAndOpensThePage()
{
    QVERIFY(startManager());
    const QString folder = m_session->local(QStringLiteral("Team A"));
    QVERIFY(QDir().mkpath(folder));
    // The route has to be in place before the request goes out. The reply carries the folder's
    // remote path, which ties the new share to the local folder.
    m_service.service.route("POST", QStringLiteral("/rest/webrest/alice/action/initFolderShare"),
        FakeReply::xml(shareCreated(QStringLiteral("NEW-1"), m_session->remote(QStringLiteral("Team A")))));
    QSignalSpy opened(m_manager.get(), &HSync::HSyncManager::openUrl);
    QSignalSpy errors(m_manager.get(), &HSync::HSyncManager::sync_error);

    // Sends the path with backslashes. The checks below use the slash form, so they also show that
    // the share is stored under the normal path.
    QString windowsForm = folder;
    windowsForm.replace(QLatin1Char('/'), QLatin1Char('\\'));
    m_manager->SharePathsRequest(windowsForm);
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);
    // Built from the host given to the manager's constructor and the uuid in the reply, not from
    // the reply's elsewhere.example address.
    QCOMPARE(opened.first().first().toUrl(),
        QUrl(QStringLiteral("https://www.harvo.test/share/newFolderShare?uuid=NEW-1")));
    QVERIFY(errors.isEmpty());
    // One share request; the push channel's connection may come before or after it.
    const QList<FakeRequest> sent = shareRequests();
    QCOMPARE(sent.size(), 1);
    // The space is percent-encoded while the slashes stay as they are: "/u/Harvo/Sync/Team A" is
    // sent as "/u/Harvo/Sync/Team%20A".
    QCOMPARE(sent.first().body, QByteArray("path=/u/Harvo/Sync/Team%20A"));
    QCOMPARE(sent.first().queryItem(QStringLiteral("authToken")), QStringLiteral("lt"));
    // The share must exist in both places: in the manager's list and as a marker file inside the
    // folder.
    QVERIFY(shares()->isSharedFolder(folder));
    QCOMPARE(SharedFolder::fromMarkerFile(folder).shareId(), QStringLiteral("NEW-1"));
    // The reply has no owner attribute. "u" is the first part of the remote path
    // "/u/Harvo/Sync/Team A".
    QCOMPARE(shares()->shareInfo(folder).owner(), QStringLiteral("u"));

    // Shared already: its page opens, nothing is sent.
    m_manager->SharePathsRequest(folder);
    // No wait is needed: for a known share the signal is emitted before SharePathsRequest()
    // returns. The page is the edit page this time, not the one for a new share.
    QCOMPARE(opened.count(), 2);
    QCOMPARE(
        opened.last().first().toUrl(), QUrl(QStringLiteral("https://www.harvo.test/share/edit?uuid=NEW-1")));
    QCOMPARE(shareRequests().size(), 1);
}

// The first row's exception name must be turned into a readable sentence, while the second row's
// text must reach the user as the server sent it.
void TestSyncManagerShares::shareRequestErrorsReachTheUser_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");
    QTest::newRow("not on the server yet") << "com.harvo.backup.errors.NoSuchPathException"
                                           << "It has not yet been synchronized to the server";
    QTest::newRow("other") << "Quota exceeded"
                           << "Quota exceeded";
}

void TestSyncManagerShares::shareRequestErrorsReachTheUser()
{
    QFETCH(QString, message);
    QFETCH(QString, expected);
    QVERIFY(startManager());
    const QString folder = m_session->local(QStringLiteral("New"));
    QVERIFY(QDir().mkpath(folder));
    m_service.service.route("POST", QStringLiteral("/rest/webrest/alice/action/initFolderShare"),
        FakeHfsHandler::errorReply(500, 500, message));
    QSignalSpy errors(m_manager.get(), &HSync::HSyncManager::sync_error);
    QSignalSpy opened(m_manager.get(), &HSync::HSyncManager::openUrl);
    m_manager->SharePathsRequest(folder);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
    // The signal's first argument is the fixed title and its second the detail that depends on the
    // server's message.
    QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Unable to share folder"));
    QVERIFY2(errors.first().at(1).toString().contains(expected), qPrintable(errors.first().at(1).toString()));
    QVERIFY(opened.isEmpty());
    // A failed request leaves nothing behind, neither an entry in the list nor a marker file that
    // a later scan could find.
    QVERIFY(!shares()->isSharedFolder(folder));
    QVERIFY(!HSync::hasSharedFolderDotfile(folder));
}

// Both rows are relative to an existing share at "x/Team": one request lies below it, the other is
// its parent.
void TestSyncManagerShares::nestedSharesAreRefusedLocally_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("detail");
    QTest::newRow("inside") << "x/Team/inner"
                            << "is inside the shared folder";
    QTest::newRow("around") << "x"
                            << "already contains the shared folder";
}

void TestSyncManagerShares::nestedSharesAreRefusedLocally()
{
    QFETCH(QString, requested);
    QFETCH(QString, detail);
    QVERIFY(startManager());
    // Registered directly with the share manager, so no request to the service precedes the one
    // under test.
    const SharedFolder team(QStringLiteral("T"), m_session->local(QStringLiteral("x/Team")),
        m_session->remote(QStringLiteral("x/Team")), QStringLiteral("u"), {});
    QVERIFY(shares()->addSharedFolder(team));
    QSignalSpy errors(m_manager.get(), &HSync::HSyncManager::sync_error);
    // The test never creates "x/Team/inner" on disk, so the refusal has to come from comparing
    // paths.
    m_manager->SharePathsRequest(m_session->local(requested));
    // Checked without running the event loop: the refusal is emitted inside the call, before
    // anything could be sent.
    QCOMPARE(errors.count(), 1);
    QVERIFY(errors.first().at(1).toString().contains(detail));
    QVERIFY(errors.first().at(1).toString().endsWith(QLatin1String("\n\nNested sharing is not possible")));
    QVERIFY(shareRequests().isEmpty());
}

void TestSyncManagerShares::deleteOfASharedFolderIsHeldThenCleared()
{
    QVERIFY(startManager());
    const SharedFolder team(QStringLiteral("H"), m_session->local(QStringLiteral("Team")),
        m_session->remote(QStringLiteral("Team")), QStringLiteral("u"), {});
    QVERIFY(shares()->addSharedFolder(team));
    // Created after the share was added, so it records only what the removal causes.
    QSignalSpy updated(m_manager.get(), &HSync::HSyncManager::SharesUpdated);
    // The share's folder as the manager made it, seen before it goes.
    QTRY_VERIFY_WITH_TIMEOUT(folderAddSeen(team.localPath()), 10000);
    // Removing the folder before its creation was taken in could merge the two changes, and there
    // would be no delete to hold.
    QVERIFY(QDir(team.localPath()).removeRecursively());
    // While the delete is held the share stays registered, which leaves time for the folder to
    // turn up elsewhere. This check has to come before the wait for clearing.
    QTRY_COMPARE_WITH_TIMEOUT(shares()->heldDeleteCount(), 1, 10000);
    QVERIFY(shares()->isSharedFolder(team.localPath()));
    // Nothing came back: the share is cleared, relayed by the manager.
    QTRY_VERIFY_WITH_TIMEOUT(!shares()->isSharedFolder(team.localPath()), 10000);
    QVERIFY(updated.count() >= 1);
    // Clearing reaches the stored rows too, so the share would not return from the database.
    QVERIFY(m_manager->sessionContext()->database->getShares().isEmpty());
}

void TestSyncManagerShares::foreignAndCopiedMarkersAreCleared()
{
    QVERIFY(startManager());
    const SharedFolder team(QStringLiteral("REAL"), m_session->local(QStringLiteral("Team")),
        m_session->remote(QStringLiteral("Team")), QStringLiteral("u"), {});
    QVERIFY(shares()->addSharedFolder(team));
    QTRY_VERIFY_WITH_TIMEOUT(folderAddSeen(team.localPath()), 10000);

    // Staged outside the root, then moved in whole: the watcher sees each as one new folder.
    QTemporaryDir staging;
    const QString planted = staging.path() + QStringLiteral("/Planted");
    QVERIFY(QDir().mkpath(planted));
    // The marker names the real share's paths but an id that the manager does not know, so
    // matching paths alone must not make it valid.
    QVERIFY(HSync::writeSharedFolderDotfile(planted,
        SharedFolder(QStringLiteral("NOT-MINE"), m_session->local(QStringLiteral("Team")),
            m_session->remote(QStringLiteral("Team")), QStringLiteral("u"), {})));
    const QString copy = staging.path() + QStringLiteral("/Team copy");
    QVERIFY(QDir().mkpath(copy));
    // The opposite case: the id "REAL" is known, but the marker now lies in a folder other than
    // the share's own.
    QVERIFY(QFile::copy(SharedFolder::markerPath(team.localPath()), SharedFolder::markerPath(copy)));

    const QString plantedIn = m_session->local(QStringLiteral("Planted"));
    const QString copyIn = m_session->local(QStringLiteral("Team copy"));
    // The markers are already inside when the folders appear under the root, so neither is ever
    // seen there without one.
    QVERIFY(QDir().rename(planted, plantedIn));
    QVERIFY(QDir().rename(copy, copyIn));
    QTRY_VERIFY_WITH_TIMEOUT(!HSync::hasSharedFolderDotfile(plantedIn), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!HSync::hasSharedFolderDotfile(copyIn), 10000);
    // The real share is where it was, untouched.
    QCOMPARE(shares()->shareById(QStringLiteral("REAL")).localPath(), team.localPath());
    QVERIFY(HSync::hasSharedFolderDotfile(team.localPath()));
    QCOMPARE(shares()->shares().size(), 1);
}

// Runs with a QCoreApplication, which gives the timed waits an event loop without needing a
// display. The moc include below is required because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestSyncManagerShares)
#include "tst_syncmanagershares.moc"
