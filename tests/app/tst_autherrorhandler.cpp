// The sign-in exception handler against the fake service: a valid stored
// token resolves the exception without a sign-in; without one a sign-in is
// started, and its failure is the outcome.
#include "clientcontext.h"
#include "fakeservice.h"
#include "handlers/autherrorexceptionhandler.h"
#include "handlers/exception.h"
#include "hcsettings.h"
#include "login/login.h"
#include "records/hauthconfig.h"
#include "setup/appstorage.h"
#include "shelltestsupport.h"
#include "tokens/manager.h"
#include "tokens/store.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QtTest>

// Both tests work on process-wide sign-in state, so each sets what it needs first: the first
// writes or clears the token for its row and restarts the sign-in, the second turns the set-up
// flag off and on again.
class tst_AuthErrorHandler : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void outcomeFollowsTheStoredToken_data();
    void outcomeFollowsTheStoredToken();
    void ignoredBeforeSetUpCompleted();

private:
    // Restarts the sign-in component over what is stored now.
    bool restartSignIn();
    int signInRequests() const;

    FakeService m_service;
};

void tst_AuthErrorHandler::initTestCase()
{
    // The spies below connect through the SIGNAL() string, so the argument type has to be known
    // under exactly this name for them to record it.
    qRegisterMetaType<ExceptionHandler::ExceptionOutcome>("ExceptionHandler::ExceptionOutcome");
    QVERIFY(m_service.start(FakeService::Scheme::Http));
    // The port is known only once the service has started, so the host is put into the environment
    // here, ahead of the endpoint lookup in restartSignIn().
    qputenv("HARVO_SERVICE_HOST", QByteArray("127.0.0.1:") + QByteArray::number(m_service.baseUrl().port()));
    shelltest::seedSetUpComputer(QStringLiteral("alice"), QStringLiteral("PC1"));
}

void tst_AuthErrorHandler::cleanupTestCase()
{
    hauth::login::release();
    hauth::store::shutdown();
}

// Shuts the store, starts the sign-in again and waits up to 10 s for the manager to report its
// first token load. Returns false if that report does not come.
bool tst_AuthErrorHandler::restartSignIn()
{
    hauth::store::shutdown();
    hauth::hauthconfig config(clientcontext::current().userAgent(),
        clientcontext::current()
            .endpoints()
            .endpoints.value(QStringLiteral("api"))
            .value(QStringLiteral("api")),
        true);
    config.device_name = QStringLiteral("PC1");
    // The manager emits on its own thread: take the signal queued onto this one.
    bool loaded = false;
    // Lives on this thread, so the lambda runs here and not on the manager's thread, where it
    // would race with the loop below. Declared after `loaded`, it is destroyed first, so a late
    // signal can't write to a variable that is gone.
    QObject receiver;
    hauth::start_application_signin(config, [&](hauth::manager &manager) {
        QObject::connect(&manager, &hauth::manager::initial_token_loaded, &receiver, [&loaded] { loaded = true; });
    });
    QDeadlineTimer deadline(10000);
    // qWait() runs the event loop, which is what delivers the queued signal; a plain sleep would
    // leave `loaded` false until the deadline.
    while (!loaded && !deadline.hasExpired())
        QTest::qWait(20);
    return loaded;
}

// Counts the requests outside /hfs/: of /hfs/alice, /hfs/alice/PC1 and /token it would count one.
int tst_AuthErrorHandler::signInRequests() const
{
    int count = 0;
    for (const FakeRequest &request : m_service.requests())
        count += !request.path.startsWith(QLatin1String("/hfs/"));
    return count;
}

void tst_AuthErrorHandler::outcomeFollowsTheStoredToken_data()
{
    QTest::addColumn<bool>("stored");
    // The outcome's enum value as a number, since the test reads the recorded argument with
    // toInt().
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("signsIn");
    QTest::newRow("valid token") << true << 0 << false;
    // The fake serves no sign-in configuration, so the new sign-in fails.
    QTest::newRow("no token") << false << 2 << true;
}

void tst_AuthErrorHandler::outcomeFollowsTheStoredToken()
{
    QFETCH(bool, stored);
    QFETCH(int, expected);
    QFETCH(bool, signsIn);
    // Rows share one store, so the row without a token has to overwrite what the "valid token" row
    // left there.
    if (stored)
        shelltest::seedSignIn();
    else
        hauth::application_callbacks().write(QLatin1String(hauth::manager::TokenKey), QByteArray());
    QVERIFY(restartSignIn());
    // Taken after the restart, so that requests made by the restart itself don't pass for a
    // sign-in started by the handler.
    const int before = signInRequests();

    AuthErrorExceptionHandler handler;
    QSignalSpy outcome(&handler, SIGNAL(outcome(ExceptionHandler::ExceptionOutcome)));
    auto *exception = new AuthException;
    QVERIFY(handler.canHandle(exception));
    handler.handle(exception);
    QVERIFY(handler.isHandling(Exception::Auth));
    QTRY_COMPARE_WITH_TIMEOUT(outcome.count(), 1, 15000);
    QCOMPARE(outcome.first().at(0).toInt(), expected);
    QCOMPARE(signInRequests() > before, signsIn);
    QVERIFY(!hauth::login::isRunning());
}

void tst_AuthErrorHandler::ignoredBeforeSetUpCompleted()
{
    HCSettings::instance()->setupIncomplete();
    AuthErrorExceptionHandler handler;
    QSignalSpy outcome(&handler, SIGNAL(outcome(ExceptionHandler::ExceptionOutcome)));
    AccountLockedException locked;
    QVERIFY(!handler.canHandle(&locked));
    handler.handle(new AuthException);
    QVERIFY(!handler.isHandling(Exception::Auth));
    // Leaves time for an outcome that comes late; checking at once would pass even if one were on
    // its way.
    QTest::qWait(200);
    QCOMPARE(outcome.count(), 0);
    HCSettings::instance()->setupCompleted();
}

QTEST_MAIN(tst_AuthErrorHandler)
#include "tst_autherrorhandler.moc"
