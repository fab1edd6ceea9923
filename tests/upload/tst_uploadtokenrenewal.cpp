/*
 * Uploads with a real token manager while its access token stops being usable. One fake service
 * hosts both the provider and the upload interface, and a token check ties them together: an
 * upload request is accepted while the provider counts its token as live. The manager's clock is
 * m_now, so a test can make a token due without waiting. One test ends or renews the token in the
 * middle of a throttled transfer, the other makes renewal impossible.
 */
#include "../auth/authtestsupport.h"
#include "uploadtestsupport.h"

#include "observe/observer.h"
#include "ratecontroller.h"
#include "temptree.h"
#include "tokens/store.h"
#include "tokens/storetokensource.h"

#include <atomic>
#include <optional>

using namespace hupl;
using uploadtest::Collector;
using uploadtest::content;

namespace {

const QString Remote = QStringLiteral("/hfs/pc/docs");

} // namespace

// Uploads with the real token manager against the fake provider, whose
// access tokens the fake upload interface takes while they live.
class TestUploadTokenRenewal : public QObject
{
    Q_OBJECT

    authtest::Provider m_provider;
    std::shared_ptr<FakeUploadHandler> m_uploads;
    std::shared_ptr<authtest::MemoryStorage> m_storage = std::make_shared<authtest::MemoryStorage>();
    // Atomic because the manager reads it on its own thread while a test moves it.
    std::atomic<qint64> m_now { 0 };
    hauth::token m_token;

private slots:
    void initTestCase()
    {
        QVERIFY(m_provider.start());
        m_provider.installMaintainer();
        m_uploads = std::make_shared<FakeUploadHandler>(m_provider.service.baseUrl());
        // Held weakly, so that the check stored in the upload handler does not keep the provider's
        // handler alive. Once that is gone, lock() gives null and tokens are refused.
        const std::weak_ptr<FakeOidcHandler> oidc = m_provider.oidc;
        m_uploads->setTokenCheck([oidc](const QString &t) {
            const auto p = oidc.lock();
            return p && p->isAccessTokenLive(t);
        });
        m_provider.service.addHandler(m_uploads);

        m_token = authtest::providerToken(m_provider, QStringLiteral("alice"));
        // Must be in the storage before the store is initialized, since the manager is expected to
        // load it from there.
        m_storage->values.insert(hauth::manager::TokenKey, m_token.to_json());
        m_now = QDateTime::currentSecsSinceEpoch();
        auto storage = m_storage;
        hauth::manager::timing timing;
        // A check every 20 ms lets the manager notice a moved clock while the transfer is still
        // running.
        timing.refresh_check_ms = 20;
        timing.now_secs = [this] { return m_now.load(); };
        const auto manager
            = hauth::register_metatypes([storage](const QString &k) { return storage->read(k); },
                [storage](const QString &k, const QByteArray &b) { storage->write(k, b); },
                [] {
                    auto c = std::make_shared<hauth::credentials>();
                    c->username = QStringLiteral("alice");
                    return c;
                },
                m_provider.config(), timing);
        // The manager emits on its own thread: take the signal queued onto this one.
        std::optional<bool> loaded;
        // Declared after loaded and so destroyed before it: a late signal cannot write to a
        // variable that no longer exists.
        QObject receiver;
        // Connected before initialize(), or the one signal that tells of the loaded token could be
        // missed.
        connect(manager.get(), &hauth::manager::initial_token_loaded, &receiver,
            [&loaded](bool ok) { loaded = ok; });
        hauth::store::initialize();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.has_value(), 10000);
        QVERIFY(*loaded);
        hauth::install_token_source();

        QCOMPARE(uploadstub::initialize(m_provider.base() + "/files/v1/allocate").code(), Error::NoError);
        uploadstub::update_config({ QStringLiteral("pc"), QStringLiteral("Harvo/1.0 test") });
        // The instance may not exist yet when initialize() returns, and the next test posts its
        // rate to it.
        QTRY_VERIFY(RateController::instance());
    }

    void cleanupTestCase()
    {
        // The uploader goes first, as it takes its tokens from the store.
        uploadstub::shutdown();
        hauth::store::shutdown();
    }

    void tokenEndsDuringTheTransfer_data()
    {
        QTest::addColumn<bool>("expire");
        // The service refuses the token the data request carries: renewed, sent again.
        QTest::newRow("token expires mid-way") << true;
        // The sign-in renews its token meanwhile: the one in use stays valid.
        QTest::newRow("token refreshed mid-way") << false;
    }

    void tokenEndsDuringTheTransfer()
    {
        QFETCH(bool, expire);
        TempTree tree;
        const QByteArray data = content(768 * 1024, expire ? 31 : 32);
        const QString name = expire ? QStringLiteral("expired.bin") : QStringLiteral("refreshed.bin");
        const int issuedBefore = m_provider.oidc->tokensIssued();
        // Limits the rate to 262144 for a file of 786432 bytes, so that data is still to be sent
        // when the token ends.
        QMetaObject::invokeMethod(
            RateController::instance(), "changeRate", Qt::QueuedConnection, Q_ARG(qlonglong, 256 * 1024));
        auto watch = observer::create();
        bool ended = false;
        watch->on_updated([&](upload_id_t, Action action, qint64 done, qint64) {
            // Acts once, and not before some bytes have gone out, so the token is known to have
            // been accepted at first.
            if (ended || action != Transferring || done <= 0)
                return;
            ended = true;
            if (expire) {
                m_provider.oidc->expireAccessTokens();
            } else {
                // Set before the clock moves. The old token then has 300 - 290 = 10 seconds left
                // and is renewed; a new one of 300 seconds could be due again at once, and more
                // than one would be issued.
                m_provider.oidc->setAccessLifetime(3600); // the new token is not due at once
                // The one in use (300 s) is due: the manager refreshes it.
                m_now = QDateTime::currentSecsSinceEpoch() + 290;
            }
        });

        const uploadstub_ptr stub = uploadstub::create();
        Collector reports(stub);
        const upload_id_t id = stub->start(
            uploaddata::from_file(root::create(tree.root(), Remote), tree.write(name, data))->set_tag(2));
        QTRY_VERIFY_WITH_TIMEOUT(reports.has(id), 30000);
        // Lifted ahead of the checks, since a failing one returns at once and would leave the
        // limit in place for the next test.
        QMetaObject::invokeMethod(
            RateController::instance(), "changeRate", Qt::QueuedConnection, Q_ARG(qlonglong, 0));
        // Without this, a transfer that ended before the token did would pass without testing
        // anything.
        QVERIFY(ended);
        QVERIFY2(reports.of(id).error.code() == Error::NoError, qPrintable(reports.of(id).error.message()));
        QCOMPARE(m_uploads->content(Remote + "/" + name), data);
        // Exactly one new token in either row. The comparison is retried because the manager may
        // renew on its own thread after the upload has been reported.
        QTRY_COMPARE(m_provider.oidc->tokensIssued(), issuedBefore + 1);
        const QStringList refusals = m_uploads->refusals();
        // An expired token costs one refused data request before the renewed one is used. A
        // refresh costs none, because the older token is still accepted.
        QCOMPARE(refusals, expire ? QStringList({ "data: wrong token" }) : QStringList());
        m_uploads->reset();
    }

    // Last: the sign-in stays refused afterwards.
    void serviceThatForgotTheAccount()
    {
        TempTree tree;
        int authErrors = 0; // counted on this thread
        QObject context;
        connect(hauth::store::current_manager().get(), &hauth::manager::authentication_error, &context,
            [&] { ++authErrors; });
        m_provider.oidc->expireAccessTokens();
        // With the live token expired and renewal refused, the upload has no way to a valid token
        // and must report it instead of trying on.
        m_provider.oidc->setTokenFault(FakeOidcHandler::Fault::InvalidGrant, -1);
        const uploadstub_ptr stub = uploadstub::create();
        Collector reports(stub);
        const upload_id_t id = stub->start(uploaddata::from_file(
            root::create(tree.root(), Remote), tree.write("late.bin", content(4096, 33)))
                                               ->set_tag(2));
        QTRY_VERIFY_WITH_TIMEOUT(reports.has(id), 30000);
        QCOMPARE(reports.of(id).error.code(), Error::AuthenticationError);
        // The signal comes from the manager's thread and is queued onto this one, so it may arrive
        // after the report.
        QTRY_COMPARE_WITH_TIMEOUT(authErrors, 1, 10000);
        QVERIFY(!m_uploads->holds(Remote + "/late.bin"));
        m_provider.oidc->setTokenFault(FakeOidcHandler::Fault::None, 0);
    }
};

QTEST_GUILESS_MAIN(TestUploadTokenRenewal)
#include "tst_uploadtokenrenewal.moc"
