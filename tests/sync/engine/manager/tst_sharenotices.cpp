/*
 * Applies sharing notifications through ShareNotices while the fake registry refuses changes. A
 * row says who acted, whether the folder was already shared and who owns it, and names the
 * registry call that must still be tried. The queue, the registry and the notifier record what
 * reaches them, and the test compares those records after apply().
 */
#include "manager/sharenotices.h"
#include "remotescripted.h"

#include "sessionfixture.h"

#include <QtTest>

using HSync::ShareNotices;
using N = HNote::HNotification;

namespace {
const QString kDocs = QStringLiteral("/anna/Harvo/Sync/Docs");
} // namespace

// A registry that refuses a change leaves the session as it was: no sync
// event follows and the user is told nothing.
class tst_ShareNotices : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusedChangesDoNothing_data();
    void refusedChangesDoNothing();

private:
    std::shared_ptr<RemoteFactory> m_factory;
    std::unique_ptr<SessionFixture> m_session;
    std::unique_ptr<RemoteQueue> m_queue;
    FakeShares m_shares;
    QList<int> m_notices;
};

// The factory is installed before the session and the queue are made. The queue is handed a raw
// pointer to it, so m_factory has to live until cleanup() has dropped the queue.
void tst_ShareNotices::init()
{
    m_factory = std::make_shared<RemoteFactory>();
    HSync::SyncEventFactory::install(m_factory);
    m_session = std::make_unique<SessionFixture>(true, QStringLiteral("anna"));
    QVERIFY(m_session->loaded);
    m_queue = std::make_unique<RemoteQueue>(m_factory.get());
    m_shares = FakeShares();
    m_notices.clear();
    ShareNotices::setNotifier([this](int kind, const QString &, const QString &) { m_notices << kind; });
}

void tst_ShareNotices::cleanup()
{
    // The notifier belongs to the class, not to one object, and captures this. Left in place it
    // would outlive the test.
    ShareNotices::setNotifier({});
    m_queue.reset();
    m_session.reset();
    HSync::SyncEventFactory::install({});
}

void tst_ShareNotices::refusedChangesDoNothing_data()
{
    QTest::addColumn<int>("subtype");
    QTest::addColumn<QString>("actor");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("call");

    QTest::newRow("invitation accepted by me") << int(N::ShareInviteAccepted) << "anna" << false << "carl"
                                               << "add id-7 %1 " + kDocs + " carl [bob]";
    QTest::newRow("member joined my share") << int(N::ShareInviteAccepted) << "bob" << true << "anna"
                                            << "update " + kDocs + " [bob]";
    QTest::newRow("unshared, I am a member") << int(N::ShareUnshared) << "carl" << true << "carl"
                                             << "clear " + kDocs;
    QTest::newRow("I left") << int(N::ShareUserLeft) << "anna" << true << "carl"
                            << "remove " + kDocs;
    QTest::newRow("member left my share") << int(N::ShareUserLeft) << "bob" << true << "anna"
                                          << "update " + kDocs + " []";
    QTest::newRow("I was removed") << int(N::ShareUserRemoved) << "anna" << true << "carl"
                                   << "remove " + kDocs;
}

void tst_ShareNotices::refusedChangesDoNothing()
{
    QFETCH(int, subtype);
    QFETCH(QString, actor);
    QFETCH(bool, shared);
    QFETCH(QString, owner);
    QFETCH(QString, call);
    const QString local = m_session->local(QStringLiteral("Docs"));
    if (shared) {
        // The member who leaves must be listed beforehand: when bob leaves, [bob] becomes [],
        // which is what the expected update shows. When bob joins, the list starts empty and
        // becomes [bob].
        m_shares.shares.insert(kDocs,
            HSync::SharedFolder(QStringLiteral("id-7"), local, kDocs, owner,
                subtype == N::ShareUserLeft && actor == QLatin1String("bob") ? QStringList { "bob" }
                                                                             : QStringList()));
    }
    // The share was put straight into the map above, so it is in place although changes are now
    // refused.
    m_shares.ok = false;
    const QJsonObject meta { { QStringLiteral("shareId"), QStringLiteral("id-7") },
        { QStringLiteral("owner"), owner }, { QStringLiteral("members"), QStringLiteral("bob") } };
    const N n
        = makeNote(QStringLiteral("META"), subtype, kDocs, QString(), meta, QStringLiteral("anna"), actor);

    ShareNotices(*m_session->context, *m_queue, m_shares, QStringLiteral("anna"), false).apply(n);
    // The whole list is compared, so a second call, such as another try after the refusal, would
    // fail the test too.
    QCOMPARE(m_shares.calls, QStringList { call.arg(local) });
    QCOMPARE(m_queue->added, QStringList());
    QCOMPARE(m_notices, QList<int>());
}

QTEST_GUILESS_MAIN(tst_ShareNotices)
#include "tst_sharenotices.moc"
