// The user attribute pusher against the fake hook endpoint.
#include "telemetry/attributepusher.h"
#include "telemetry/attributeworker.h"
#include "telemetryfixture.h"

#include <QJsonObject>
#include <QtTest>

// Runs the shared pusher and its background worker against a fake endpoint and checks which posts
// arrive there. The worker is started once for the whole program and handles pushes in the
// background, so the tests take a count first, push, and then poll for the count to rise. The
// endpoint's counters run on from test to test, which is why expectations are written as before +
// n. Where nothing should arrive, pushMarker() serves as the barrier: once the marker is in, the
// pushes ahead of it have been dealt with.
class TestAttributePusher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void pushSendsTheRecord();
    void twoPushesTwoPosts();
    void refusedWithoutUserOrToken_data();
    void refusedWithoutUserOrToken();
    void notifySendsNothing();
    void wireForm();

private:
    static intercom::data record(const QString &user = QStringLiteral("alice"));
    // Pushes a valid record and waits for it: everything queued before it has been handled.
    void pushMarker();

    TelemetryFixture m_fx;
};

void TestAttributePusher::initTestCase()
{
    QVERIFY(m_fx.start());
    // Pushed while no worker runs yet. Nothing waits for this record, and the exact counts of the
    // first test leave no room for it to turn up late.
    intercom::pusher::instance()->push(record());
    intercom::worker::Config config;
    config.baseUrl = m_fx.baseUrl();
    config.token = m_fx.tokens();
    intercom::worker::start(config);
    intercom::worker::start(); // running already: nothing changes
}

void TestAttributePusher::cleanupTestCase()
{
    intercom::worker::shutdown();
}

void TestAttributePusher::init()
{
    // refusedWithoutUserOrToken() signs the user out; if it fails halfway, the next test must
    // still begin signed in.
    m_fx.signedIn->storeRelease(1);
}

intercom::data TestAttributePusher::record(const QString &user)
{
    intercom::data d;
    d.user_id = user;
    d.desktop_version = QStringLiteral("3.2.90.974");
    // The quotes need escaping in JSON and the ø takes two bytes in UTF-8, so pushSendsTheRecord()
    // also covers the encoding on the way.
    d.desktop_os = QStringLiteral("Debian \"12\" ø");
    d.desktop_update_channel = QStringLiteral("2018");
    return d;
}

void TestAttributePusher::pushMarker()
{
    const int before = m_fx.endpoints->attributes().size();
    intercom::pusher::instance()->push(record(QStringLiteral("marker")));
    // On a timeout the macro returns from this helper only; the caller runs on with the failure
    // already recorded.
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.endpoints->attributes().size(), before + 1, 10000);
}

void TestAttributePusher::pushSendsTheRecord()
{
    const int before = m_fx.endpoints->attributes().size();
    intercom::pusher::instance()->push(record());
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.endpoints->attributes().size(), before + 1, 10000);
    const QJsonObject sent = m_fx.endpoints->attributes().last();
    QCOMPARE(sent.value(QStringLiteral("user_id")).toString(), QStringLiteral("alice"));
    const QJsonObject custom = sent.value(QStringLiteral("custom_attributes")).toObject();
    QCOMPARE(custom.value(QStringLiteral("desktop_os")).toString(), QStringLiteral("Debian \"12\" ø"));
    QCOMPARE(custom.value(QStringLiteral("desktop_update_channel")).toString(), QStringLiteral("2018"));
    QCOMPARE(m_fx.endpoints->refusals(), QStringList());
}

// Two equal records must not be merged into one post.
void TestAttributePusher::twoPushesTwoPosts()
{
    const int before = m_fx.endpoints->attributes().size();
    intercom::pusher::instance()->push(record());
    intercom::pusher::instance()->push(record());
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.endpoints->attributes().size(), before + 2, 10000);
    const QList<QJsonObject> sent = m_fx.endpoints->attributes();
    // JSON numbers are doubles, which hold whole seconds exactly, so the cast back to qint64 loses
    // nothing.
    const qint64 first = qint64(sent.at(before).value(QStringLiteral("last_request_at")).toDouble());
    const qint64 second = qint64(sent.at(before + 1).value(QStringLiteral("last_request_at")).toDouble());
    // Both posts can fall into the same second, so equal times pass; only a step backwards fails.
    QVERIFY(first > 0 && second >= first);
}

void TestAttributePusher::refusedWithoutUserOrToken_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("token");
    // Each row takes away one thing and leaves the other in place, so the refusal can be put down
    // to it.
    QTest::newRow("no user id") << "" << true;
    QTest::newRow("no token") << "bob" << false;
}

void TestAttributePusher::refusedWithoutUserOrToken()
{
    QFETCH(QString, user);
    QFETCH(bool, token);
    const int requests = m_fx.service.requestCount();
    const int refused = m_fx.refusedAsks->loadAcquire();
    m_fx.signedIn->storeRelease(token ? 1 : 0);
    intercom::pusher::instance()->push(record(user));
    // The worker asks for the token in its own time. Signing in again before the refused ask is
    // counted would let bob's record through, so the ask is awaited first. The row without a user
    // has no such wait; the marker alone settles it.
    if (!token) {
        QTRY_COMPARE_WITH_TIMEOUT(m_fx.refusedAsks->loadAcquire(), refused + 1, 10000);
        m_fx.signedIn->storeRelease(1);
    }
    pushMarker();
    // The one extra request is the marker's. With 4 requests before, a record that slipped through
    // would make it 6 instead of 5.
    QCOMPARE(m_fx.service.requestCount(), requests + 1);
    QCOMPARE(m_fx.endpoints->attributes().last().value(QStringLiteral("user_id")).toString(),
        QStringLiteral("marker"));
}

void TestAttributePusher::notifySendsNothing()
{
    const int requests = m_fx.service.requestCount();
    intercom::pusher::instance()->notify(QStringLiteral("warningwidget.presented"), record());
    // The second call has a null user id as well, so neither a complete nor an incomplete record
    // may cause a request.
    intercom::pusher::instance()->notify(QStringLiteral("warningwidget.dismissed"), record(QString()));
    pushMarker();
    QCOMPARE(m_fx.service.requestCount(), requests + 1);
}

void TestAttributePusher::wireForm()
{
    // The time is passed in, which makes the result fixed. The one value has to appear twice, as
    // last_request_at and as desktop_last_seen_at.
    const QJsonObject object = QJsonDocument::fromJson(record().toJson(1700000000)).object();
    // keys() returns the names sorted, so the expected lists are alphabetical and say nothing
    // about the order of writing.
    QCOMPARE(object.keys(), QStringList({ "custom_attributes", "last_request_at", "user_id" }));
    QCOMPARE(object.value(QStringLiteral("last_request_at")).toDouble(), 1700000000.0);
    const QJsonObject custom = object.value(QStringLiteral("custom_attributes")).toObject();
    QCOMPARE(custom.keys(),
        QStringList({ "desktop_last_seen_at", "desktop_os", "desktop_update_channel", "desktop_version" }));
    QCOMPARE(custom.value(QStringLiteral("desktop_last_seen_at")).toDouble(), 1700000000.0);
}

QTEST_GUILESS_MAIN(TestAttributePusher)
#include "tst_attributepusher.moc"
